"""Whole resolutions: breadth-first walk, first version wins, conflicts and fetch errors."""

import asyncio
import gc
import pathlib
import types
import warnings

import pytest

from fakes import FakeIndexClient, FakePackageCache, FalsyPackageCache, RaisingLogger, Settings
from support import make_resolver, run_now


def index(dependencies, **answers):
    """An index that lists version 1.0 of every package unless told otherwise."""
    return FakeIndexClient(dependencies=dependencies, default_versions=["1.0"], **answers)


def rec(name, version_spec="", **other):
    return {"name": name, "version_spec": version_spec, **other}


def entry(name, version="1.0", direct=False, path=None, extras=None, from_dist=False):
    """What ResolutionResult.to_dict gives for one package."""
    spec = {"name": name, "version": version, "extras": [] if extras is None else extras, "from_dist": from_dist}
    return {"spec": spec, "path": path, "is_direct": direct, "from_dist": from_dist}


def sources(result):
    return {package.spec.name: package.source for package in result.packages}


def summary(total, direct):
    return ("info", f"Resolved {total} packages ({direct} direct, {total - direct} dependencies)")


def found(count, name, version="1.0"):
    return ("debug", f"Found {count} dependencies for {name}=={version}")


def run(resolver, specs):
    return asyncio.run(resolver.resolve(specs))


def test_empty_request(dr, log):
    client = index({})
    result = run(make_resolver(dr, client), [])

    assert result.to_dict() == {"success": True, "packages": [], "conflicts": [], "errors": []}
    assert client.calls == []
    assert log.lines() == [summary(0, 0)]


def test_diamond_is_resolved_once_in_discovery_order(dr, log):
    client = index(
        {("A", "1.0"): [rec("B", "==1.0"), rec("C", "==1.0")],
         ("B", "1.0"): [rec("D", ">=1.0")],
         ("C", "1.0"): [rec("D", ">=1.0")]},
        versions={"D": ["1.0", "2.0"]})

    result = run(make_resolver(dr, client), [dr.PackageSpec("A", "1.0")])

    assert result.to_dict() == {
        "success": True,
        "packages": [entry("A", direct=True), entry("B"), entry("C"), entry("D", "2.0")],
        "conflicts": [], "errors": []}
    # Grandchildren carry the name of the root, not of the package that asked for them.
    assert sources(result) == {"A": {"A"}, "B": {"A"}, "C": {"A"}, "D": {"A"}}
    assert client.calls == [
        ("get_dependencies", "A", "1.0"),
        ("check_specifier_in_dist", "B", "==1.0", []), ("get_versions", "B"),
        ("check_specifier_in_dist", "C", "==1.0", []), ("get_versions", "C"),
        ("get_dependencies", "B", "1.0"),
        ("check_specifier_in_dist", "D", ">=1.0", []), ("get_versions", "D"),
        ("get_dependencies", "C", "1.0"),
        ("check_specifier_in_dist", "D", ">=1.0", []), ("get_versions", "D"),
        ("get_dependencies", "D", "2.0"),
    ]
    assert log.lines() == [found(2, "A"), found(1, "B"), found(1, "C"), summary(4, 1)]


@pytest.mark.parametrize("listed_a, conflicts", [
    pytest.param(["1.0"], [], id="back-to-resolved-version"),
    pytest.param(["1.0", "2.0"],
                 [{"package": "A", "existing_version": "1.0", "requested_version": "2.0", "requested_by": "A"}],
                 id="back-to-another-version"),
])
def test_cycle_ends(dr, log, listed_a, conflicts):
    client = index({("A", "1.0"): [rec("B", "==1.0")], ("B", "1.0"): [rec("A", ">=1.0")]},
                   versions={"A": listed_a})

    result = run(make_resolver(dr, client), [dr.PackageSpec("A", "1.0")])

    assert result.to_dict() == {
        "success": True, "packages": [entry("A", direct=True), entry("B")],
        "conflicts": conflicts, "errors": []}
    assert sources(result) == {"A": {"A"}, "B": {"A"}}
    assert [call for call in client.calls if call[0] == "get_dependencies"] == [
        ("get_dependencies", "A", "1.0"), ("get_dependencies", "B", "1.0")]
    conflict_lines = [
        ("warning", "Conflict: A version 2.0 requested by A, but version 1.0 already resolved. Using 1.0."),
    ] if conflicts else []
    count_lines = [("warning", "Found 1 version conflicts")] if conflicts else []
    assert log.lines() == [found(1, "A"), found(1, "B"), *conflict_lines, summary(2, 1), *count_lines]


