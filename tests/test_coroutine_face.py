"""What tools see of a coroutine of the module, next to the same method of
the plain-Python twin (reference/twin.py, `async def` methods): the iterator
__await__ returns, the coroutine not being an iterator itself, delegation by
`yield from coroutine.__await__()`, the cr_* attributes and the frame that
inspect and asyncio read, at each point of the coroutine's life."""

import asyncio
import gc
import inspect
import io
import sys
import types

import pytest

from frame_support import Scripted, VersionsClient
from hostile import load_twin
from support import SilentLogger


@pytest.fixture
def both(dr, monkeypatch):
    """run(scenario) -> (twin's outcome, compiled module's outcome);
    scenario(module) gets each module with a silent logger."""
    twin = load_twin()

    def run(scenario):
        outcomes = []
        for module in (twin, dr):
            monkeypatch.setattr(module, "logger", SilentLogger())
            outcomes.append(scenario(module))
        return tuple(outcomes)

    return run


def versions_coroutine(module, answer):
    resolver = module.DependencyResolver(None)
    resolver.client = VersionsClient(answer)
    return resolver, resolver._get_all_versions("pkg")


def suspending_once(value=("1.0",)):
    """get_versions answer: yields "waiting" once, then returns a list; what
    is thrown in at the yield comes back out."""
    def steps():
        yield "waiting"
        return list(value)
    return lambda name: Scripted(steps)


def outcome(call):
    try:
        return ["yielded", call()]
    except StopIteration as stop:
        return ["returned", stop.value]
    except BaseException as exc:  # noqa: B036 - GeneratorExit is an outcome too
        return ["raised", type(exc).__name__]


def test_await_returns_an_iterator_over_the_coroutine(both):
    def scenario(module):
        _, coroutine = versions_coroutine(module, suspending_once())
        wrapper = coroutine.__await__()
        face = [wrapper is not coroutine, iter(wrapper) is wrapper, type(wrapper).__name__,
                [callable(getattr(wrapper, name, None)) for name in ("__next__", "send", "throw", "close")]]
        steps = [outcome(lambda: next(wrapper)), outcome(lambda: wrapper.send(None)),
                 outcome(lambda: next(wrapper))]
        return face, steps

    twin, compiled = both(scenario)
    assert twin[0] == [True, True, "coroutine_wrapper", [True] * 4]
    assert twin[1] == [["yielded", "waiting"], ["returned", ["1.0"]], ["raised", "RuntimeError"]]
    assert compiled == twin


def test_coroutine_itself_is_not_an_iterator(both):
    def scenario(module):
        _, coroutine = versions_coroutine(module, suspending_once())
        found = [hasattr(coroutine, "__next__"), outcome(lambda: next(coroutine))]
        coroutine.close()
        return found

    twin, compiled = both(scenario)
    assert twin == [False, ["raised", "TypeError"]]
    assert compiled == twin


class Delegating:
    """An awaitable of host code that hands its await on to a coroutine."""

    def __init__(self, coroutine):
        self.coroutine = coroutine

    def __await__(self):
        return (yield from self.coroutine.__await__())


@pytest.mark.parametrize("second", [
    ("send", None), ("throw", ValueError("thrown")), ("close", None),
], ids=["send", "throw", "close"])
def test_delegation_by_yield_from_await(both, second):
    method, argument = second

    def scenario(module):
        _, coroutine = versions_coroutine(module, suspending_once())
        driver = Delegating(coroutine).__await__()
        first = outcome(lambda: driver.send(None))
        call = getattr(driver, method)
        then = outcome(lambda: call(argument) if method != "close" else call())
        return [first, then, inspect.getcoroutinestate(coroutine)]

    twin, compiled = both(scenario)
    assert twin[0] == ["yielded", "waiting"]
    assert compiled == twin


def test_delegation_inside_an_event_loop(both):
    async def sleepy(name):
        await asyncio.sleep(0)
        return ["2.0"]

    def scenario(module):
        async def main():
            _, coroutine = versions_coroutine(module, sleepy)
            return await Delegating(coroutine)
        return asyncio.run(main())

    twin, compiled = both(scenario)
    assert twin == ["2.0"]
    assert compiled == twin


