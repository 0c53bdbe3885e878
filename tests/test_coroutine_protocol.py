"""The coroutine objects of the awaitable methods, driven through
``_get_all_versions`` with an index client whose ``get_versions`` hands back an
awaitable that the test controls. Where CPython's own coroutines define the
behaviour, an ``async def`` doing the same await is the reference."""

import asyncio
import gc
import inspect
import sys
import types
import warnings

import pytest

from frame_support import Scripted, VersionsClient, reference_get_all_versions
from support import ListSub, make_resolver


@pytest.fixture
def build(dr):
    """build(answer) -> (resolver, client); answer(name) is what get_versions returns."""
    def make(answer):
        resolver = make_resolver(dr, VersionsClient(answer))
        return resolver, resolver.client
    return make


def scripted(steps):
    return lambda name: Scripted(steps)


def returning(value):
    async def get_versions(name):
        return value
    return get_versions


def module_coroutine(build, answer):
    resolver, _ = build(answer)
    return resolver._get_all_versions("pkg")


def reference_coroutine(answer):
    return reference_get_all_versions(VersionsClient(answer), "pkg")


def awaited_by_async_def(coroutine):
    async def caller():
        return await coroutine
    return caller()


DRIVERS = pytest.mark.parametrize("drive", [lambda c: c, awaited_by_async_def], ids=["direct", "awaited"])


def finish(coroutine, value=None):
    with pytest.raises(StopIteration) as stop:
        coroutine.send(value)
    return stop.value.value


def test_call_makes_a_lazy_coroutine(build):
    resolver, client = build(returning(["1.0"]))
    coroutine = resolver._get_all_versions("pkg")
    assert asyncio.iscoroutine(coroutine) and inspect.isawaitable(coroutine)
    assert inspect.iscoroutine(coroutine) and isinstance(coroutine, types.CoroutineType)
    assert coroutine.__name__ == "_get_all_versions"
    assert coroutine.__qualname__ == "DependencyResolver._get_all_versions"
    assert client.calls == []  # nothing of the body has run
    assert finish(coroutine) == ["1.0"]
    assert client.calls == [(("pkg",), {})]


def test_client_is_read_when_the_body_starts(build):
    resolver, first = build(returning(["1.0"]))
    coroutine = resolver._get_all_versions("pkg")
    replacement = VersionsClient(returning(["2.0"]))
    resolver.client = replacement
    assert finish(coroutine) == ["2.0"]
    assert first.calls == [] and replacement.calls == [(("pkg",), {})]


@DRIVERS
def test_values_pass_through_in_both_directions(build, drive):
    received = []
    versions = ["1.0", "2.0"]

    def steps():
        received.append((yield "first"))
        received.append((yield "second"))
        return versions

    coroutine = drive(module_coroutine(build, scripted(steps)))
    assert coroutine.send(None) == "first"
    assert coroutine.send("a") == "second"
    assert finish(coroutine, "b") is versions
    assert received == ["a", "b"]


def test_exhausted_coroutine_cannot_be_reused(build):
    coroutine = module_coroutine(build, returning([]))
    finish(coroutine)
    reference = reference_coroutine(returning([]))
    finish(reference)
    for target in (coroutine, reference):
        with pytest.raises(RuntimeError, match="^cannot reuse already awaited coroutine$"):
            target.send(None)


def test_first_send_must_be_none(build):
    coroutine = module_coroutine(build, returning([]))
    reference = reference_coroutine(returning([]))
    for target in (coroutine, reference):
        with pytest.raises(TypeError, match="^can't send non-None value to a just-started coroutine$"):
            target.send("x")
        target.close()


@DRIVERS
def test_throw_reaches_the_inner_awaitable(build, drive):
    caught = []

    def steps():
        try:
            yield "waiting"
        except ValueError as exc:
            caught.append(exc)
        return ["recovered"]

    coroutine = drive(module_coroutine(build, scripted(steps)))
    coroutine.send(None)
    error = ValueError("thrown")
    with pytest.raises(StopIteration) as stop:
        coroutine.throw(error)
    assert stop.value.value == ["recovered"]
    assert caught == [error]


