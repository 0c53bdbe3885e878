"""Choosing one version for a dependency: environment first, then the indexes."""

import asyncio

import pytest
from packaging.specifiers import SpecifierSet

from fakes import FakeIndexClient, Settings
from support import make_resolver

CHECK = "check_specifier_in_dist"
VERSIONS = "get_versions"

FALLBACK_WARNING = ("warning", "packaging library not available, falling back to exact version matching")


def packaging_message(spec):
    """The text that packaging itself gives for a specifier it refuses."""
    try:
        SpecifierSet(spec)
    except Exception as e:
        return str(e)
    raise AssertionError(f"{spec!r} is a valid specifier")


@pytest.fixture
def no_packaging(dr, monkeypatch):
    monkeypatch.setattr(dr, "PACKAGING_AVAILABLE", False)


def select(resolver, spec, extras=None):
    return asyncio.run(resolver._resolve_best_version("pkg", spec, extras))


# (specifier, installed version per specifier, listed versions, result, log lines, collaborator calls)
WITH_PACKAGING = [
    pytest.param(
        ">=1.0", "2.1.0", ["3.0"], ("2.1.0", True),
        [("info", "Package pkg satisfied by current distribution: 2.1.0")],
        [CHECK], id="environment-satisfies"),
    pytest.param(
        "", "2.1.0", ["3.0"], ("2.1.0", True),
        [("info", "Package pkg satisfied by current distribution: 2.1.0")],
        [CHECK], id="environment-asked-before-empty-specifier"),
    pytest.param(
        "  ", "2.1.0", ["3.0"], ("2.1.0", True),
        [("info", "Package pkg satisfied by current distribution: 2.1.0")],
        [CHECK], id="environment-asked-before-blank-specifier"),
    pytest.param(
        ">=1.0", "", ["1.0", "1.2"], ("1.2", False), [],
        [CHECK, VERSIONS], id="empty-installed-answer-goes-to-index"),
    pytest.param(
        ">=1.0", 0, ["1.0"], ("1.0", False), [],
        [CHECK, VERSIONS], id="zero-installed-answer-goes-to-index"),
    pytest.param(
        "", None, ["2.0rc1", "1.5", "1.0"], ("1.5", False), [],
        [CHECK, VERSIONS], id="empty-specifier-takes-latest-stable"),
    pytest.param(
        "\u00a0\u2003\x1f", None, ["2.0rc1", "1.5"], ("1.5", False), [],
        [CHECK, VERSIONS], id="unicode-blank-specifier"),
    pytest.param(
        " \t ", None, None, (None, False), [],
        [CHECK, VERSIONS], id="blank-specifier-nothing-listed"),
    pytest.param(
        "=>1.0", None, ["1.0", "2.0"], ("2.0", False),
        [("warning", f"Invalid version specifier '=>1.0' for pkg: {packaging_message('=>1.0')}")],
        [CHECK, VERSIONS], id="invalid-specifier-takes-latest"),
    pytest.param(
        ">=1.0", None, [], (None, False), [],
        [CHECK, VERSIONS], id="empty-version-list"),
    pytest.param(
        ">=1.0", None, None, (None, False), [],
        [CHECK, VERSIONS], id="no-version-list"),
    pytest.param(
        "==2.0b1", None, ["2.0b1", "1.0"], (None, False),
        [("warning", "No stable versions of pkg match specifier ==2.0b1")],
        [CHECK, VERSIONS], id="only-a-prerelease-matches"),
    pytest.param(
        ">=1.0", None, ["1.0", "1.5", "2.0.dev1", "2.0b1", "not-a-version"], ("1.5", False), [],
        [CHECK, VERSIONS], id="highest-stable-match"),
    pytest.param(
        ">=1.0", None, [3, None, "1.0"], ("1.0", False), [],
        [CHECK, VERSIONS], id="non-string-versions-skipped"),
    pytest.param(
        "<2", None, ["0.9", "2.0", "1.9.9", "1.10"], ("1.10", False), [],
        [CHECK, VERSIONS], id="versions-ordered-as-versions-not-text"),
    pytest.param(
        ">=1.0", None, ["1.0", "1.0.0"], ("1.0", False), [],
        [CHECK, VERSIONS], id="equal-versions-first-listed-wins"),
    pytest.param(
        ">=1.0", None, ["1.0.0", "1.0"], ("1.0.0", False), [],
        [CHECK, VERSIONS], id="equal-versions-first-listed-wins-reversed"),
]


