"""Python code that runs while a coroutine of the module is being sent to,
thrown into or closed, and that re-enters the same coroutine; and a client
that makes the resolver await itself without end.

Each scenario runs in a child process, first against the plain-Python twin,
whose outcome is the expectation, then against the compiled module: a crash
shows as a failed child, not as a lost test run."""

import pytest

from frame_support import run_fresh
from hostile import BENCHMARKS, REENTRY_ACTIONS, REENTRY_ENTRIES, REENTRY_FAULTS, TESTS


def twin_and_compiled(call):
    """Runs hostile.<call> against the twin, then the compiled module, in one
    child; returns the two outcomes."""
    twin, compiled = run_fresh(f"""
        import hostile, support
        for kind in ("twin", "compiled"):
            module = hostile.load_module(kind)
            module.logger = support.SilentLogger()
            report(hostile.{call})
    """, pythonpath=(TESTS, BENCHMARKS))
    return twin, compiled


@pytest.mark.parametrize("entry", REENTRY_ENTRIES, ids=["awaiting-it", "awaiting-through-a-method"])
@pytest.mark.parametrize("action", REENTRY_ACTIONS)
@pytest.mark.parametrize("fault", REENTRY_FAULTS)
def test_reentry_during_send_throw_close(fault, action, entry):
    twin, compiled = twin_and_compiled(f"reentry(module, {fault!r}, {action!r}, {entry!r})")
    assert compiled == twin


@pytest.mark.parametrize("small_stack", [False, True], ids=["main-thread", "256k-stack-thread"])
@pytest.mark.parametrize("entry", ["versions", "resolve"])
def test_self_awaiting_client_raises_recursion_error(entry, small_stack):
    twin, compiled = twin_and_compiled(f"self_awaiting(module, {entry!r}, {small_stack})")
    # The scenario itself is sound: plain Python stops it with RecursionError.
    if entry == "versions":
        assert twin == ["raised", "RecursionError"]
    else:
        assert twin == ["returned", False, ["Failed to fetch dependencies for A==1.0"], [True]]
    assert compiled == twin


@pytest.mark.parametrize("ending", ["return", "error"])
def test_coroutine_looks_finished_while_its_locals_are_released(ending):
    twin, compiled = twin_and_compiled(f"poked_while_releasing(module, {ending!r})")
    assert twin["poked"] and twin["poked"][0][:2] == ["raised", "RuntimeError"]  # the finalizer did poke it
    assert compiled == twin
