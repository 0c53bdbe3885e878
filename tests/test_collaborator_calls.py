"""The exact calls the resolver makes on its index client, cache, logger and helpers."""

import asyncio
import re

import pytest

from fakes import FakeIndexClient, FakePackageCache, Settings
from support import make_resolver

MARKER_PATTERN = r"extra\s*==\s*['\"]([^'\"]+)['\"]"
EXACT_PIN_PATTERN = r"^\s*==\s*([0-9][0-9a-zA-Z._-]*)"


def test_client_built_from_settings_alone(dr, monkeypatch):
    built = []

    class RecordingClient:
        def __init__(self, *args, **kwargs):
            built.append((args, kwargs))

    monkeypatch.setattr(dr, "PackageIndexClient", RecordingClient)
    settings = Settings()

    resolver = dr.DependencyResolver(settings, FakePackageCache())

    assert built == [((settings,), {})]
    assert type(resolver.client) is RecordingClient
    assert built[0][0][0] is settings


def test_replaced_client_serves_all_later_calls(dr, log):
    # Built with the host's own client, which refuses every query.
    resolver = dr.DependencyResolver(Settings())
    first = FakeIndexClient(dependencies={("A", "1.0"): [{"name": "B", "version_spec": ""}]},
                            default_versions=["1.0"])
    resolver.client = first

    result = asyncio.run(resolver.resolve([dr.PackageSpec("A", "1.0")]))

    assert result.success is True and result.errors == []
    assert [package.spec.name for package in result.packages] == ["A", "B"]

    second = FakeIndexClient(versions={"C": ["4.0"]})
    resolver.client = second
    assert asyncio.run(resolver._resolve_best_version("C", ">=1")) == ("4.0", False)
    assert asyncio.run(resolver.get_package_dependencies("C", "4.0")) == []
    assert second.names() == ["check_specifier_in_dist", "get_versions", "get_dependencies"]
    assert first.names() == ["get_dependencies", "check_specifier_in_dist", "get_versions", "get_dependencies"]


@pytest.mark.parametrize("extras", [None, [], ["b", "a"]])
def test_environment_question_shape(dr, log, extras):
    client = FakeIndexClient(dist={("pkg", ">=1"): "1.2"})
    resolver = make_resolver(dr, client)

    if extras is None:
        asyncio.run(resolver._resolve_best_version("pkg", ">=1"))
        assert client.calls == [("check_specifier_in_dist", "pkg", ">=1", None)]
    else:
        asyncio.run(resolver._resolve_best_version("pkg", ">=1", extras))
        assert client.calls == [("check_specifier_in_dist", "pkg", ">=1", extras)]
        assert client.calls[0][3] is extras


def test_index_question_shapes(dr, log):
    client = FakeIndexClient(dependencies={("Some_Pkg", "1.0"): [{"name": "Dep.Name", "version_spec": ">=1"}]},
                             versions={"Dep.Name": ["1.0"]})

    asyncio.run(make_resolver(dr, client).get_package_dependencies("Some_Pkg", "1.0"))

    # Names go to the index exactly as given; every argument is positional.
    assert client.calls == [
        ("get_dependencies", "Some_Pkg", "1.0"),
        ("check_specifier_in_dist", "Dep.Name", ">=1", []),
        ("get_versions", "Dep.Name"),
    ]


def test_cache_question_shape(dr, log):
    client = FakeIndexClient()
    cache = FakePackageCache(calls=client.calls)

    asyncio.run(make_resolver(dr, client, cache).resolve([dr.PackageSpec("My_Pkg", "1.0.0", ["b", "A"])]))

    assert client.calls == [("get_cached_package", "My_Pkg", "1.0.0", "A,b"),
                            ("get_dependencies", "My_Pkg", "1.0.0")]


