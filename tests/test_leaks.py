"""Every public path, repeated a few thousand times after a warm-up, must leave
memory as it found it: a reference, frame or exception kept per call shows up
as thousands of blocks, bytes and objects (leak_support has the tolerances).

Each row is checked once for its outcome before it is repeated, so the loop
is known to walk the intended branch."""

import asyncio
import dataclasses
import functools
import types
import warnings

import pytest

from frame_support import run_program
from leak_support import (
    Growth, InstantClient, Outcome, PathCache, assert_no_growth, expect, hang, pause,
)
from support import ListSub, SilentLogger, StrSub, make_resolver, run_now


class Stop(BaseException):
    """Not an Exception: nothing in the resolver may absorb it."""


class NoTruth:
    def __bool__(self):
        raise ValueError("no truth value")


@dataclasses.dataclass
class Raises:
    exc_type: type
    message: str = None  # the exact str() of the exception, when given
    noted: bool = False  # the subclass note is attached


ANY = object()  # the value is not compared


def checked(call, outcome):
    """Check call's outcome once; return the action to repeat."""
    if isinstance(outcome, Raises):
        with pytest.raises(outcome.exc_type) as caught:
            call()
        if outcome.message is not None:
            assert str(caught.value) == outcome.message
        assert bool(getattr(caught.value, "__notes__", None)) == outcome.noted
        return functools.partial(expect, outcome.exc_type, call)
    if outcome is not ANY:
        assert call() == outcome
    return call


def rows(table):
    return pytest.mark.parametrize("call, outcome", [row[1:] for row in table], ids=[row[0] for row in table])


@pytest.fixture(autouse=True)
def quiet(dr, monkeypatch):
    """No log output and no warning records: both would be memory kept per call."""
    monkeypatch.setattr(dr, "logger", SilentLogger())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield


@pytest.fixture
def loop():
    loop = asyncio.new_event_loop()
    yield loop
    loop.close()


@pytest.fixture
def the(dr, loop):
    """The module (m) and the objects that the rows work on."""
    m = dr
    spec = m.PackageSpec("Requests", "2.0", ["socks", "Async"], True)
    resolved = m.ResolvedPackage(spec, "/cache/requests.whl", True, {"Requests"})
    result = m.ResolutionResult(True, [resolved, m.ResolvedPackage(spec)], [{"package": "x"}], ["failed"])
    return types.SimpleNamespace(
        m=m, loop=loop, spec=spec, resolved=resolved, result=result,
        twin=m.PackageSpec("requests", "2.0", ["Async", "socks"]),
        other_name=m.PackageSpec("urllib3", "2.0", ["Async", "socks"]),
        other_version=m.PackageSpec("requests", "2.1", ["Async", "socks"]),
        nameless=m.PackageSpec(None, "2.0"),
        no_extras=m.PackageSpec("requests", "2.0", None),
        resolver=make_resolver(m, InstantClient()),
    )


# --- records ----------------------------------------------------------------

RECORD_PATHS = [
    ("PackageSpec()", lambda the: the.m.PackageSpec("Requests", "2.0", ["b", "a"], True), ANY),
    ("PackageSpec() defaults", lambda the: the.m.PackageSpec(name="Requests", version="2.0"), ANY),
    ("hash", lambda the: hash(the.spec) == hash(the.twin), True),
    ("== equal", lambda the: the.spec == the.twin, True),
    ("== other name", lambda the: the.spec == the.other_name, False),
    ("== other version", lambda the: the.spec == the.other_version, False),
    ("== not a PackageSpec", lambda the: the.spec == "Requests", False),
    ("!=", lambda the: the.spec != the.twin, False),
    ("set of records", lambda the: len({the.spec, the.twin, the.other_name}), 2),
    ("PackageSpec.to_dict", lambda the: the.spec.to_dict()["extras"] is the.spec.extras, True),
    ("ResolvedPackage()", lambda the: the.m.ResolvedPackage(the.spec, "/cache/r.whl", [1], {"root"}).is_direct, True),
    ("ResolvedPackage() defaults", lambda the: the.m.ResolvedPackage(spec=the.spec).source, set()),
    ("ResolvedPackage.to_dict", lambda the: the.resolved.to_dict()["from_dist"], True),
    ("ResolutionResult()", lambda the: the.m.ResolutionResult(success=True).packages, []),
    ("ResolutionResult.to_dict", lambda the: len(the.result.to_dict()["packages"]), 2),
    ("DependencyResolver()", lambda the: the.m.DependencyResolver(object(), None).package_cache, None),
    ("_normalize_name", lambda the: the.resolver._normalize_name("Foo_BAR.-baz"), "foo-bar-baz"),
    ("method read from the class", lambda the: the.m.DependencyResolver._normalize_name(the.resolver, "A.b"), "a-b"),
    # failures of the fields propagate
    ("hash of a nameless record", lambda the: hash(the.nameless), Raises(AttributeError)),
    ("== with extras None", lambda the: the.no_extras == the.twin, Raises(TypeError)),
    ("to_dict of a package without spec", lambda the: the.m.ResolutionResult(True, [object()]).to_dict(),
     Raises(AttributeError)),
]