def conflicting_roots_index(suspend=False):
    """A pins D==1.0 directly; Pkg_X and Y reach D==2.0 through E and F."""
    return index(
        {("A", "1.0"): [rec("D", "==1.0")],
         ("Pkg_X", "1.0"): [rec("E")],
         ("Y", "1.0"): [rec("F")],
         ("E", "1.0"): [rec("D", "==2.0")],
         ("F", "1.0"): [rec("D", "==2.0")]},
        versions={"D": ["1.0", "2.0"]}, suspend=suspend)


def roots(m, *names):
    return [m.PackageSpec(name, "1.0") for name in names]


def test_conflict_between_roots_first_version_wins(dr, log):
    client = conflicting_roots_index()

    result = run(make_resolver(dr, client), roots(dr, "A", "Pkg_X", "Y"))

    conflict = {"package": "D", "existing_version": "1.0", "requested_version": "2.0", "requested_by": "Pkg_X"}
    assert result.to_dict() == {
        "success": True,
        "packages": [entry("A", direct=True), entry("Pkg_X", direct=True), entry("Y", direct=True),
                     entry("D"), entry("E"), entry("F")],
        "conflicts": [conflict], "errors": []}
    assert list(result.conflicts[0]) == ["package", "existing_version", "requested_version", "requested_by"]
    # Pkg_X's request is recorded on D under the root's name as given; Y's
    # identical request is skipped without a trace.
    assert sources(result) == {
        "A": {"A"}, "Pkg_X": {"Pkg_X"}, "Y": {"Y"}, "D": {"A", "Pkg_X"}, "E": {"Pkg_X"}, "F": {"Y"}}
    assert client.calls == [
        ("get_dependencies", "A", "1.0"),
        ("check_specifier_in_dist", "D", "==1.0", []), ("get_versions", "D"),
        ("get_dependencies", "Pkg_X", "1.0"),
        ("check_specifier_in_dist", "E", "", []), ("get_versions", "E"),
        ("get_dependencies", "Y", "1.0"),
        ("check_specifier_in_dist", "F", "", []), ("get_versions", "F"),
        ("get_dependencies", "D", "1.0"),
        ("get_dependencies", "E", "1.0"),
        ("check_specifier_in_dist", "D", "==2.0", []), ("get_versions", "D"),
        ("get_dependencies", "F", "1.0"),
        ("check_specifier_in_dist", "D", "==2.0", []), ("get_versions", "D"),
    ]
    assert log.lines() == [
        found(1, "A"), found(1, "Pkg_X"), found(1, "Y"), found(1, "E"), found(1, "F"),
        ("warning", "Conflict: D version 2.0 requested by Pkg_X, but version 1.0 already resolved. Using 1.0."),
        summary(6, 3),
        ("warning", "Found 1 version conflicts"),
    ]


# (caller's requests as (name, version, extras), the one package kept, its source, conflict)
REPEATED_ROOTS = [
    pytest.param([("A", "1.0", []), ("A", "1.0", [])], ("A", "1.0", []), {"A"}, None, id="same-twice"),
    pytest.param([("My_Pkg", "1.0", []), ("my-pkg", "1.0", [])], ("My_Pkg", "1.0", []), {"My_Pkg"}, None,
                 id="case-and-separators"),
    pytest.param([("A", "1.0", ["x"]), ("a", "1.0", ["y"])], ("A", "1.0", ["x"]), {"A"}, None,
                 id="extras-take-no-part"),
    pytest.param([("A", "1.0", []), ("a", "2.0", [])], ("A", "1.0", []), {"A", "a"}, ("a", "2.0"),
                 id="other-version"),
    pytest.param([("A", "1.0", []), ("A", "1.0.0", [])], ("A", "1.0", []), {"A"}, ("A", "1.0.0"),
                 id="versions-compared-as-text"),
]