def test_resolve_asks_for_dependencies_with_from_dist_keyword(dr, log):
    resolver = make_resolver(dr, FakeIndexClient())
    asked = []

    async def fetch(*args, **kwargs):
        asked.append((args, kwargs))
        return []

    resolver.get_package_dependencies = fetch
    specs = [dr.PackageSpec("A", "1.0", ["x"]), dr.PackageSpec("B", "2.0", from_dist=True)]

    asyncio.run(resolver.resolve(specs))

    assert asked == [(("A", "1.0", ["x"]), {"from_dist": False}), (("B", "2.0", []), {"from_dist": True})]
    assert asked[0][0][2] is specs[0].extras


@pytest.mark.parametrize("from_dist, fetched", [(True, False), (1, False), ("yes", False),
                                                 (False, True), (0, True), ("", True), (None, True)])
def test_own_dependency_fetch_takes_truth_of_from_dist_keyword(dr, log, from_dist, fetched):
    # resolve awaits its own get_package_dependencies with from_dist given
    # by keyword: any value is taken by its truth, as a plain call takes it.
    client = FakeIndexClient()
    resolver = make_resolver(dr, client)

    asyncio.run(resolver.resolve([dr.PackageSpec("A", "1.0", [], from_dist)]))

    assert (("get_dependencies", "A", "1.0") in client.calls) is fetched


def test_fetching_asks_selection_with_record_values(dr, log):
    extras = ["y"]
    client = FakeIndexClient(dependencies={("pkg", "1.0"): [{"name": "D", "version_spec": "~=1.0", "extras": extras}]})
    resolver = make_resolver(dr, client)
    asked = []

    async def select(*args, **kwargs):
        asked.append((args, kwargs))
        return "1.1", False

    resolver._resolve_best_version = select

    asyncio.run(resolver.get_package_dependencies("pkg", "1.0"))

    assert asked == [(("D", "~=1.0", ["y"]), {})]
    assert asked[0][0][2] is extras


def test_records_built_by_resolve(dr, log, monkeypatch):
    made = []
    real_result, real_package = dr.ResolutionResult, dr.ResolvedPackage

    def result(*args, **kwargs):
        made.append(("ResolutionResult", args, kwargs))
        return real_result(*args, **kwargs)

    def package(*args, **kwargs):
        made.append(("ResolvedPackage", args, dict(kwargs)))
        return real_package(*args, **kwargs)

    monkeypatch.setattr(dr, "ResolutionResult", result)
    monkeypatch.setattr(dr, "ResolvedPackage", package)
    client = FakeIndexClient(dependencies={("A", "1.0"): [{"name": "B", "version_spec": ""}]},
                             default_versions=["1.0"])
    root = dr.PackageSpec("A", "1.0")

    outcome = asyncio.run(make_resolver(dr, client).resolve([root]))

    dependency = outcome.packages[1].spec
    assert made == [
        ("ResolutionResult", (), {"success": True}),
        ("ResolvedPackage", (), {"spec": root, "path": None, "is_direct": True, "source": {"A"}}),
        ("ResolvedPackage", (), {"spec": dependency, "path": None, "is_direct": False, "source": {"A"}}),
    ]
    assert made[1][2]["spec"] is root
    assert list(made[1][2]) == ["spec", "path", "is_direct", "source"]


def test_every_log_call_is_one_finished_string(dr, log):
    client = FakeIndexClient(
        dependencies={("A", "1.0"): [{"name": "B", "version_spec": ">=1"},
                                     {"name": "C", "version_spec": "=>1"},
                                     {"name": "E", "version_spec": "==9"}],
                      ("D", "1.0"): LookupError("index down")},
        dist={("B", ">=1"): "1.5"}, versions={"C": ["1.0"], "E": ["1.0"]})
    specs = [dr.PackageSpec("A", "1.0"), dr.PackageSpec("D", "1.0"), dr.PackageSpec("A", "2.0")]

    asyncio.run(make_resolver(dr, client).resolve(specs))

    assert {level for level, _, _ in log.records} == {"debug", "info", "warning", "error"}
    assert all(type(message) is str and args == () for _, message, args in log.records)


