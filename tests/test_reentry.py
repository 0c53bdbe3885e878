"""Python code that runs while a coroutine of the module is being sent to,
thrown into or closed, and that re-enters the same coroutine; and a client
that makes the resolver await itself without end.

Each scenario runs in a child process, first against a plain-Python reference
(the twin, or an `async def` doing the same awaits), whose outcome is the
expectation, then against the compiled module: a crash shows as a failed
child, not as a lost test run."""

import pytest

from frame_support import run_program
from hostile import REENTRY_ACTIONS, REENTRY_ENTRIES, REENTRY_FAULTS


def twin_and_compiled(scenario, *args):
    """Runs hostile.<scenario>(module, *args) against the twin, then the
    compiled module, in one child; returns the two outcomes."""
    twin, compiled = run_program("hostile_scenario", scenario=scenario, args=args)
    return twin, compiled


@pytest.mark.parametrize("entry", REENTRY_ENTRIES, ids=["awaiting-it", "awaiting-through-a-method"])
@pytest.mark.parametrize("action", REENTRY_ACTIONS)
@pytest.mark.parametrize("fault", REENTRY_FAULTS)
def test_reentry_during_send_throw_close(fault, action, entry):
    twin, compiled = twin_and_compiled("reentry", fault, action, entry)
    assert compiled == twin


@pytest.mark.parametrize("small_stack", [False, True], ids=["main-thread", "256k-stack-thread"])
@pytest.mark.parametrize("entry", ["versions", "resolve"])
def test_self_awaiting_client_raises_recursion_error(entry, small_stack):
    twin, compiled = twin_and_compiled("self_awaiting", entry, small_stack)
    # The scenario itself is sound: plain Python stops it with RecursionError.
    if entry == "versions":
        assert twin == ["raised", "RecursionError"]
    else:
        assert twin == ["returned", False, ["Failed to fetch dependencies for A==1.0"], [True]]
    assert compiled == twin


# --- re-entry from the points where a coroutine works for its inner iterator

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
    reports = run_program("reentry_against_async_def", scenario=scenario, nested=nested)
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
    reports = run_program("reentry_against_async_def", scenario="closed by the collector")
    refused = [["ValueError", "coroutine already executing"]]
    assert reports == [{"twin": refused, "module": refused}]


@pytest.mark.parametrize("small_stack", [False, True], ids=["main thread", "256 KiB thread"])
def test_a_resolver_that_awaits_itself_raises_recursion_error(small_stack):
    """Under asyncio, with the exact message of plain Python's RecursionError."""
    [found] = run_program("awaits_itself", small_stack=small_stack, timeout=120)
    assert found["module"] == found["twin"] == ["RecursionError", "maximum recursion depth exceeded"]
    success, errors = found["resolution"]
    assert not success
    assert errors == ["Failed to fetch dependencies for pkg==1.0: maximum recursion depth exceeded"]


@pytest.mark.parametrize("ending", ["return", "error"])
def test_coroutine_looks_finished_while_its_locals_are_released(ending):
    twin, compiled = twin_and_compiled("poked_while_releasing", ending)
    assert twin["poked"] and twin["poked"][0][:2] == ["raised", "RuntimeError"]  # the finalizer did poke it
    assert compiled == twin