def face(coroutine, resolver):
    """Everything a tool reads of the coroutine, as comparable data."""
    frame = coroutine.cr_frame
    code = coroutine.cr_code
    params = code.co_varnames[:code.co_argcount]
    local_values = inspect.getcoroutinelocals(coroutine)
    return {
        "state": inspect.getcoroutinestate(coroutine),
        "cr_running": coroutine.cr_running,
        "cr_suspended": coroutine.cr_suspended,
        "cr_await": type(coroutine.cr_await).__name__,
        "cr_code": code.co_qualname,
        "frame": None if frame is None else [frame.f_code.co_qualname, frame.f_code is code,
                                             frame is coroutine.cr_frame, type(frame) is types.FrameType],
        "arguments": {name: (local_values[name] is resolver if name == "self" else local_values[name])
                      for name in params if name in local_values},
    }


@pytest.mark.parametrize("point", ["created", "suspended", "running", "finished", "failed", "closed-early"])
def test_attributes_at_each_point_of_life(both, point):
    def scenario(module):
        seen = {}
        resolver = module.DependencyResolver(None)

        def answer(name):
            if point == "running":
                seen["face"] = face(coroutine, resolver)
            if point == "failed":
                raise LookupError("index down")
            return suspending_once()(name)

        resolver.client = VersionsClient(answer)
        coroutine = resolver._get_all_versions("pkg")
        if point == "closed-early":
            coroutine.close()
        if point in ("suspended", "finished", "running", "failed"):
            outcome(lambda: coroutine.send(None))
        if point == "finished":
            outcome(lambda: coroutine.send(None))
        here = seen.get("face") or face(coroutine, resolver)
        coroutine.close()
        return here

    twin, compiled = both(scenario)
    assert compiled == twin


def test_frame_is_made_when_asked_for_and_let_go_at_the_end(dr):
    argument = "".join(["pkg", "-not-interned"])
    resolver = dr.DependencyResolver(None)
    resolver.client = VersionsClient(suspending_once())
    coroutine = resolver._get_all_versions(argument)

    def frames_held():
        return [o for o in gc.get_referents(coroutine) if isinstance(o, types.FrameType)]

    coroutine.send(None)
    held = sys.getrefcount(argument)
    assert frames_held() == []  # nobody asked: none was made
    frame = coroutine.cr_frame
    assert frames_held() == [frame] and frame.f_locals["package_name"] is argument
    assert coroutine.cr_frame is frame
    del frame
    with pytest.raises(StopIteration):
        coroutine.send(None)
    assert coroutine.cr_frame is None and frames_held() == []
    assert sys.getrefcount(argument) == held  # the frame's reference went with it


def test_cr_await_is_the_iterator_awaited(both):
    def scenario(module):
        made = []

        def steps():
            yield "waiting"
            return ["1.0"]

        def answer(name):
            made.append(steps())
            return Scripted(lambda: made[-1])

        _, coroutine = versions_coroutine(module, answer)
        before = coroutine.cr_await
        coroutine.send(None)
        during = coroutine.cr_await is made[0]
        outcome(lambda: coroutine.send(None))
        return [before, during, coroutine.cr_await]

    twin, compiled = both(scenario)
    assert twin == [None, True, None]
    assert compiled == twin


def test_asyncio_task_stack_names_the_method(both):
    def scenario(module):
        async def main():
            release = asyncio.Event()

            async def waiting(name):
                await release.wait()
                return ["1.0"]

            _, coroutine = versions_coroutine(module, waiting)
            task = asyncio.ensure_future(coroutine)
            await asyncio.sleep(0)
            stack = [frame.f_code.co_qualname for frame in task.get_stack()]
            printed = io.StringIO()
            task.print_stack(file=printed)
            release.set()
            await task
            names = [line.rsplit(" in ", 1)[1] for line in printed.getvalue().splitlines()
                     if line.startswith("  File ")]
            return [stack, names, task.get_stack()]
        return asyncio.run(main())

    twin, compiled = both(scenario)
    assert twin == [["DependencyResolver._get_all_versions"], ["_get_all_versions"], []]
    assert compiled == twin
