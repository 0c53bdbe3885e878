"""Stopping a resolution at each point where it suspends: task cancellation, an
exception thrown in, and close().  The walk suspends only while the index client's
awaitables do; each test below stops it at one of those points, compares what
happened with the model driven the same way, and checks that nothing was left
behind and that the same resolver still resolves correctly afterwards."""

import asyncio
import gc
import sys
import weakref

import pytest

from fakes import FakePackageCache, RecordingLogger, Settings
from reference import twin
from reference.checked import walk_model
from support import outcome


class Step:
    """Suspends its awaiter exactly once, handing ``label`` to whoever drives the coroutine."""

    def __init__(self, label, journal):
        self.label = label
        self.journal = journal

    def __await__(self):
        try:
            yield self.label
        except GeneratorExit:
            self.journal.closed.append(self.label)
            raise
        except BaseException as thrown:
            self.journal.thrown.append((self.label, type(thrown).__name__))
            raise


class SteppingClient:
    """An index client that suspends once in every awaited query.

    With ``futures`` it waits for an asyncio future that the test completes or
    cancels (for a real event loop); otherwise it yields a bare label (for driving
    the coroutine by hand)."""

    def __init__(self, futures=False):
        self.futures = futures
        self.calls = []
        self.closed = []
        self.thrown = []
        self.pending = []
        self.awaitables = []

    async def _suspend(self, label):
        if self.futures:
            waiting = asyncio.get_running_loop().create_future()
            self.pending.append(waiting)
        else:
            waiting = Step(label, self)
        self.awaitables.append(weakref.ref(waiting))
        await waiting

    async def get_dependencies(self, name, version):
        self.calls.append(("get_dependencies", name, version))
        await self._suspend(("get_dependencies", name))
        answer = DEPENDENCIES.get(name)
        if isinstance(answer, Exception):
            raise type(answer)(*answer.args)
        return answer

    async def get_versions(self, name):
        self.calls.append(("get_versions", name))
        await self._suspend(("get_versions", name))
        return VERSIONS.get(name, ["1.0"])

    def check_specifier_in_dist(self, name, version_spec, extras):
        self.calls.append(("check_specifier_in_dist", name, version_spec, extras))
        return INSTALLED.get(name)


def rec(name, version_spec, **other):
    return {"name": name, "version_spec": version_spec, **other}


# One graph that passes every kind of await: a range, a blank specifier (latest
# version), an invalid specifier (latest version awaited inside its handler), an
# installed package and a from-dist root (no await), an extra condition, a cycle,
# conflicts, a failing fetch and a cached package.
DEPENDENCIES = {
    "A": [rec("C", ">=1.0"), rec("E", ""), rec("F", "=>1.0"), rec("G", "==1.0"),
          rec("S", "==1.0", markers="extra == 'socks'"), rec("T", "==1.0", markers="extra == 'tls'")],
    "B": RuntimeError("index down"),
    "C": [rec("A", "==1.0"), rec("E", "==1.0")],
    "E": [rec("h_pkg", "<2")],
    "F": None,
}
VERSIONS = {"C": ["1.0", "2.0", "2.1b1"], "E": ["2.0", "1.0"], "F": ["0.9"], "h_pkg": ["1.5", "2.0"]}
INSTALLED = {"G": "1.0.4"}
CACHED = {("C", "2.0", ""): "/cache/C-2.0.whl"}


# A twice in two spellings, B at two versions (a conflict), D satisfied from the current dist.
ROOTS = [("A", "1.0", ["socks"], False), ("B", "2.0", [], False), ("a", "1.0", [], False),
         ("B", "3.0", [], False), ("D", "1.0", [], True)]


def root_specs(dr, spec_class=None):
    spec_class = spec_class or dr.PackageSpec
    return [spec_class(name, version, list(extras), from_dist) for name, version, extras, from_dist in ROOTS]


def drive(coroutine, sends):
    """Start the coroutine and resume it until it has suspended ``sends`` times;
    returns the labels it handed out."""
    return [coroutine.send(None) for _ in range(sends)]


