"""What a suspended resolution keeps alive must be visible to the garbage
collector: its working state shows in gc.get_referents, a resolution
abandoned in a reference cycle is collected and closes the client query it
was waiting for, and so does one still pending when the interpreter exits.

The plain-Python twin runs each scenario too: it shows the scenario is one
that plain Python handles."""

import collections
import gc

import pytest

from frame_support import run_fresh
from hostile import BENCHMARKS, TESTS, load_module
from support import Pause, SilentLogger

KINDS = ["compiled", "twin"]

CONTAINERS = (tuple, list, dict, set, frozenset, collections.deque)


def reachable_through_containers(obj):
    """Ids of the objects that obj refers to, directly or through built-in
    containers only (never through another object's attributes)."""
    found = set()
    pending = list(gc.get_referents(obj))
    while pending:
        item = pending.pop()
        if id(item) in found:
            continue
        found.add(id(item))
        if type(item) in CONTAINERS:
            pending.extend(gc.get_referents(item))
    return found


@pytest.mark.parametrize("kind", KINDS)
def test_suspended_resolution_shows_its_queue_and_result(kind, monkeypatch):
    module = load_module(kind)
    made = []
    original = module.ResolutionResult

    def recording_result(**kwargs):
        made.append(original(**kwargs))
        return made[-1]

    monkeypatch.setattr(module, "ResolutionResult", recording_result)
    monkeypatch.setattr(module, "logger", SilentLogger())
    found = [module.PackageSpec(name, "1.0") for name in ("B", "C", "D")]

    async def get_package_dependencies(name, version, extras, from_dist=False):
        if name == "A":
            return list(found)
        await Pause()  # B's query: the walk suspends with C and D still queued
        return []

    resolver = module.DependencyResolver(None)
    resolver.get_package_dependencies = get_package_dependencies
    resolution = resolver.resolve([module.PackageSpec("A", "1.0")])
    resolution.send(None)
    try:
        visible = reachable_through_containers(resolution)
        assert len(made) == 1 and id(made[0]) in visible
        # B is the entry being walked, C and D wait in the queue.
        assert [spec.name for spec in found if id(spec) in visible] == ["B", "C", "D"]
    finally:
        resolution.close()


@pytest.mark.parametrize("holder", ["client", "request"])
@pytest.mark.parametrize("kind", KINDS)
def test_abandoned_suspended_resolutions_are_collected_and_closed(kind, holder):
    (outcome,) = run_fresh(f"""
        import hostile, support
        module = hostile.load_module({kind!r})
        module.logger = support.SilentLogger()
        report(hostile.abandoned_in_cycles(module, {holder!r}))
    """, pythonpath=(TESTS, BENCHMARKS))
    assert outcome["closed"] == 1000, outcome
    assert outcome["kept_bytes"] < 1_000_000, outcome


PENDING_AT_EXIT = """
    import os
    import hostile, support

    module = hostile.load_module(KIND)

    class Client:
        async def get_dependencies(self, name, version, _write=os.write):
            try:
                await support.Pause()
            finally:
                # os.write bound early: module globals may be gone by now
                _write(1, b'REPORT "client closed"\\n')
            return []

    resolver = module.DependencyResolver(None)
    resolver.client = Client()
    resolution = resolver.resolve([module.PackageSpec("A", "1.0")])
    resolution.send(None)
    if HOLDER == "cycle":
        resolver.client.resolution = resolution
        del resolution, resolver
    report("suspended")
"""


@pytest.mark.parametrize("holder", ["global", "cycle"])
@pytest.mark.parametrize("kind", KINDS)
def test_resolution_pending_at_exit_closes_its_client_query(kind, holder):
    reports = run_fresh(PENDING_AT_EXIT, pythonpath=(TESTS, BENCHMARKS), KIND=kind, HOLDER=holder)
    assert reports == ["suspended", "client closed"]