@rows(RECORD_PATHS)
def test_records(the, call, outcome):
    assert_no_growth(checked(functools.partial(call, the), outcome))


# --- argument checks ----------------------------------------------------------

def incorrect(argument, expected, got):
    return f"Argument '{argument}' has incorrect type (expected {expected}, got {got})"


ARGUMENT_ERRORS = [
    ("path bytes", lambda the: the.m.ResolvedPackage(the.spec, b"/x"), Raises(TypeError, incorrect("path", "str", "bytes"))),
    ("path str subclass", lambda the: the.m.ResolvedPackage(the.spec, StrSub("/x")),
     Raises(TypeError, incorrect("path", "str", "StrSub"), noted=True)),
    ("source frozenset", lambda the: the.m.ResolvedPackage(the.spec, source=frozenset()),
     Raises(TypeError, incorrect("source", "set", "frozenset"))),
    ("is_direct truth fails", lambda the: the.m.ResolvedPackage(the.spec, is_direct=NoTruth()),
     Raises(ValueError, "no truth value")),
    ("missing spec", lambda the: the.m.ResolvedPackage(), Raises(TypeError)),
    ("surplus positional", lambda the: the.m.ResolvedPackage(the.spec, None, False, None, 1), Raises(TypeError)),
    ("unknown keyword with hint", lambda the: the.m.ResolvedPackage(the.spec, pth="/x"), Raises(TypeError)),
    ("unknown keyword", lambda the: the.m.ResolvedPackage(the.spec, colour="red"), Raises(TypeError)),
    ("given twice", lambda the: the.m.ResolvedPackage(the.spec, spec=the.spec), Raises(TypeError)),
    ("to_dict without self", lambda the: the.m.PackageSpec.to_dict(), Raises(TypeError)),
    ("__eq__ without other", lambda the: the.m.PackageSpec.__eq__(the.spec), Raises(TypeError)),
    ("resolver without settings", lambda the: the.m.DependencyResolver(), Raises(TypeError)),
    ("resolve tuple", lambda the: the.resolver.resolve(()),
     Raises(TypeError, incorrect("package_specs", "list", "tuple"))),
    ("resolve list subclass", lambda the: the.resolver.resolve(ListSub()),
     Raises(TypeError, incorrect("package_specs", "list", "ListSub"), noted=True)),
    ("resolve without argument", lambda the: the.resolver.resolve(), Raises(TypeError)),
    ("dependencies name None", lambda the: the.resolver.get_package_dependencies(None, "1.0"),
     Raises(TypeError, incorrect("package_name", "str", "NoneType"))),
    ("dependencies version int", lambda the: the.resolver.get_package_dependencies("pkg", 1),
     Raises(TypeError, incorrect("version", "str", "int"))),
    ("dependencies extras tuple", lambda the: the.resolver.get_package_dependencies("pkg", "1.0", ()),
     Raises(TypeError, incorrect("extras", "list", "tuple"))),
    ("dependencies from_dist truth fails", lambda the: the.resolver.get_package_dependencies("pkg", "1.0", None, NoTruth()),
     Raises(ValueError, "no truth value")),
    ("dependencies unknown keyword", lambda the: the.resolver.get_package_dependencies("pkg", "1.0", extra=[]),
     Raises(TypeError)),
    ("best version spec subclass", lambda the: the.resolver._resolve_best_version("pkg", StrSub(">=1")),
     Raises(TypeError, incorrect("version_spec", "str", "StrSub"), noted=True)),
    ("best version extras subclass", lambda the: the.resolver._resolve_best_version("pkg", "", ListSub()),
     Raises(TypeError, incorrect("extras", "list", "ListSub"), noted=True)),
    ("best version surplus", lambda the: the.resolver._resolve_best_version("pkg", "", None, 1), Raises(TypeError)),
    ("latest bytes", lambda the: the.resolver._get_latest_version(b"pkg"),
     Raises(TypeError, incorrect("package_name", "str", "bytes"))),
    ("all versions by keyword", lambda the: the.resolver._get_all_versions(package_name=1),
     Raises(TypeError, incorrect("package_name", "str", "int"))),
    ("normalize int", lambda the: the.resolver._normalize_name(5), Raises(TypeError, incorrect("name", "str", "int"))),
    ("normalize missing", lambda the: the.resolver._normalize_name(), Raises(TypeError)),
    ("unbound without name", lambda the: the.m.DependencyResolver._normalize_name("x"), Raises(TypeError)),
]


