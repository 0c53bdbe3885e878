"""The coroutine core under hostile use: Python code that re-enters a
coroutine while it sends, throws or closes on its behalf; clients that make
the resolver await itself without end; suspended resolutions abandoned in
reference cycles or left pending at exit; and the awaitables that Python's
``await`` accepts or refuses.

Cases whose failure used to be a crash run in a child interpreter, so that
they fail as a test instead of ending the run. Wherever Python defines the
behaviour, a plain ``async def`` doing the same await is the reference."""

import gc
import tracemalloc
import types
from pathlib import Path

import pytest

from frame_support import VersionsClient, reference_get_all_versions, run_fresh
from support import run_now

TESTS = Path(__file__).resolve().parent

# --- re-entry ---------------------------------------------------------------

# Each scenario puts Python code at one point where the coroutine works on its
# behalf: the finalizer of the iterator it is done with, the look-up of that
# iterator's `throw`, its `throw` or `close`, the __init__ of an exception class
# given to throw(type, value), the `value` of a StopIteration subclass. That
# code sends to, throws into or closes the same coroutine; the child reports
# what the re-entry, the outer call and a later send give, for the module's
# `_get_all_versions` and for an `async def` twin.
REENTRY_CHILD = """
import gc, warnings
from tarnwel_master.business_layer import dependency_resolver as dr
from support import YieldsOnce

warnings.simplefilter("ignore", DeprecationWarning)


class Client:
    def __init__(self, answer):
        self.answer = answer

    def get_versions(self, name):
        return self.answer(name)


def module_coroutine(answer):
    resolver = dr.DependencyResolver(object())
    resolver.client = Client(answer)
    if nested:
        return resolver._get_latest_version("pkg")
    return resolver._get_all_versions("pkg")


async def twin_body(client, name):
    versions = await client.get_versions(name)
    if versions is not None and type(versions) is not list:
        raise TypeError(f"Expected list, got {type(versions).__name__:.200}")
    return versions


async def twin_latest(client, name):
    # what _get_latest_version does with the one stable version ["1.0"]
    versions = await twin_body(client, name)
    return versions[0] if versions else None


def twin_coroutine(answer):
    if nested:
        return twin_latest(Client(answer), "pkg")
    return twin_body(Client(answer), "pkg")


def outcome(call):
    try:
        return ["returned", repr(call())]
    except StopIteration as stop:
        return ["StopIteration", repr(stop.value)]
    except BaseException as exc:
        return [type(exc).__name__, str(exc)]


class Awaitable:
    # hands over its iterator and keeps no reference to it
    def __init__(self, it):
        self.it = it

    def __await__(self):
        it, self.it = self.it, None
        return it


class Probe:
    # runs `op` on the coroutine in holder[0] each time it is called
    def __init__(self, op):
        self.op, self.holder, self.seen = op, [None], []

    def __call__(self):
        target = self.holder[0]
        if self.op == "send":
            self.seen.append(outcome(lambda: target.send(None)))
        elif self.op == "throw":
            self.seen.append(outcome(lambda: target.throw(KeyError("re-entered"))))
        else:
            self.seen.append(outcome(target.close))


class Iterator(YieldsOnce):
    # yields once, then returns ["1.0"]; no throw, no close
    def __init__(self, probe):
        super().__init__()
        self.probe = probe


class OnDel(Iterator):
    def __del__(self):
        self.probe()


class OnThrowLookup(Iterator):
    def __getattr__(self, name):
        if name == "throw":
            self.probe()
        raise AttributeError(name)


class OnThrow(Iterator):
    def throw(self, *args):
        self.probe()
        raise args[0](*args[1:2]) if isinstance(args[0], type) else args[0]


class OnClose(Iterator):
    def close(self):
        self.probe()


class Reraising(Iterator):
    def throw(self, *args):
        raise args[0](*args[1:2]) if isinstance(args[0], type) else args[0]


def error_class(probe):
    class E(Exception):
        def __init__(self, *args):
            probe()
            super().__init__(*args)
    return E


def stop_raising(probe):
    class Stop(StopIteration):
        @property
        def value(self):
            probe()
            return ["property"]

    class Inner(Iterator):
        def throw(self, *args):
            raise Stop(["field"])
    return Inner


SCENARIOS = {
    # name: (iterator class or maker, start it first, the outer call)
    "finalizer after send": (OnDel, True, lambda c, p: c.send(None)),
    "finalizer after throw": (OnDel, True, lambda c, p: c.throw(ValueError("thrown"))),
    "finalizer after close": (OnDel, True, lambda c, p: c.close()),
    "throw look-up": (OnThrowLookup, True, lambda c, p: c.throw(ValueError("thrown"))),
    "inner throw": (OnThrow, True, lambda c, p: c.throw(ValueError("thrown"))),
    "inner close": (OnClose, True, lambda c, p: c.close()),
    "inner close for GeneratorExit": (OnClose, True, lambda c, p: c.throw(GeneratorExit)),
    "exception __init__ before start": (Iterator, False, lambda c, p: c.throw(error_class(p), "v")),
    "exception __init__, iterator without throw": (Iterator, True, lambda c, p: c.throw(error_class(p), "v")),
    "exception __init__ in the iterator's throw": (Reraising, True, lambda c, p: c.throw(error_class(p), "v")),
    "StopIteration subclass value": (None, True, lambda c, p: c.throw(KeyError)),
}


def run(make, scenario, op):
    inner_class, start, outer_call = SCENARIOS[scenario]
    probe = Probe(op)
    inner_class = inner_class or stop_raising(probe)
    coroutine = make(lambda name: Awaitable(inner_class(probe)))
    probe.holder[0] = coroutine
    if start:
        coroutine.send(None)
    result = outcome(lambda: outer_call(coroutine, probe))
    after = outcome(lambda: coroutine.send(None))
    probe.holder[0] = None
    del coroutine
    gc.collect()
    return {"seen": probe.seen, "result": result, "after": after}


for op in ("send", "throw", "close"):
    report({"op": op, "twin": run(twin_coroutine, scenario, op), "module": run(module_coroutine, scenario, op)})
"""