@pytest.mark.parametrize("spec, installed, listed, expected, lines, calls", WITH_PACKAGING)
def test_selection_with_packaging(dr, log, spec, installed, listed, expected, lines, calls):
    resolver = make_resolver(dr, dist={("pkg", spec): installed}, versions={"pkg": listed})

    assert select(resolver, spec) == expected
    assert log.lines() == lines
    assert resolver.client.names() == calls


NON_EXACT_DEBUG = "Non-exact version spec '{}' for pkg, using latest"

# Without packaging only an exact pin is read; anything else takes the first listed version.
WITHOUT_PACKAGING = [
    pytest.param("==1.4.2", ("1.4.2", False), False, id="exact-pin"),
    pytest.param(" == 2.0rc1", ("2.0rc1", False), False, id="blanks-around-operator"),
    pytest.param("==1.0,<2.0", ("1.0", False), False, id="capture-stops-at-comma"),
    pytest.param("==1.0+local", ("1.0", False), False, id="capture-stops-at-plus"),
    pytest.param("==1.0\u00fc", ("1.0", False), False, id="capture-ascii-letters-only"),
    pytest.param("\n==\u00a01.0 ", ("1.0", False), False, id="unicode-blanks"),
    pytest.param("==1_0-a.B", ("1_0-a.B", False), False, id="all-pin-characters"),
    pytest.param("==\u0661.0", ("0.9", False), True, id="non-ascii-digit"),
    pytest.param("=1.0", ("0.9", False), True, id="single-equals"),
    pytest.param("==", ("0.9", False), True, id="operator-alone"),
    pytest.param("x==1.0", ("0.9", False), True, id="anchored-at-start"),
    pytest.param(">=1.0", ("0.9", False), True, id="range"),
    pytest.param("1.0", ("0.9", False), True, id="no-operator"),
    pytest.param("===1.0", ("0.9", False), True, id="arbitrary-equality"),
    pytest.param("==latest", ("0.9", False), True, id="pin-not-starting-with-digit"),
]


@pytest.mark.parametrize("spec, expected, uses_latest", WITHOUT_PACKAGING)
def test_selection_without_packaging(dr, log, no_packaging, spec, expected, uses_latest):
    resolver = make_resolver(dr, versions={"pkg": ["0.9", "1.0", "1.4.2"]})

    assert select(resolver, spec) == expected
    if uses_latest:
        assert log.lines() == [FALLBACK_WARNING, ("debug", NON_EXACT_DEBUG.format(spec))]
        assert resolver.client.names() == [CHECK, VERSIONS]
    else:
        # An exact pin is returned without asking the indexes.
        assert log.lines() == [FALLBACK_WARNING]
        assert resolver.client.names() == [CHECK]


@pytest.mark.parametrize("listed, expected", [([], (None, False)), (["0.9", "1.0"], ("0.9", False))])
def test_blank_specifier_without_packaging_logs_nothing(dr, log, no_packaging, listed, expected):
    resolver = make_resolver(dr, versions={"pkg": listed})

    assert select(resolver, "\u3000 ") == expected
    assert log.lines() == []


def test_environment_answer_returned_unchanged(dr, log):
    # Any truthy answer is the installed version; it is formatted only for the log line.
    class Installed:
        def __format__(self, spec):
            return "7.0"

    installed = Installed()
    resolver = make_resolver(dr, dist={("pkg", ">=1"): installed})

    version, from_dist = select(resolver, ">=1")

    assert version is installed and from_dist is True
    assert log.lines() == [("info", "Package pkg satisfied by current distribution: 7.0")]