@rows(ARGUMENT_ERRORS)
def test_argument_errors(the, call, outcome):
    assert_no_growth(checked(functools.partial(call, the), outcome))


def test_missing_global(the, monkeypatch):
    monkeypatch.delattr(the.m, "re")
    call = functools.partial(the.resolver._normalize_name, "pkg")
    assert_no_growth(checked(call, Raises(NameError, "name 're' is not defined")))


# --- version selection --------------------------------------------------------

STABLE_AND_NOT = ["1.0", "1.5", "2.0.dev1", "2.0b1", "not-a-version"]

# (id, client answers, packaging available, call on the resolver, outcome)
VERSION_BRANCHES = [
    ("environment satisfies", dict(dist={("pkg", ">=1.0"): "2.1.0"}), True,
     lambda r: r._resolve_best_version("pkg", ">=1.0", ["x"]), ("2.1.0", True)),
    ("environment check raises", dict(dist={("pkg", ">=1.0"): Outcome(LookupError, "no dist")}), True,
     lambda r: r._resolve_best_version("pkg", ">=1.0"), Raises(LookupError, "no dist")),
    ("blank specifier", dict(versions={"pkg": ["2.0rc1", "1.0"]}), True,
     lambda r: r._resolve_best_version("pkg", " "), ("1.0", False)),
    ("exact pin without packaging", {}, False,
     lambda r: r._resolve_best_version("pkg", " == 1.4.2"), ("1.4.2", False)),
    ("range without packaging", dict(versions={"pkg": ["0.9", "1.0"]}), False,
     lambda r: r._resolve_best_version("pkg", ">=1.0"), ("0.9", False)),
    ("invalid specifier", dict(versions={"pkg": ["1.0"]}), True,
     lambda r: r._resolve_best_version("pkg", "=>1.0"), ("1.0", False)),
    ("invalid specifier, index fails in the handler", dict(versions={"pkg": Outcome(LookupError, "down")}), True,
     lambda r: r._resolve_best_version("pkg", "=>1.0"), Raises(LookupError, "down")),
    ("no versions listed", {}, True,
     lambda r: r._resolve_best_version("pkg", ">=1.0"), (None, False)),
    ("no stable match", dict(versions={"pkg": ["2.0b1", "1.0"]}), True,
     lambda r: r._resolve_best_version("pkg", "==2.0b1"), (None, False)),
    ("highest match", dict(versions={"pkg": STABLE_AND_NOT}), True,
     lambda r: r._resolve_best_version("pkg", ">=1.0"), ("1.5", False)),
    ("latest stable", dict(versions={"pkg": STABLE_AND_NOT}), True,
     lambda r: r._get_latest_version("pkg"), "1.5"),
    ("latest, only a pre-release", dict(versions={"pkg": ["2.0rc1", "not-a-version"]}), True,
     lambda r: r._get_latest_version("pkg"), "2.0rc1"),
    ("latest without packaging", dict(versions={"pkg": ["0.9", "1.0"]}), False,
     lambda r: r._get_latest_version("pkg"), "0.9"),
    ("latest not a str", dict(versions={"pkg": [3]}), True,
     lambda r: r._get_latest_version("pkg"), Raises(TypeError, "Expected str, got int")),
    ("all versions", dict(versions={"pkg": STABLE_AND_NOT}), True,
     lambda r: r._get_all_versions("pkg"), STABLE_AND_NOT),
    ("all versions a tuple", dict(versions={"pkg": ("1.0",)}), True,
     lambda r: r._get_all_versions("pkg"), Raises(TypeError, "Expected list, got tuple")),
]