REENTRY_SCENARIOS = [
    "finalizer after send",
    "finalizer after throw",
    "finalizer after close",
    "throw look-up",
    "inner throw",
    "inner close",
    "inner close for GeneratorExit",
    "exception __init__ before start",
    "exception __init__, iterator without throw",
    "exception __init__ in the iterator's throw",
    "StopIteration subclass value",
]


@pytest.mark.parametrize("nested", [False, True], ids=["awaited directly", "awaited in a nested call"])
@pytest.mark.parametrize("scenario", REENTRY_SCENARIOS)
def test_reentry_gets_what_an_async_def_gets(scenario, nested):
    """Directly: `_get_all_versions` awaits the iterator. Nested:
    `_get_latest_version` awaits `_get_all_versions`, which awaits it; in
    Python that is a coroutine awaiting a coroutine."""
    reports = run_fresh(REENTRY_CHILD, pythonpath=[TESTS], scenario=scenario, nested=nested)
    assert [r["op"] for r in reports] == ["send", "throw", "close"]
    for r in reports:
        assert r["module"] == r["twin"], r["op"]
    reentered = [r["module"]["seen"] for r in reports]
    if scenario == "StopIteration subclass value":
        # The await takes the exception's own value; the property never runs.
        assert reentered == [[], [], []]
        assert reports[0]["module"]["result"] == ["StopIteration", "'field'" if nested else "['field']"]
    else:
        assert all(reentered)  # the Python code did run and re-enter