def test_any_ordinary_error_building_the_specifier_takes_latest(dr, log, monkeypatch):
    def refuse(text):
        raise ValueError("cannot read it")

    monkeypatch.setattr(dr, "SpecifierSet", refuse)
    resolver = make_resolver(dr, versions={"pkg": ["1.0", "2.0"]})

    assert select(resolver, ">=1") == ("2.0", False)
    assert log.lines() == [("warning", "Invalid version specifier '>=1' for pkg: cannot read it")]


def test_failure_while_handling_invalid_specifier_keeps_specifier_error_as_context(dr, log):
    resolver = make_resolver(dr, versions={"pkg": LookupError("index down")})

    with pytest.raises(LookupError, match="index down") as caught:
        select(resolver, "=>1.0")

    context = caught.value.__context__
    assert type(context).__name__ == "InvalidSpecifier"
    assert str(context) == packaging_message("=>1.0")
    assert log.lines() == [
        ("warning", f"Invalid version specifier '=>1.0' for pkg: {packaging_message('=>1.0')}")]


def test_no_match_result_is_one_shared_pair(dr, log):
    resolver = make_resolver(dr, versions={"pkg": ["2.0b1"], "empty": []})

    no_match = [select(resolver, "==2.0b1") for _ in range(2)]
    nothing_listed = [asyncio.run(resolver._resolve_best_version("empty", ">=1")) for _ in range(2)]

    assert no_match[0] == (None, False)
    assert no_match[0] is no_match[1] is nothing_listed[0] is nothing_listed[1]


def test_latest_version_paths_build_a_new_pair(dr, log):
    resolver = make_resolver(dr, versions={"pkg": None})
    shared = asyncio.run(resolver._resolve_best_version("empty", ">=1"))

    fresh = select(resolver, "")

    assert fresh == (None, False)
    assert fresh is not shared


@pytest.mark.parametrize("listed, expected", [
    pytest.param(["2.0rc1", "1.0"], "1.0", id="prerelease-skipped"),
    pytest.param(["2.0rc1"], "2.0rc1", id="only-prereleases-first-listed"),
    pytest.param(["junk", "2.0.dev1"], "junk", id="nothing-parses-as-stable"),
    pytest.param(["1.0", "1.10", "1.9"], "1.10", id="version-order"),
    pytest.param(["1.0.0", "1.0"], "1.0.0", id="equal-versions-first-listed"),
    pytest.param(["1.0", 3], "1.0", id="non-string-skipped-when-a-stable-one-exists"),
    pytest.param([], None, id="empty"),
    pytest.param(None, None, id="none"),
])
def test_latest_version(dr, log, listed, expected):
    resolver = make_resolver(dr, versions={"pkg": listed})

    assert asyncio.run(resolver._get_latest_version("pkg")) == expected
    assert log.lines() == []


def test_latest_version_without_packaging_is_first_listed(dr, log, no_packaging):
    resolver = make_resolver(dr, versions={"pkg": ["0.9", "1.0"]})

    assert asyncio.run(resolver._get_latest_version("pkg")) == "0.9"


@pytest.mark.parametrize("packaging_present", [True, False])
def test_latest_version_must_be_a_string(dr, log, monkeypatch, packaging_present):
    monkeypatch.setattr(dr, "PACKAGING_AVAILABLE", packaging_present)
    resolver = make_resolver(dr, versions={"pkg": [3]})

    with pytest.raises(TypeError, match="^Expected str, got int$"):
        asyncio.run(resolver._get_latest_version("pkg"))


class VersionList(list):
    pass


@pytest.mark.parametrize("answer, type_name", [
    ((["1.0"]), None),
    (None, None),
    (("1.0",), "tuple"),
    (VersionList(["1.0"]), "VersionList"),
    ("1.0", "str"),
])
def test_all_versions_result_check(dr, log, answer, type_name):
    resolver = make_resolver(dr, versions={"pkg": answer})

    if type_name is None:
        # The client's own list comes back: no copy, no sorting.
        assert asyncio.run(resolver._get_all_versions("pkg")) is answer
    else:
        with pytest.raises(TypeError, match=f"^Expected list, got {type_name}$"):
            asyncio.run(resolver._get_all_versions("pkg"))