def run_out(coroutine):
    """Resume a started coroutine until it finishes; returns (value or exception, labels)."""
    labels = []
    try:
        while True:
            labels.append(coroutine.send(None))
    except StopIteration as finished:
        return finished.value, labels
    except Exception as raised:
        return raised, labels


class Side:
    """One resolver (module or model) with its own client, cache and log."""

    def __init__(self, resolve, client, cache, log):
        self.resolve, self.client, self.cache, self.log = resolve, client, cache, log


@pytest.fixture
def make_side(dr, monkeypatch):
    module_log = RecordingLogger()
    monkeypatch.setattr(dr, "logger", module_log)

    def make(kind, futures=False):
        client = SteppingClient(futures)
        cache = FakePackageCache(CACHED, calls=client.calls)
        if kind == "model":
            log = RecordingLogger()
            return Side(walk_model(client, cache, log).resolve, client, cache, log)
        resolver = dr.DependencyResolver(Settings(), cache)
        resolver.client = client
        return Side(resolver.resolve, client, cache, module_log)
    return make


def full_run(side, specs):
    produced, labels = run_out(side.resolve(specs))
    return outcome(produced), labels


def model_labels():
    """The suspension points of the whole walk, as the model meets them."""
    client = SteppingClient()
    specs = root_specs(None, twin.PackageSpec)
    _, labels = run_out(walk_model(client, FakePackageCache(CACHED), RecordingLogger()).resolve(specs))
    return labels


SUSPENSIONS = model_labels()
AT_EACH_POINT = pytest.mark.parametrize("point", range(1, len(SUSPENSIONS) + 1),
                                        ids=[f"{n}-{label[0]}-{label[1]}" for n, label in
                                             enumerate(SUSPENSIONS, 1)])


def awaited_by_async_def(coroutine):
    """The coroutine as Python code reaches it: through an ``await`` in another coroutine."""
    async def caller():
        return await coroutine
    return caller()


# Driven directly, and from inside an ``async def`` (the interpreter then forwards
# send, throw and close to it).
DRIVERS = pytest.mark.parametrize("wrap", [lambda coroutine: coroutine, awaited_by_async_def],
                                  ids=["direct", "awaited"])


def live_records(dr):
    """How many records of each class are alive."""
    gc.collect()
    kinds = (dr.PackageSpec, dr.ResolvedPackage, dr.ResolutionResult)
    counts = dict.fromkeys(kinds, 0)
    for obj in gc.get_objects():
        if type(obj) in counts:
            counts[type(obj)] += 1
    return counts


def error_lines(log):
    return [message for level, message in log.lines() if level == "error"]


def test_suspends_exactly_where_the_model_does(dr, make_side):
    module, model = make_side("module"), make_side("model")
    specs = root_specs(dr)

    assert full_run(module, specs) == full_run(model, specs)
    assert module.client.calls == model.client.calls
    assert module.log.lines() == model.log.lines()
    assert len(SUSPENSIONS) >= 10


@DRIVERS
@AT_EACH_POINT
@pytest.mark.parametrize("stop", [asyncio.CancelledError, KeyboardInterrupt, SystemExit])
def test_non_exception_thrown_in_leaves_resolve(dr, make_side, point, stop, wrap):
    specs = root_specs(dr)
    before = live_records(dr)
    module, model = make_side("module"), make_side("model")
    sides = []
    for side in (module, model):
        coroutine = wrap(side.resolve(specs))
        drive(coroutine, point)
        with pytest.raises(stop):
            coroutine.throw(stop())
        with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
            coroutine.send(None)
        sides.append((side.client.thrown, side.client.calls, side.log.lines()))
        del coroutine

    assert sides[0] == sides[1]
    assert module.client.thrown == [(SUSPENSIONS[point - 1], stop.__name__)]
    # The only error lines are those of the failing fetch, if the walk got that far.
    assert set(error_lines(module.log)) <= {"Failed to fetch dependencies for B==2.0: index down"}
    gc.collect()
    assert [ref() for ref in module.client.awaitables] == [None] * len(module.client.awaitables)
    assert live_records(dr) == before

    module.log.records.clear()
    assert full_run(module, specs) == full_run(make_side("model"), specs)