def test_reentry_from_a_close_run_by_the_garbage_collector():
    """A suspended coroutine in a cycle is closed by the collector; the
    awaited iterator's close sends to it meanwhile."""
    reports = run_fresh(
        REENTRY_CHILD.split("SCENARIOS = {")[0]
        + """
def abandon(make):
    probe = Probe("send")
    coroutine = make(lambda name: Awaitable(OnClose(probe)))
    probe.holder[0] = coroutine      # coroutine -> iterator -> probe -> coroutine
    coroutine.send(None)
    seen = probe.seen
    del coroutine, probe
    gc.collect()
    return seen

report({"twin": abandon(twin_coroutine), "module": abandon(module_coroutine)})
""",
        pythonpath=[TESTS], scenario=None, nested=False,
    )
    refused = [["ValueError", "coroutine already executing"]]
    assert reports == [{"twin": refused, "module": refused}]


# --- recursion --------------------------------------------------------------

RECURSION_CHILD = """
import asyncio, threading
from tarnwel_master.business_layer import dependency_resolver as dr


class Loopback:
    # an index client that asks the resolver itself, which asks it again
    def __init__(self, resolver):
        self.resolver = resolver

    def get_versions(self, name):
        return self.resolver._get_all_versions(name)

    def get_dependencies(self, name, version):
        return self.resolver.get_package_dependencies(name, version)


class Silent:
    def debug(self, message):
        pass

    info = warning = error = debug


dr.logger = Silent()


class Twin:
    async def _get_all_versions(self, name):
        return await self.client.get_versions(name)


def outcome(make):
    resolver = make()
    resolver.client = Loopback(resolver)
    try:
        asyncio.run(resolver._get_all_versions("pkg"))
    except RecursionError as exc:
        return ["RecursionError", str(exc)]
    return ["no error"]


def resolution():
    resolver = dr.DependencyResolver(object())
    resolver.client = Loopback(resolver)
    result = asyncio.run(resolver.resolve([dr.PackageSpec("pkg", "1.0")]))
    return [result.success, result.errors]


def everything():
    return {"module": outcome(lambda: dr.DependencyResolver(object())), "twin": outcome(Twin),
            "resolution": resolution()}


if small_stack:
    threading.stack_size(256 * 1024)
    found = []
    worker = threading.Thread(target=lambda: found.append(everything()))
    worker.start()
    worker.join()
    report(found[0])
else:
    report(everything())
"""


@pytest.mark.parametrize("small_stack", [False, True], ids=["main thread", "256 KiB thread"])
def test_a_resolver_that_awaits_itself_raises_recursion_error(small_stack):
    [found] = run_fresh(RECURSION_CHILD, small_stack=small_stack, timeout=120)
    assert found["module"] == found["twin"] == ["RecursionError", "maximum recursion depth exceeded"]
    success, errors = found["resolution"]
    assert not success
    assert errors == ["Failed to fetch dependencies for pkg==1.0: maximum recursion depth exceeded"]


# --- garbage collection -----------------------------------------------------


@types.coroutine
def pause():
    yield "paused"


class Silent:
    def debug(self, message):
        pass

    info = warning = error = debug


class SuspendingClient:
    """Each dependency query waits once; `closed` lists the queries that were
    closed before they answered."""

    def __init__(self, closed=None):
        self.closed = [] if closed is None else closed
        self.keep = None

    async def get_dependencies(self, name, version):
        try:
            await pause()
        except GeneratorExit:
            self.closed.append(name)
            raise
        return [{"name": f"{name}-dep", "version_spec": "==1.0"}]

    async def get_versions(self, name):
        return ["1.0"]

    def check_specifier_in_dist(self, name, version_spec, extras):
        return None


@pytest.fixture
def quiet(dr, monkeypatch):
    monkeypatch.setattr(dr, "logger", Silent())
    return dr