@pytest.mark.parametrize("answers, packaging, call, outcome", [row[1:] for row in VERSION_BRANCHES],
                         ids=[row[0] for row in VERSION_BRANCHES])
def test_version_selection(dr, monkeypatch, answers, packaging, call, outcome):
    monkeypatch.setattr(dr, "PACKAGING_AVAILABLE", packaging)
    selecting = make_resolver(dr, InstantClient(**answers))
    assert_no_growth(checked(lambda: run_now(call(selecting)), outcome))


# --- dependency fetching and whole resolutions -------------------------------

def rec(name, version_spec="==1.0", **other):
    return {"name": name, "version_spec": version_spec, **other}


INDEX = InstantClient(
    dependencies={
        ("A", "1.0"): [
            rec("C"),
            rec("Socks", markers="extra == 'socks'"),
            rec("Dev", markers='extra == "dev"'),  # not requested: dropped
            rec("Old", markers="python_version < '3.8'"),
            rec("Ghost", ">=9"),  # no version matches: left out
            rec("Blank", ""),
            rec("Broken", "=>1"),  # invalid specifier: latest
        ],
        ("B", "1.0"): [rec("C", "==2.0"), rec("A")],  # a conflict and a cycle
        ("C", "1.0"): [rec("D", extras=["x"])],
        ("Flaky", "1.0"): Outcome(LookupError, "index down"),
        ("Holey", "1.0"): [rec("E"), {"name": "no version_spec"}],
    },
    versions={"Ghost": ["1.0"], **{name: ["2.0", "1.0"] for name in ("C", "D", "Socks", "Blank", "Broken")}},
    dist={("Old", "==1.0"): "0.9"},
)
WALK = [("A", "1.0", ["socks"]), ("B", "1.0", []), ("A", "2.0", []), ("Flaky", "1.0", []),
        ("Holey", "1.0", []), ("Installed", "3.0", [], True)]
DIRECT = ["A", "B", "Flaky", "Holey", "Installed"]
# Conflicts: A 2.0 (direct) and C 2.0 (from B); errors: Flaky and Holey, whose
# second record fails the whole fetch.
WALKED = (False, DIRECT + ["C", "Socks", "Old", "Blank", "Broken", "D"], 2, 2)


def specs(m, entries):
    return [m.PackageSpec(*entry) for entry in entries]


def summary(result):
    return (result.success, [p.spec.name for p in result.packages], len(result.conflicts), len(result.errors))


def walk(the):
    """A coroutine of the resolution of WALK."""
    return the.resolver.resolve(specs(the.m, WALK))


def whole_walk(the):
    result = run_now(walk(the))
    result.to_dict()
    return summary(result)


def dependencies(the, *args):
    return run_now(the.resolver.get_package_dependencies(*args))


# (id, package cache, call, outcome)
RESOLUTIONS = [
    ("dependencies with markers", None, lambda the: [s.name for s in dependencies(the, "A", "1.0", ["socks"])],
     ["C", "Socks", "Old", "Blank", "Broken"]),
    ("dependencies from dist", None, lambda the: dependencies(the, "A", "1.0", None, True), []),
    ("dependencies none", None, lambda the: dependencies(the, "Z", "1.0"), []),
    ("dependencies record without key", None, lambda the: dependencies(the, "Holey", "1.0"), Raises(KeyError)),
    ("empty resolution", None, lambda the: summary(run_now(the.resolver.resolve([]))), (True, [], 0, 0)),
    ("whole walk", None, whole_walk, WALKED),
    ("whole walk with cache hits", PathCache({"A": "/cache/a.whl", "C": "/cache/c.whl"}), whole_walk, WALKED),
    ("cache raises", PathCache({"A": Outcome(LookupError, "cache gone")}), lambda the: run_now(walk(the)),
     Raises(LookupError, "cache gone")),
    ("cached path not a str", PathCache({"A": b"/cache/a.whl"}), lambda the: run_now(walk(the)),
     Raises(TypeError, incorrect("path", "str", "bytes"))),
    ("name not a str", None, lambda the: run_now(the.resolver.resolve([the.m.PackageSpec(1, "1.0")])),
     Raises(TypeError, incorrect("name", "str", "int"))),
]