@DRIVERS
@AT_EACH_POINT
def test_close_at_each_point(dr, make_side, point, wrap):
    specs = root_specs(dr)
    before = live_records(dr)
    module, model = make_side("module"), make_side("model")
    for side in (module, model):
        coroutine = wrap(side.resolve(specs))
        drive(coroutine, point)
        assert coroutine.close() is None
        with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
            coroutine.send(None)
        del coroutine

    assert module.client.closed == model.client.closed == [SUSPENSIONS[point - 1]]
    assert module.client.calls == model.client.calls
    assert module.log.lines() == model.log.lines()
    gc.collect()
    assert [ref() for ref in module.client.awaitables] == [None] * len(module.client.awaitables)
    assert live_records(dr) == before

    module.log.records.clear()
    assert full_run(module, specs) == full_run(make_side("model"), specs)


class Thrown(Exception):
    pass


@DRIVERS
@AT_EACH_POINT
def test_exception_thrown_in_is_recorded_for_the_package_being_fetched(dr, make_side, point, wrap):
    specs = root_specs(dr)
    module, model = make_side("module"), make_side("model")
    finished = []
    for side in (module, model):
        coroutine = wrap(side.resolve(specs))
        labels = drive(coroutine, point)
        thrown = Thrown(f"thrown at {labels[-1]}")
        try:
            labels.append(coroutine.throw(thrown))
        except StopIteration as stop:
            produced, rest = stop.value, []
        else:
            produced, rest = run_out(coroutine)
        # An exception thrown inside the handler of an invalid specifier carries that error as context.
        context = type(thrown.__context__).__name__ if thrown.__context__ else None
        finished.append(((outcome(produced), labels + rest, side.client.thrown, side.client.calls,
                          side.log.lines()), context))

    (module_run, module_context), (model_run, model_context) = finished
    assert module_run == model_run
    assert module_context == model_context
    module_outcome = module_run[0]
    assert module_outcome[0] == "result"
    assert any(error.endswith(f": thrown at {SUSPENSIONS[point - 1]}") for error in module_outcome[1]["errors"])
    assert not module_outcome[1]["success"]


@AT_EACH_POINT
def test_task_cancelled_at_each_point(dr, make_side, point):
    specs = root_specs(dr)
    before = live_records(dr)
    module = make_side("module", futures=True)

    async def cancel_at_point():
        task = asyncio.create_task(module.resolve(specs))
        for reached in range(1, point + 1):
            while not module.client.pending and not task.done():
                await asyncio.sleep(0)
            waiting = module.client.pending.pop(0)
            if reached == point:
                task.cancel()
            else:
                waiting.set_result(None)
        with pytest.raises(asyncio.CancelledError):
            await task
        return waiting

    waited_on = asyncio.run(cancel_at_point())

    assert waited_on.cancelled()
    assert len(module.client.awaitables) == point
    assert set(error_lines(module.log)) <= {"Failed to fetch dependencies for B==2.0: index down"}
    del waited_on
    gc.collect()
    assert [ref() for ref in module.client.awaitables] == [None] * point
    assert live_records(dr) == before

    module.log.records.clear()
    module.client.futures = False
    assert full_run(module, specs) == full_run(make_side("model"), specs)


def cancel(coroutine):
    with pytest.raises(asyncio.CancelledError):
        coroutine.throw(asyncio.CancelledError())


def throw_and_finish(coroutine):
    try:
        coroutine.throw(Thrown("x"))
    except StopIteration:
        return
    run_out(coroutine)


def test_repeated_stops_allocate_nothing_lasting(dr, make_side):
    specs = root_specs(dr)

    def one_round():
        for point in range(1, len(SUSPENSIONS) + 1):
            for stop in (cancel, throw_and_finish, lambda coroutine: coroutine.close()):
                side = make_side("module")
                coroutine = side.resolve(specs)
                drive(coroutine, point)
                stop(coroutine)
                side.log.records.clear()
        gc.collect()
        return sys.getallocatedblocks()

    blocks = [one_round() for _ in range(8)]
    # The first rounds warm caches; after that the count must not keep climbing.
    print(f"\nallocated blocks after each round of {3 * len(SUSPENSIONS)} stopped resolutions: {blocks}")
    assert blocks[-1] - blocks[3] < 64, blocks