def test_packaging_names_looked_up_at_use(dr, log, monkeypatch):
    specifiers, parsed = [], []
    real_specifier_set, real_version = dr.SpecifierSet, dr.Version

    def specifier_set(*args, **kwargs):
        specifiers.append((args, kwargs))
        return real_specifier_set(*args, **kwargs)

    def version(*args, **kwargs):
        parsed.append((args, kwargs))
        return real_version(*args, **kwargs)

    monkeypatch.setattr(dr, "SpecifierSet", specifier_set)
    monkeypatch.setattr(dr, "Version", version)
    resolver = make_resolver(dr, FakeIndexClient(versions={"pkg": ["1.0", "2.0", "1.5"]}))

    assert asyncio.run(resolver._resolve_best_version("pkg", ">=1.0,<2")) == ("1.5", False)

    assert specifiers == [((">=1.0,<2",), {})]
    # Each listed version is parsed exactly once.
    assert parsed == [(("1.0",), {}), (("2.0",), {}), (("1.5",), {})]


class RecordingRe:
    """Stands in for the re module, noting search and match calls."""

    def __init__(self):
        self.calls = []

    def _note(self, function, pattern, text, *rest):
        self.calls.append((function, getattr(pattern, "pattern", pattern), text))
        return getattr(re, function)(pattern, text, *rest)

    def search(self, pattern, text, *rest):
        return self._note("search", pattern, text, *rest)

    def match(self, pattern, text, *rest):
        return self._note("match", pattern, text, *rest)

    def sub(self, pattern, replacement, text, *rest):
        return re.sub(pattern, replacement, text, *rest)

    def __getattr__(self, name):
        return getattr(re, name)


def test_marker_search_goes_through_module_re(dr, log, monkeypatch):
    fake_re = RecordingRe()
    monkeypatch.setattr(dr, "re", fake_re)
    records = [{"name": "a", "version_spec": "", "markers": "python_version < '4'"},
               {"name": "b", "version_spec": "", "markers": "extra == 'x'"}]
    client = FakeIndexClient(dependencies={("pkg", "1.0"): records}, default_versions=["1.0"])

    result = asyncio.run(make_resolver(dr, client).get_package_dependencies("pkg", "1.0"))

    assert [spec.name for spec in result] == ["a"]
    # Only markers that mention "extra ==" are searched.
    assert fake_re.calls == [("search", MARKER_PATTERN, "extra == 'x'")]


def test_exact_pin_match_goes_through_module_re(dr, log, monkeypatch):
    fake_re = RecordingRe()
    monkeypatch.setattr(dr, "re", fake_re)
    monkeypatch.setattr(dr, "PACKAGING_AVAILABLE", False)

    result = asyncio.run(make_resolver(dr, FakeIndexClient())._resolve_best_version("pkg", "==3.1"))

    assert result == ("3.1", False)
    assert fake_re.calls == [("match", EXACT_PIN_PATTERN, "==3.1")]


@pytest.mark.parametrize("function, call", [
    ("search", lambda m, r: r.get_package_dependencies("pkg", "1.0")),
    ("match", lambda m, r: r._resolve_best_version("pkg", "==3.1")),
])
def test_patched_function_of_the_re_module_is_used(dr, log, monkeypatch, function, call):
    seen = []
    original = getattr(re, function)

    def recording(pattern, text, *rest):
        seen.append((getattr(pattern, "pattern", pattern), text))
        return original(pattern, text, *rest)

    monkeypatch.setattr(re, function, recording)
    monkeypatch.setattr(dr, "PACKAGING_AVAILABLE", False)
    records = [{"name": "b", "version_spec": "", "markers": "extra == 'x'"}]
    resolver = make_resolver(dr, FakeIndexClient(dependencies={("pkg", "1.0"): records}))

    asyncio.run(call(dr, resolver))

    expected = {"search": (MARKER_PATTERN, "extra == 'x'"), "match": (EXACT_PIN_PATTERN, "==3.1")}[function]
    assert seen == [expected]