@pytest.mark.parametrize("cache, call, outcome", [row[1:] for row in RESOLUTIONS],
                         ids=[row[0] for row in RESOLUTIONS])
def test_resolutions(dr, cache, call, outcome):
    the = types.SimpleNamespace(m=dr, resolver=make_resolver(dr, INDEX, cache))
    assert_no_growth(checked(functools.partial(call, the), outcome))


# --- coroutine lifecycle ------------------------------------------------------

def suspended(the):
    """A resolution suspended inside the index client, three coroutines deep."""
    coroutine = walk(the)
    assert coroutine.send(None) is None
    return coroutine


def run_through_pauses(coroutine):
    try:
        while True:
            coroutine.send(None)
    except StopIteration as done:
        return done.value


def thrown_while_suspended(the, exc):
    """Throw exc in at the first pause, then drive the walk to its end."""
    coroutine = suspended(the)
    try:
        coroutine.throw(exc)
    except StopIteration as done:
        return summary(done.value)
    return summary(run_through_pauses(coroutine))


def closed_while_suspended(the):
    suspended(the).close()


def dropped_while_suspended(the):
    suspended(the)


async def awaited_from_async_def(the):
    return summary(await walk(the))


async def cancelled_while_suspended(the):
    task = asyncio.get_running_loop().create_task(walk(the))
    await asyncio.sleep(0)
    task.cancel()
    try:
        await task
    except asyncio.CancelledError:
        return task.cancelled()
    raise AssertionError("the resolution was not cancelled")


# The exception thrown in fails the fetch for A: its dependencies are never
# queued, so C comes in at 2.0 through B, without conflict.
THROWN_RESULT = (False, DIRECT + ["C"], 1, 3)


def zero_sleep():
    return asyncio.sleep(0)


# (id, what the client awaits before answering, call, outcome)
LIFECYCLE = [
    ("never awaited", pause, walk, ANY),
    ("closed before start", pause, lambda the: walk(the).close(), None),
    ("thrown into before start", pause, lambda the: walk(the).throw(LookupError("early")),
     Raises(LookupError, "early")),
    ("non-None sent at start", pause, lambda the: walk(the).send(1),
     Raises(TypeError, "can't send non-None value to a just-started coroutine")),
    ("closed while suspended", pause, closed_while_suspended, None),
    ("dropped while suspended", pause, dropped_while_suspended, None),
    ("Exception thrown while suspended", pause, lambda the: thrown_while_suspended(the, LookupError("thrown")),
     THROWN_RESULT),
    ("BaseException thrown while suspended", pause, lambda the: thrown_while_suspended(the, Stop()), Raises(Stop)),
    ("sent through every pause", pause, lambda the: summary(run_through_pauses(walk(the))), WALKED),
    ("awaited from async def", pause, lambda the: run_through_pauses(awaited_from_async_def(the)), WALKED),
    ("run by an event loop", zero_sleep, lambda the: the.loop.run_until_complete(awaited_from_async_def(the)),
     WALKED),
    ("cancelled while suspended", hang, lambda the: the.loop.run_until_complete(cancelled_while_suspended(the)),
     True),
]


@pytest.mark.parametrize("wait, call, outcome", [row[1:] for row in LIFECYCLE], ids=[row[0] for row in LIFECYCLE])
def test_coroutine_lifecycle(dr, loop, wait, call, outcome):
    client = InstantClient(INDEX.dependencies, INDEX.versions, INDEX.dist, wait=wait)
    the = types.SimpleNamespace(m=dr, loop=loop, resolver=make_resolver(dr, client))
    assert_no_growth(checked(functools.partial(call, the), outcome))


# --- module import ----------------------------------------------------------

# Each child (programs/import_loop.py) repeats one kind of load: one whose
# module body fails (it runs again on every attempt), or a load of the module
# that is already loaded.
@pytest.mark.parametrize("repeated", [
    "failing before the classes", "failing after two classes", "imported again", "reloaded",
])
def test_module_import_in_a_fresh_interpreter(repeated):
    # A load that runs the module body costs about a millisecond. The long
    # warm-up lets sys.modules, churned by every attempt, reach its steady size.
    iterations = 1000
    [figures] = run_program("import_loop", timeout=600, repeated=repeated, iterations=iterations)
    growth = Growth(**figures)
    print(growth)
    assert growth.iterations == iterations
    assert growth.within_tolerance(), f"memory grew over {iterations} imports: {growth}"