@pytest.mark.parametrize("requested, kept, source, conflict", REPEATED_ROOTS)
def test_repeated_root(dr, log, requested, kept, source, conflict):
    client = index({})

    result = run(make_resolver(dr, client), [dr.PackageSpec(*fields) for fields in requested])

    name, version, extras = kept
    assert result.to_dict()["packages"] == [entry(name, version, direct=True, extras=extras)]
    assert result.packages[0].source == source
    assert result.success is True
    assert client.calls == [("get_dependencies", name, version)]
    if conflict is None:
        assert result.conflicts == []
        assert log.lines() == [summary(1, 1)]
    else:
        other_name, other_version = conflict
        assert result.conflicts == [{"package": other_name, "existing_version": version,
                                     "requested_version": other_version, "requested_by": "direct"}]
        assert log.lines() == [
            ("warning", f"Conflict: {other_name} version {other_version} requested by direct, "
                        f"but version {version} already resolved. Using {version}."),
            summary(1, 1),
            ("warning", "Found 1 version conflicts"),
        ]


def test_each_refused_version_conflicts_once(dr, log):
    specs = [dr.PackageSpec("A", version) for version in ("1.0", "2.0", "3.0", "2.0")]

    result = run(make_resolver(dr, index({})), specs)

    assert [(c["requested_version"], c["requested_by"]) for c in result.conflicts] == [
        ("2.0", "direct"), ("3.0", "direct")]
    assert result.success is True
    assert log.lines() == [
        ("warning", "Conflict: A version 2.0 requested by direct, but version 1.0 already resolved. Using 1.0."),
        ("warning", "Conflict: A version 3.0 requested by direct, but version 1.0 already resolved. Using 1.0."),
        summary(1, 1),
        ("warning", "Found 2 version conflicts"),
    ]


@pytest.mark.parametrize("b_answer, versions, reason", [
    pytest.param(LookupError("index down"), {}, "index down", id="index-error"),
    pytest.param(RuntimeError(), {}, "", id="empty-message"),
    pytest.param(KeyError("x"), {}, "'x'", id="key-error"),
    pytest.param([rec("Z", ">=1")], {"Z": ("1.0",)}, "Expected list, got tuple", id="bad-version-list"),
    pytest.param([{"name": "Z"}], {}, "'version_spec'", id="record-without-specifier"),
])
def test_failing_fetch_is_recorded_and_walk_goes_on(dr, log, b_answer, versions, reason):
    client = index({("A", "1.0"): [rec("D")], ("B", "1.0"): b_answer}, versions=versions)
    cache = FakePackageCache({("B", "1.0", ""): "/cache/b.whl"}, calls=client.calls)

    result = run(make_resolver(dr, client, cache), roots(dr, "A", "B", "C"))

    error = f"Failed to fetch dependencies for B==1.0: {reason}"
    assert result.to_dict() == {
        "success": False,
        "packages": [entry("A", direct=True), entry("B", direct=True, path="/cache/b.whl"),
                     entry("C", direct=True), entry("D")],
        "conflicts": [], "errors": [error]}
    assert [call[:2] for call in client.calls if call[0] != "get_versions"] == [
        ("get_cached_package", "A"), ("get_dependencies", "A"), ("check_specifier_in_dist", "D"),
        ("get_cached_package", "B"), ("get_dependencies", "B"),
        *([("check_specifier_in_dist", "Z")] if versions else []),
        ("get_cached_package", "C"), ("get_dependencies", "C"),
        ("get_cached_package", "D"), ("get_dependencies", "D"),
    ]
    assert log.lines() == [found(1, "A"), ("error", error), summary(4, 3)]


def test_dependencies_queued_before_a_failure_are_walked(dr, log):
    # A listing that fails half-way: what was already taken from it is kept.
    resolver = make_resolver(dr, index({}))
    real_fetch = resolver.get_package_dependencies

    def listing():
        yield dr.PackageSpec("D", "1.0")
        raise ValueError("broken listing")

    async def fetch(name, version, extras, from_dist=False):
        if name == "A":
            return listing()
        return await real_fetch(name, version, extras, from_dist=from_dist)

    resolver.get_package_dependencies = fetch
    result = run(resolver, roots(dr, "A"))

    assert result.to_dict() == {
        "success": False, "packages": [entry("A", direct=True), entry("D")], "conflicts": [],
        "errors": ["Failed to fetch dependencies for A==1.0: broken listing"]}
    assert resolver.client.calls == [("get_dependencies", "D", "1.0")]


