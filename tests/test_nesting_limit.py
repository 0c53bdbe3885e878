"""Chains of the resolver's own methods awaiting each other without end.

The module runs such a chain as nested native bodies, with no Python frame
per level; each body still counts as a frame, so the chain stops where the
same methods written as `async def` stop: with RecursionError at the
recursion limit, in little memory, also in a thread with a small stack; and
a signal stops a chain that a raised limit lets run on.

Each scenario runs in a child process, first against the plain-Python twin,
whose outcome is the expectation, then against the compiled module. The
child gives up after a while, so a chain that never ends fails the test
instead of filling the machine's memory."""

import pytest

from frame_support import run_program
from hostile import OWN_METHOD_CHAINS

GIVE_UP_SECONDS = 20


def twin_and_compiled(scenario, *args):
    twin, compiled = run_program("hostile_scenario", scenario=scenario, args=args, give_up_after=GIVE_UP_SECONDS)
    return twin, compiled


@pytest.mark.parametrize("small_stack", [False, True], ids=["main-thread", "256k-stack-thread"])
@pytest.mark.parametrize("shape", OWN_METHOD_CHAINS)
def test_chain_stops_at_the_recursion_limit(shape, small_stack):
    twin, compiled = twin_and_compiled("own_method_chain", shape, small_stack)
    # The scenario is sound: plain Python stops it with RecursionError, raised
    # or recorded as the failed fetch's reason.
    assert twin["outcome"] in (["raised", "RecursionError"],
                               ["returned", False, ["Failed to fetch dependencies for A==1.0"], [True]])
    assert compiled["outcome"] == twin["outcome"]
    # A thousand levels take well under a MiB; an unbounded chain, gigabytes.
    assert compiled["peak_mib"] <= 8


@pytest.mark.parametrize("shape", ["instance-attribute", "class-attribute"])
def test_signal_interrupts_a_chain_under_a_raised_limit(shape):
    # No Python code runs in these chains: only the module's own checks can
    # see the pending signal.
    twin, compiled = twin_and_compiled("interrupted_chain", shape)
    assert twin == ["raised", "KeyboardInterrupt"]
    assert compiled == twin


def test_chain_depth_follows_the_limit_and_the_callers_depth():
    # Each level asks the client once: the count of levels reached before the
    # RecursionError must be the twin's, under a raised or lowered limit and
    # when the chain starts deep inside Python code.
    # (recursion limit, Python calls on the stack when the chain starts)
    settings = {"plain": (1000, 0), "from deep": (1000, 500), "raised": (3000, 0), "lowered": (100, 0)}
    twin, compiled = run_program("chain_depth", limits_and_depths=list(settings.values()))
    plain, from_deep, raised, lowered = (levels for levels, _ in twin)
    assert from_deep < plain < raised and lowered < plain  # the scenario measures the limit
    assert compiled == twin