def test_a_suspended_resolution_shows_the_collector_what_it_holds(quiet):
    dr = quiet
    resolver = dr.DependencyResolver(object())
    resolver.client = SuspendingClient()
    specs = [dr.PackageSpec("a", "1.0"), dr.PackageSpec("b", "2.0")]
    coroutine = resolver.resolve(specs)
    coroutine.send(None)  # waits in the query for a
    del specs[:]  # the queue is now the only holder of b

    held = gc.get_referents(coroutine)
    # b waits in the queue, a is the entry being fetched
    assert sorted(obj.name for obj in held if type(obj).__name__ == "PackageSpec") == ["a", "b"]
    assert [type(obj).__name__ for obj in held].count("ResolutionResult") == 1
    assert sum(obj is coroutine.cr_await for obj in held) == 1  # the awaited query, held once
    resolved = [obj for obj in held if isinstance(obj, dict) and "a" in obj]
    assert len(resolved) == 1 and type(resolved[0]["a"]).__name__ == "ResolvedPackage"

    coroutine.send(None)  # a's dependency is queued; waits in the query for b
    queued = [obj.name for obj in gc.get_referents(coroutine) if type(obj).__name__ == "PackageSpec"]
    assert "a-dep" in queued
    coroutine.close()


def abandon(dr, holder, closed):
    """Start a resolution, let it suspend in its first query and drop it, with
    a reference cycle through `holder` left behind."""
    resolver = dr.DependencyResolver(object())
    client = resolver.client = SuspendingClient(closed)
    specs = [dr.PackageSpec(f"root{i}", "1.0") for i in range(3)]
    coroutine = resolver.resolve(specs)
    if holder == "client":
        client.keep = coroutine
    else:
        specs[0].owner = coroutine  # a record of the walk refers back to it
    coroutine.send(None)
    specs.clear()


@pytest.mark.parametrize("holder", ["client", "record"])
def test_abandoned_resolutions_in_cycles_are_collected_and_their_queries_closed(quiet, holder):
    closed = []
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(1000):
            abandon(quiet, holder, closed)
        gc.collect()
        retained = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert closed == ["root0"] * 1000
    assert retained < 1024 * 1024, f"{retained} bytes retained"


EXIT_CHILD = """
import os, types
from tarnwel_master.business_layer import dependency_resolver as dr


class Silent:
    def debug(self, message):
        pass

    info = warning = error = debug


dr.logger = Silent()


@types.coroutine
def pause():
    yield "paused"


class Client:
    async def get_dependencies(self, name, version, _write=os.write):
        try:
            await pause()
        finally:
            # at exit: through a bound function, as the modules may be gone
            _write(1, b'REPORT "closed"\\n')

    async def get_versions(self, name):
        return ["1.0"]

    def check_specifier_in_dist(self, *args):
        return None


resolver = dr.DependencyResolver(object())
resolver.client = Client()
pending = resolver.resolve([dr.PackageSpec("pkg", "1.0")])
pending.send(None)
if in_cycle:
    resolver.client.keep = pending
    del pending, resolver
"""


@pytest.mark.parametrize("in_cycle", [False, True], ids=["global", "in a cycle"])
def test_a_resolution_pending_at_exit_closes_its_query(in_cycle):
    assert run_fresh(EXIT_CHILD, in_cycle=in_cycle) == ["closed"]


# --- await ------------------------------------------------------------------


@types.coroutine
def generator_based():
    yield "from a generator-based coroutine"
    return ["2.0"]


def plain_generator():
    yield "plain"


class AwaitReturnsCoroutine:
    def __await__(self):
        return generator_based()


class AwaitReturnsList:
    def __await__(self):
        return []


async def suspended_native():
    await pause()
    return ["3.0"]


def already_awaited():
    coroutine = suspended_native()
    coroutine.send(None)
    return coroutine


def drive(coroutine):
    """Everything a driver sees: yielded values, then the end."""
    seen = []
    try:
        while True:
            seen.append(("yielded", coroutine.send(None)))
    except StopIteration as stop:
        seen.append(("returned", stop.value))
    except Exception as exc:
        seen.append((type(exc).__name__, str(exc)))
    return seen


@pytest.mark.parametrize("answer", [
    lambda: generator_based(),
    lambda: plain_generator(),
    lambda: 7,
    lambda: AwaitReturnsCoroutine(),
    lambda: AwaitReturnsList(),
    lambda: already_awaited(),
], ids=["generator-based coroutine", "plain generator", "int", "__await__ returns a coroutine",
        "__await__ returns a list", "native coroutine awaited elsewhere"])