@DRIVERS
def test_throw_not_handled_inside_comes_back_unchanged(build, drive):
    def steps():
        yield "waiting"
        return []

    coroutine = drive(module_coroutine(build, scripted(steps)))
    coroutine.send(None)
    error = ValueError("thrown")
    with pytest.raises(ValueError) as raised:
        coroutine.throw(error)
    assert raised.value is error


@DRIVERS
def test_close_of_suspended_coroutine_closes_inner_awaitable(build, drive):
    events = []

    def steps():
        try:
            yield "waiting"
        except GeneratorExit:
            events.append("closed")
            raise
        return []

    module = module_coroutine(build, scripted(steps))
    coroutine = drive(module)
    coroutine.send(None)
    assert coroutine.close() is None
    assert events == ["closed"]
    with pytest.raises(RuntimeError, match="^cannot reuse already awaited coroutine$"):
        module.send(None)


def test_reentry_from_the_inner_awaitable_is_refused(build):
    def reentering(outer, seen):
        def steps():
            try:
                outer[0].send(None)
            except ValueError as exc:
                seen.append(str(exc))
            return []
            yield  # a generator, never reaches this
        return steps

    results = []
    for make in (lambda answer: module_coroutine(build, answer), reference_coroutine):
        outer, seen = [None], []
        outer[0] = make(scripted(reentering(outer, seen)))
        assert finish(outer[0]) == []
        results.append(seen)
    assert results == [["coroutine already executing"]] * 2


def _warnings_while(action):
    gc.collect()  # leftovers of earlier tests must not warn in here
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        action()
        gc.collect()
    return [(w.category, str(w.message)) for w in seen]


def test_discarded_unstarted_coroutine_warns(build):
    def discard():
        module_coroutine(build, returning([]))

    assert _warnings_while(discard) == [
        (RuntimeWarning, "coroutine 'DependencyResolver._get_all_versions' was never awaited"),
    ]


def test_discarded_started_coroutine_is_closed_without_warning(build):
    events = []

    def steps():
        try:
            yield "waiting"
        finally:
            events.append("inner finished")
        return []

    def start_and_discard():
        module_coroutine(build, scripted(steps)).send(None)

    def run_and_discard():
        finish(module_coroutine(build, returning([])))

    assert _warnings_while(start_and_discard) == []
    assert events == ["inner finished"]
    assert _warnings_while(run_and_discard) == []


# --- under asyncio ---------------------------------------------------------

def _sleeping_client(versions):
    async def get_versions(name):
        await asyncio.sleep(0)
        return versions
    return get_versions


@pytest.mark.parametrize("schedule", ["task", "await"])
def test_event_loop_runs_it_to_the_client_list(build, schedule):
    versions = ["3.0", "2.0"]
    resolver, _ = build(_sleeping_client(versions))

    async def main():
        coroutine = resolver._get_all_versions("pkg")
        if schedule == "task":
            return await asyncio.create_task(coroutine)
        return await coroutine

    assert asyncio.run(main()) is versions


def test_cancelling_the_task_cancels_the_client(build):
    events = []

    async def get_versions(name):
        events.append("entered")
        try:
            await asyncio.Event().wait()
        except asyncio.CancelledError:
            events.append("client cancelled")
            raise

    resolver, _ = build(get_versions)

    async def main():
        task = asyncio.create_task(resolver._get_all_versions("pkg"))
        while not events:
            await asyncio.sleep(0)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        return task.cancelled()

    assert asyncio.run(main()) is True
    assert events == ["entered", "client cancelled"]


LONG_NAME_TYPE = type("V" * 250, (), {})