def test_tuple_version_list_fails_selection(dr, log):
    resolver = make_resolver(dr, versions={"pkg": ("1.0",)})

    with pytest.raises(TypeError, match="^Expected list, got tuple$"):
        select(resolver, ">=1.0")


def test_instance_override_of_latest_version_is_used(dr, log):
    resolver = make_resolver(dr, versions={"pkg": ["1.0"]})
    asked = []

    async def latest(name):
        asked.append(name)
        return "9.9"

    resolver._get_latest_version = latest

    assert select(resolver, "") == ("9.9", False)
    assert select(resolver, "=>1.0") == ("9.9", False)
    assert asked == ["pkg", "pkg"]
    assert resolver.client.names() == [CHECK, CHECK]


def test_subclass_override_of_all_versions_is_used(dr, log):
    class ListingResolver(dr.DependencyResolver):
        async def _get_all_versions(self, package_name):
            return ["1.0", "3.0", "2.0"]

    resolver = ListingResolver(Settings())
    resolver.client = FakeIndexClient()

    assert asyncio.run(resolver._resolve_best_version("pkg", ">=1.0")) == ("3.0", False)
    # The inherited latest-version look-up goes through the override as well.
    assert asyncio.run(resolver._get_latest_version("pkg")) == "3.0"
    assert resolver.client.names() == [CHECK]


def test_ordinary_error_while_examining_a_version_skips_it(dr, log, monkeypatch):
    real_version = dr.Version

    class Unreadable:
        @property
        def is_prerelease(self):
            raise ValueError("cannot tell")

    def version(text):
        return Unreadable() if text == "2.0" else real_version(text)

    monkeypatch.setattr(dr, "Version", version)
    resolver = make_resolver(dr, versions={"pkg": ["2.0", "1.0"]})

    assert select(resolver, ">=1.0") == ("1.0", False)
    assert log.lines() == []


@pytest.mark.parametrize("patched", ["Version", "SpecifierSet"])
def test_non_exception_from_packaging_propagates(dr, log, monkeypatch, patched):
    def interrupted(text):
        raise KeyboardInterrupt

    monkeypatch.setattr(dr, patched, interrupted)
    resolver = make_resolver(dr, versions={"pkg": ["1.0"]})

    with pytest.raises(KeyboardInterrupt):
        select(resolver, ">=1.0")
    assert log.lines() == []


@pytest.mark.parametrize("method, arguments, expected", [
    ("_resolve_best_version", ("pkg", ">=1.0"), ("1.0", False)),
    ("_get_latest_version", ("pkg",), "1.0"),
])
def test_development_release_check_follows_prerelease_check(dr, log, monkeypatch, method, arguments, expected):
    # Real versions that are development releases also count as pre-releases, so
    # scripted flags are needed to see each check on its own.
    flags = {"3.0": (False, True), "2.0": (True, False)}
    reads = []

    class ScriptedVersion(dr.Version):
        def __init__(self, text):
            super().__init__(text)
            self.text = text

        @property
        def is_prerelease(self):
            reads.append((self.text, "is_prerelease"))
            return flags.get(self.text, (False, False))[0]

        @property
        def is_devrelease(self):
            reads.append((self.text, "is_devrelease"))
            return flags.get(self.text, (False, False))[1]

    monkeypatch.setattr(dr, "Version", ScriptedVersion)
    resolver = make_resolver(dr, versions={"pkg": ["3.0", "2.0", "1.0"]})

    assert asyncio.run(getattr(resolver, method)(*arguments)) == expected
    assert reads == [
        ("3.0", "is_prerelease"), ("3.0", "is_devrelease"),
        ("2.0", "is_prerelease"),
        ("1.0", "is_prerelease"), ("1.0", "is_devrelease"),
    ]