def test_await_accepts_and_refuses_what_python_does(dr, answer):
    resolver = dr.DependencyResolver(object())
    resolver.client = VersionsClient(lambda name: answer())
    module = drive(resolver._get_all_versions("pkg"))
    reference = drive(reference_get_all_versions(VersionsClient(lambda name: answer()), "pkg"))
    gc.collect()
    assert module == reference


def test_a_module_coroutine_awaited_elsewhere_is_refused(dr):
    resolver = dr.DependencyResolver(object())
    resolver.client = VersionsClient(lambda name: pause())
    first = resolver._get_all_versions("pkg")
    first.send(None)
    resolver.client = VersionsClient(lambda name: first)
    assert drive(resolver._get_all_versions("pkg")) == [
        ("RuntimeError", "coroutine is being awaited already")]
    first.close()


@pytest.mark.parametrize("selection", [
    lambda: ("1.0", False, "extra"),
    lambda: ["1.0"],
    lambda: (),
    lambda: iter(["1.0", False, None]),
    lambda: {"a": 1, "b": 2, "c": 3},
    lambda: 5,
    lambda: None,
], ids=["three", "one", "none", "iterator of three", "dict of three", "int", "None"])
def test_a_selection_that_is_not_a_pair_fails_as_unpacking_does(dr, selection):
    class Resolver(dr.DependencyResolver):
        async def _resolve_best_version(self, *args):
            return selection()

    class Client:
        async def get_dependencies(self, name, version):
            return [{"name": "dep", "version_spec": "==1.0"}]

    resolver = Resolver(object())
    resolver.client = Client()
    with pytest.raises((ValueError, TypeError)) as raised:
        run_now(resolver.get_package_dependencies("pkg", "1.0"))
    with pytest.raises(type(raised.value)) as expected:
        first, second = selection()
    assert str(raised.value) == str(expected.value)


# --- throw, as into a Python coroutine --------------------------------------


class ThrowRecorder:
    """An awaitable iterator whose throw records its arguments and raises the exception given."""

    def __init__(self, calls):
        self.calls = calls

    def __iter__(self):
        return self

    def __next__(self):
        return "waiting"

    def throw(self, *args):
        self.calls.append(tuple(a if isinstance(a, type) else repr(a) for a in args))
        raise args[0](*args[1:2]) if isinstance(args[0], type) else args[0]


class NoThrow:
    def __iter__(self):
        return self

    def __next__(self):
        return "waiting"


class Awaitable:
    def __init__(self, it):
        self.it = it

    def __await__(self):
        return self.it


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("throw_args, iterator", [
    ((StopIteration(["from the throw"]),), "no throw"),
    ((StopIteration,), "no throw"),
    ((KeyError, "k"), "recording"),
    ((KeyError, KeyError("k"), None), "recording"),
    ((KeyError("k"),), "recording"),
], ids=["StopIteration ends the await", "StopIteration class", "type and value", "type, instance, None",
        "instance"])
def test_throw_reaches_the_awaited_iterator_as_from_python(dr, throw_args, iterator):
    outcomes = []
    for make in ("module", "reference"):
        calls = []
        it = NoThrow() if iterator == "no throw" else ThrowRecorder(calls)
        client = VersionsClient(lambda name: Awaitable(it))
        if make == "module":
            resolver = dr.DependencyResolver(object())
            resolver.client = client
            coroutine = resolver._get_all_versions("pkg")
        else:
            coroutine = reference_get_all_versions(client, "pkg")
        coroutine.send(None)
        try:
            coroutine.throw(*throw_args)
            result = ("yielded",)
        except StopIteration as stop:
            result = ("returned", stop.value)
        except BaseException as exc:
            result = (type(exc).__name__, str(exc))
        outcomes.append((result, calls))
    assert outcomes[0] == outcomes[1]