@pytest.mark.parametrize("value, message", [
    (["1.0", "0.9"], None),
    ([], None),
    (None, None),
    ((), "Expected list, got tuple"),
    (ListSub(["1.0"]), "Expected list, got ListSub"),
    ({"1.0": None}, "Expected list, got dict"),
    ("1.0", "Expected list, got str"),
    (LONG_NAME_TYPE(), "Expected list, got " + "V" * 200),
])
def test_result_type_check(build, value, message):
    resolver, _ = build(returning(value))
    coroutine = resolver._get_all_versions("pkg")
    if message is None:
        assert asyncio.run(coroutine) is value
    else:
        with pytest.raises(TypeError) as raised:
            asyncio.run(coroutine)
        assert str(raised.value) == message


class Halt(BaseException):
    pass


@pytest.mark.parametrize("how", ["inside the await", "by the call", "not an Exception"])
def test_client_exception_propagates_unchanged(build, how):
    error = Halt("stop") if how == "not an Exception" else LookupError("no index")

    async def failing_await(name):
        raise error

    def failing_call(name):
        raise error

    resolver, _ = build(failing_call if how == "by the call" else failing_await)
    coroutine = resolver._get_all_versions("pkg")
    with pytest.raises(type(error)) as raised:
        coroutine.send(None)
    assert raised.value is error


def test_client_sees_the_callers_handled_exception(build):
    seen = []

    async def get_versions(name):
        seen.append((name, sys.exc_info()[1]))
        await asyncio.sleep(0)
        seen.append((name, sys.exc_info()[1]))
        return []

    resolver, _ = build(get_versions)

    async def main():
        await resolver._get_all_versions("plain")
        try:
            raise KeyError("caller")
        except KeyError as exc:
            handled = exc
            await resolver._get_all_versions("handling")
            still = sys.exc_info()[1]
        return handled, still, sys.exc_info()[1]

    handled, still, after = asyncio.run(main())
    assert seen == [("plain", None), ("plain", None), ("handling", handled), ("handling", handled)]
    assert still is handled and after is None


def test_handled_exception_follows_the_driver(build):
    seen = []

    def steps():
        seen.append(sys.exc_info()[1])
        yield "waiting"
        seen.append(sys.exc_info()[1])
        return []

    coroutine = module_coroutine(build, scripted(steps))
    try:
        raise KeyError("driver")
    except KeyError as exc:
        handled = exc
        coroutine.send(None)
        assert sys.exc_info()[1] is handled
    finish(coroutine)
    assert sys.exc_info()[1] is None
    assert seen == [handled, None]


@pytest.mark.parametrize("handling", [True, False])
def test_context_of_client_exception_is_callers_handled_exception(build, handling):
    async def get_versions(name):
        raise ValueError("client")

    def caller(make):
        async def main():
            outer = None
            try:
                if handling:
                    try:
                        raise KeyError("caller")
                    except KeyError as exc:
                        outer = exc
                        await make()
                else:
                    await make()
            except ValueError as exc:
                return outer, exc
        return asyncio.run(main())

    resolver, _ = build(get_versions)
    outer, error = caller(lambda: resolver._get_all_versions("pkg"))
    assert error.__context__ is outer
    ref_outer, ref_error = caller(lambda: reference_get_all_versions(VersionsClient(get_versions), "pkg"))
    assert (ref_error.__context__ is ref_outer) and (ref_outer is None) is (not handling)


# --- throw passed on to an awaited iterator, as from a Python coroutine ------

class ThrowRecorder:
    """An awaited iterator whose throw records its arguments and raises the exception given."""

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
    """An awaited iterator without a throw of its own."""

    def __iter__(self):
        return self

    def __next__(self):
        return "waiting"


class HandsOver:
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
def test_throw_reaches_the_awaited_iterator_as_from_python(build, throw_args, iterator):
    outcomes = []
    for make in (lambda answer: module_coroutine(build, answer), reference_coroutine):
        calls = []
        it = NoThrow() if iterator == "no throw" else ThrowRecorder(calls)
        coroutine = make(lambda name: HandsOver(it))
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