def test_subclass_fetch_override_is_used(dr, log):
    class Overriding(dr.DependencyResolver):
        async def get_package_dependencies(self, package_name, version, extras=None, from_dist=False):
            return [dr.PackageSpec("Extra_Dep", "3.0")] if package_name == "A" else []

    resolver = Overriding(Settings())
    resolver.client = index({})

    result = run(resolver, roots(dr, "A"))

    assert result.to_dict()["packages"] == [entry("A", direct=True), entry("Extra_Dep", "3.0")]
    assert resolver.client.calls == []


def test_cached_packages_use_sorted_extras_key(dr, log):
    client = index(
        {("A", "1.0"): [rec("C", "==1.0", extras=["z", "y"]),
                        rec("E", markers="extra == 'security'"),
                        rec("S", markers="extra == 'socks'")]})
    cached_a = "/cache/a.whl"
    cache = FakePackageCache({("A", "1.0", "Async,security"): cached_a,
                              ("C", "1.0", "y,z"): "/cache/c.whl"}, calls=client.calls)
    specs = [dr.PackageSpec("A", "1.0", ["security", "Async"]), dr.PackageSpec("B", "2.0", None)]

    result = run(make_resolver(dr, client, cache), specs)

    assert result.to_dict() == {
        "success": True,
        "packages": [entry("A", direct=True, path=cached_a, extras=["security", "Async"]),
                     {**entry("B", "2.0", direct=True), "spec": {"name": "B", "version": "2.0", "extras": None,
                                                                 "from_dist": False}},
                     entry("C", path="/cache/c.whl", extras=["z", "y"]),
                     entry("E")],
        "conflicts": [], "errors": []}
    assert result.packages[0].path is cached_a
    assert client.calls == [
        ("get_cached_package", "A", "1.0", "Async,security"),
        ("get_dependencies", "A", "1.0"),
        ("check_specifier_in_dist", "C", "==1.0", ["z", "y"]), ("get_versions", "C"),
        ("check_specifier_in_dist", "E", "", []), ("get_versions", "E"),
        ("get_cached_package", "B", "2.0", ""),
        ("get_dependencies", "B", "2.0"),
        ("get_cached_package", "C", "1.0", "y,z"),
        ("get_dependencies", "C", "1.0"),
        ("get_cached_package", "E", "1.0", ""),
        ("get_dependencies", "E", "1.0"),
    ]
    assert log.lines() == [found(2, "A"), summary(4, 2)]


@pytest.mark.parametrize("cache", [
    pytest.param(None, id="no-cache"),
    pytest.param(FalsyPackageCache({("A", "1.0", ""): "/cache/a.whl"}), id="falsy-cache"),
    pytest.param(FakePackageCache({("A", "1.0", ""): ""}), id="falsy-answer"),
])
def test_no_path_without_a_cached_file(dr, log, cache):
    client = index({})

    result = run(make_resolver(dr, client, cache), roots(dr, "A"))

    assert result.packages[0].path is None
    if isinstance(cache, FalsyPackageCache):
        assert cache.calls == []


def test_packages_from_current_environment_are_not_walked(dr, log):
    client = index(
        {("A", "1.0"): [rec("B", ">=1"), rec("C", "==2.0")],
         ("R", "3.0"): [rec("X")],
         ("B", "1.5"): [rec("Y")]},
        dist={("B", ">=1"): "1.5"}, versions={"C": ["2.0"]})
    specs = [dr.PackageSpec("A", "1.0"), dr.PackageSpec("R", "3.0", from_dist=True)]

    result = run(make_resolver(dr, client), specs)

    assert result.to_dict() == {
        "success": True,
        "packages": [entry("A", direct=True), entry("R", "3.0", direct=True, from_dist=True),
                     entry("B", "1.5", from_dist=True), entry("C", "2.0")],
        "conflicts": [], "errors": []}
    assert client.calls == [
        ("get_dependencies", "A", "1.0"),
        ("check_specifier_in_dist", "B", ">=1", []),
        ("check_specifier_in_dist", "C", "==2.0", []), ("get_versions", "C"),
        ("get_dependencies", "C", "2.0"),
    ]
    assert log.lines() == [
        ("info", "Package B satisfied by current distribution: 1.5"),
        found(2, "A"),
        ("debug", "Skipping dependency resolution for R (from current dist)"),
        ("debug", "Skipping dependency resolution for B (from current dist)"),
        summary(4, 2),
    ]


