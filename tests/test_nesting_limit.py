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

from frame_support import run_fresh
from hostile import BENCHMARKS, OWN_METHOD_CHAINS, TESTS

GIVE_UP_SECONDS = 20


def twin_and_compiled(call):
    twin, compiled = run_fresh(f"""
        import faulthandler
        faulthandler.dump_traceback_later({GIVE_UP_SECONDS}, exit=True)
        import hostile, support
        for kind in ("twin", "compiled"):
            module = hostile.load_module(kind)
            module.logger = support.SilentLogger()
            report(hostile.{call})
    """, pythonpath=(TESTS, BENCHMARKS))
    return twin, compiled


@pytest.mark.parametrize("small_stack", [False, True], ids=["main-thread", "256k-stack-thread"])
@pytest.mark.parametrize("shape", OWN_METHOD_CHAINS)
def test_chain_stops_at_the_recursion_limit(shape, small_stack):
    twin, compiled = twin_and_compiled(f"own_method_chain(module, {shape!r}, {small_stack})")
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
    twin, compiled = twin_and_compiled(f"interrupted_chain(module, {shape!r})")
    assert twin == ["raised", "KeyboardInterrupt"]
    assert compiled == twin


def test_chain_depth_follows_the_limit_and_the_callers_depth():
    # Each level asks the client once: the count of levels reached before the
    # RecursionError must be the twin's, under a raised or lowered limit and
    # when the chain starts deep inside Python code.
    twin, compiled = run_fresh("""
        import sys
        import hostile, support

        def nested(depth, call):
            return call() if depth == 0 else nested(depth - 1, call)

        def levels_reached(module):
            resolver, start = hostile.chained_resolver(module, "through-dependencies")
            outcome = hostile.chain_outcome(start())
            return [resolver.client.levels, outcome]

        for kind in ("twin", "compiled"):
            module = hostile.load_module(kind)
            module.logger = support.SilentLogger()
            outcomes = []
            for limit, depth in ((1000, 0), (1000, 500), (3000, 0), (100, 0)):
                previous = sys.getrecursionlimit()
                sys.setrecursionlimit(limit)
                try:
                    outcomes.append(nested(depth, lambda: levels_reached(module)))
                finally:
                    sys.setrecursionlimit(previous)
            report(outcomes)
    """, pythonpath=(TESTS, BENCHMARKS))
    plain, from_deep, raised, lowered = (levels for levels, _ in twin)
    assert from_deep < plain < raised and lowered < plain  # the scenario measures the limit
    assert compiled == twin