@pytest.mark.parametrize("interruption", [asyncio.CancelledError, KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("where", ["get_dependencies", "check_specifier_in_dist", "get_versions"])
def test_interruptions_from_the_client_are_not_recorded(dr, log, interruption, where):
    answers = {
        "get_dependencies": {"dependencies": {("A", "1.0"): interruption()}},
        "check_specifier_in_dist": {"dist": {("D", ""): interruption()}},
        "get_versions": {"versions": {"D": interruption()}},
    }[where]
    client = FakeIndexClient(**{"dependencies": {("A", "1.0"): [rec("D")]}, **answers})

    with pytest.raises(interruption):
        run_now(make_resolver(dr, client).resolve(roots(dr, "A", "B")))
    assert ("get_dependencies", "B", "1.0") not in client.calls
    assert log.lines() == []


def test_cancelled_while_waiting_for_the_index(dr, log):
    class StalledIndex(FakeIndexClient):
        async def get_dependencies(self, name, version):
            self.calls.append(("get_dependencies", name, version))
            if name == "A":
                await asyncio.Event().wait()
            return []

    client = StalledIndex()

    async def cancel_resolution():
        task = asyncio.ensure_future(make_resolver(dr, client).resolve(roots(dr, "A", "B")))
        await asyncio.sleep(0)
        task.cancel()
        await task

    with pytest.raises(asyncio.CancelledError):
        asyncio.run(cancel_resolution())
    assert client.calls == [("get_dependencies", "A", "1.0")]
    assert log.lines() == []


class BoolFails:
    def __bool__(self):
        raise OSError("cache unreadable")


PROPAGATING = [
    pytest.param(lambda m: [m.PackageSpec(5, "1.0")], None, None,
                 TypeError, r"^Argument 'name' has incorrect type \(expected str, got int\)$", id="name-not-str"),
    pytest.param(lambda m: [m.PackageSpec("A", ["1.0"])], None, None,
                 TypeError, "unhashable", id="unhashable-version"),
    pytest.param(lambda m: [m.PackageSpec("A", "1.0")], FakePackageCache({("A", "1.0", ""): OSError("disk")}),
                 None, OSError, "disk", id="cache-raises"),
    pytest.param(lambda m: [m.PackageSpec("A", "1.0")], BoolFails(), None,
                 OSError, "cache unreadable", id="cache-truth-test-raises"),
    pytest.param(lambda m: [m.PackageSpec("A", "1.0")],
                 FakePackageCache({("A", "1.0", ""): pathlib.PurePosixPath("/cache/a.whl")}), None,
                 TypeError, r"^Argument 'path' has incorrect type \(expected str, got PurePosixPath\)$",
                 id="cached-path-not-str"),
    pytest.param(lambda m: [m.PackageSpec("A", "1.0")], None, RaisingLogger("info", RuntimeError("log down")),
                 RuntimeError, "log down", id="logger-raises-on-summary"),
    pytest.param(lambda m: [m.PackageSpec("A", "1.0"), m.PackageSpec("A", "2.0")], None,
                 RaisingLogger("warning", RuntimeError("log down")),
                 RuntimeError, "log down", id="logger-raises-on-conflict"),
    pytest.param(lambda m: [m.PackageSpec("broken", "1.0")], None, RaisingLogger("error", RuntimeError("log down")),
                 RuntimeError, "log down", id="logger-raises-in-error-handler"),
]


@pytest.mark.parametrize("specs, cache, logger, error, message", PROPAGATING)
def test_failures_outside_the_fetch_propagate(dr, log, monkeypatch, specs, cache, logger, error, message):
    if logger is not None:
        monkeypatch.setattr(dr, "logger", logger)
    client = index({("broken", "1.0"): LookupError("index down")})

    with pytest.raises(error, match=message) as caught:
        run(make_resolver(dr, client, cache), specs(dr))
    if specs(dr)[0].name == "broken":
        assert isinstance(caught.value.__context__, LookupError)


def test_handled_fetch_error_is_not_context_of_a_later_failure(dr, monkeypatch):
    # The fetch error was handled and the walk went on; the summary's failure is a fresh one.
    monkeypatch.setattr(dr, "logger", RaisingLogger("info", RuntimeError("log down")))
    client = index({("A", "1.0"): LookupError("index down")})

    with pytest.raises(RuntimeError, match="log down") as caught:
        run(make_resolver(dr, client), roots(dr, "A", "B"))
    assert caught.value.__context__ is None


def attribute_error(obj, name):
    try:
        getattr(obj, name)
    except AttributeError as e:
        return str(e)
    raise AssertionError(f"{obj!r} has {name}")


@pytest.mark.parametrize("attributes, missing", [
    ({"name": "A", "version": "1.0"}, "extras"),
    ({"name": "A", "version": "1.0", "extras": []}, "from_dist"),
])
def test_fetch_arguments_read_inside_the_guard(dr, log, attributes, missing):
    spec = types.SimpleNamespace(**attributes)
    client = index({})

    result = run(make_resolver(dr, client), [spec])

    error = f"Failed to fetch dependencies for A==1.0: {attribute_error(spec, missing)}"
    assert result.errors == [error]
    assert result.success is False
    assert [package.spec for package in result.packages] == [spec]
    assert client.calls == []
    assert log.lines() == [("error", error), summary(1, 1)]


def test_extras_read_outside_the_guard_when_a_cache_is_set(dr, log):
    spec = types.SimpleNamespace(name="A", version="1.0")

    with pytest.raises(AttributeError, match="extras"):
        run(make_resolver(dr, index({}), FakePackageCache()), [spec])


class RefusesComparison(str):
    """A version whose inequality test fails."""

    def __ne__(self, other):
        raise ArithmeticError("cannot compare versions")

    __hash__ = str.__hash__


def test_failing_version_comparison_propagates(dr, log):
    specs = [types.SimpleNamespace(name="A", version=RefusesComparison(v), extras=[], from_dist=False)
             for v in ("1.0", "2.0")]

    with pytest.raises(ArithmeticError, match="cannot compare versions"):
        run(make_resolver(dr, index({})), specs)


def test_spec_without_version_propagates(dr, log):
    with pytest.raises(AttributeError, match="version"):
        run(make_resolver(dr, index({})), [types.SimpleNamespace(name="A")])


def test_caller_list_is_read_when_the_walk_starts(dr, log):
    specs = [dr.PackageSpec("A", "1.0")]

    def add_late_root():
        specs.append(dr.PackageSpec("Late", "1.0"))
        return []

    client = index({("A", "1.0"): add_late_root})
    coroutine = make_resolver(dr, client).resolve(specs)
    specs.append(dr.PackageSpec("B", "1.0"))  # before the first await: seen

    result = asyncio.run(coroutine)

    # B was added before the walk began; Late only once it was under way.
    assert [package.spec.name for package in result.packages] == ["A", "B"]


@pytest.mark.parametrize("argument", [(), None, type("SpecList", (list,), {})()])
def test_non_list_request_refused_at_call(dr, log, argument):
    resolver = make_resolver(dr, index({}))

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(TypeError, match=r"^Argument 'package_specs' has incorrect type \(expected list, got "):
            resolver.resolve(argument)
        gc.collect()

    assert not [w for w in caught if "never awaited" in str(w.message)]


def test_interleaved_resolutions_match_lone_ones(dr, log):
    requests = [("A",), ("Pkg_X", "Y"), ("A", "Pkg_X", "Y"), ("Y", "A")]

    lone = []
    lone_calls = []
    for names in requests:
        client = conflicting_roots_index(suspend=True)
        result = run(make_resolver(dr, client), roots(dr, *names))
        lone.append((result.to_dict(), sources(result)))
        lone_calls.extend(client.calls)

    shared_client = conflicting_roots_index(suspend=True)
    resolver = make_resolver(dr, shared_client)

    async def together():
        return await asyncio.gather(*(resolver.resolve(roots(dr, *names)) for names in requests))

    interleaved = [(result.to_dict(), sources(result)) for result in asyncio.run(together())]

    assert interleaved == lone
    # The same questions were asked, but the walks really did take turns.
    assert sorted(shared_client.calls) == sorted(lone_calls)
    assert shared_client.calls != lone_calls


# --- names: which spellings are one package -----------------------------------

@pytest.mark.parametrize("first, second, same", [
    ("a-b", "a-b", True),
    ("a-b", "A-B", True),
    ("a-b", "a--b", True),
    ("a-b", "a_b", True),
    ("a-b", "a._-b", True),
    ("a-", "a.", True),
    ("ab", "a-b", False),
    ("-a", "a", False),
    ("\u00e9", "\u00c9", True),
    ("\u0130", "i\u0307", True),  # lower() of a dotted capital I is two characters
    ("\u212a", "k", True),  # the Kelvin sign lowers to an ASCII k
])
def test_spellings_of_one_name_resolve_once(dr, log, first, second, same):
    from reference import twin

    outcomes = []
    for module in (dr, twin):
        resolver = make_resolver(module, client=index({("root", "1.0"): [rec(first), rec(second)]}))
        result = run(resolver, [module.PackageSpec("root", "1.0")])
        outcomes.append([package.spec.name for package in result.packages])
    assert outcomes[0] == outcomes[1] == (["root", first] if same else ["root", first, second])


def test_each_name_is_normalised_through_re_while_re_is_replaced(dr, log, monkeypatch):
    # Names already in normal form are still handed to the replaced re.sub.
    texts = []

    class CountingRe:
        @staticmethod
        def sub(pattern, replacement, text):
            texts.append(text)
            return text

    resolver = make_resolver(dr, client=index({("root", "1.0"): [rec("a-b"), rec("c")]}))
    monkeypatch.setattr(dr, "re", CountingRe)
    run(resolver, [dr.PackageSpec("root", "1.0")])

    assert texts[:3] == ["root", "a-b", "c"]


def test_an_overriding_normalize_name_is_called_for_every_entry(dr, log):
    seen = []

    class Resolver(dr.DependencyResolver):
        def _normalize_name(self, name):
            seen.append(name)
            return "same"  # every name is one package

    resolver = Resolver(Settings())
    resolver.client = index({("root", "1.0"): [rec("a"), rec("b")]})
    result = run(resolver, [dr.PackageSpec("root", "1.0")])

    assert seen == ["root", "a", "b"]
    assert [package.spec.name for package in result.packages] == ["root"]


class _LoudStr(str):
    """A name that reports each hash and comparison it takes part in."""

    seen = None

    def __hash__(self):
        _LoudStr.seen.append(("hash", str(self)))
        return str.__hash__(self)

    def __eq__(self, other):
        _LoudStr.seen.append(("eq", str(self), str(other)))
        return str.__eq__(self, other)


def test_pairs_met_after_a_name_of_another_type_compare_as_tuples_do(dr, log):
    # "b" normalises to a str subclass from its second time on: from then on
    # every pair is hashed and compared as the tuple (name, version) would
    # be, subclass code included, against the pairs met before too.
    from reference import twin

    graph = {
        ("root", "1.0"): [rec("a"), rec("b"), rec("c")],
        ("a", "1.0"): [rec("c"), rec("b"), rec("d")],
        ("c", "1.0"): [rec("b"), rec("a"), rec("d")],
    }
    outcomes = []
    for module in (dr, twin):
        class Resolver(module.DependencyResolver):
            met = 0

            def _normalize_name(self, name):
                normalized = super()._normalize_name(name)
                if normalized != "b":
                    return normalized
                self.met += 1
                return _LoudStr(normalized) if self.met > 1 else normalized

        _LoudStr.seen = []
        resolver = Resolver(Settings())
        resolver.client = index(graph)
        result = run(resolver, [module.PackageSpec("root", "1.0"), module.PackageSpec("a", "1.0")])
        outcomes.append((result.to_dict(), _LoudStr.seen))
    assert outcomes[0] == outcomes[1]
    assert ("eq", "b", "b") in outcomes[0][1]
    assert [package["spec"]["name"] for package in outcomes[0][0]["packages"]] == ["root", "a", "b", "c", "d"]
