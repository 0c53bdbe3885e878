"""What a suspended resolution keeps alive must be visible to the garbage
collector: its working state is reachable through gc.get_referents, a resolution
abandoned in a reference cycle is collected and closes the client query it
was waiting for, and so does one still pending when the interpreter exits.

The plain-Python twin runs each scenario too: it shows the scenario is one
that plain Python handles."""

import collections
import gc
import tracemalloc

import pytest

from frame_support import run_program
from hostile import load_module
from support import Pause, SilentLogger, SuspendingClient

KINDS = ["compiled", "twin"]

CONTAINERS = (tuple, list, dict, set, frozenset, collections.deque)


def reachable_through_containers(obj):
    """The objects that obj refers to, directly or through built-in
    containers only (never through another object's attributes), by id."""
    found = {}
    pending = list(gc.get_referents(obj))
    while pending:
        item = pending.pop()
        if id(item) in found:
            continue
        found[id(item)] = item
        if type(item) in CONTAINERS:
            pending.extend(gc.get_referents(item))
    return found


def named(objects, type_name):
    return [obj for obj in objects.values() if type(obj).__name__ == type_name]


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


def test_suspended_resolution_shows_the_entry_being_fetched_and_its_query(dr, monkeypatch):
    """The compiled walk's own state: the entry whose dependencies are being
    fetched, the awaited query, the resolved packages, and what a step adds
    to the queue. Only presence is checked, not how the state is laid out."""
    monkeypatch.setattr(dr, "logger", SilentLogger())
    resolver = dr.DependencyResolver(object())
    resolver.client = SuspendingClient()
    specs = [dr.PackageSpec("a", "1.0"), dr.PackageSpec("b", "2.0")]
    coroutine = resolver.resolve(specs)
    coroutine.send(None)  # waits in the query for a
    del specs[:]  # the walk is now the only holder of both requests
    try:
        visible = reachable_through_containers(coroutine)
        # a is the entry being fetched, b waits in the queue
        assert {"a", "b"} <= {spec.name for spec in named(visible, "PackageSpec")}
        assert named(visible, "ResolutionResult")
        assert id(coroutine.cr_await) in visible
        resolved = [obj for obj in visible.values() if isinstance(obj, dict) and "a" in obj]
        assert [type(held["a"]).__name__ for held in resolved] == ["ResolvedPackage"]

        coroutine.send(None)  # a's dependency is queued; waits in the query for b
        queued = {spec.name for spec in named(reachable_through_containers(coroutine), "PackageSpec")}
        assert "a-dep" in queued
    finally:
        coroutine.close()


@pytest.mark.parametrize("holder", ["client", "request"])
@pytest.mark.parametrize("kind", KINDS)
def test_abandoned_suspended_resolutions_are_collected_and_closed(kind, holder):
    [outcome] = run_program("hostile_scenario", scenario="abandoned_in_cycles", args=[holder], kinds=[kind])
    assert outcome["closed"] == 1000, outcome
    assert outcome["kept_bytes"] < 1_000_000, outcome


def abandon(module, holder, closed):
    """Start a resolution of three roots, let it suspend in its first query
    and drop it, with a reference cycle through `holder` left behind."""
    resolver = module.DependencyResolver(object())
    client = resolver.client = SuspendingClient(closed)
    specs = [module.PackageSpec(f"root{i}", "1.0") for i in range(3)]
    coroutine = resolver.resolve(specs)
    if holder == "client":
        client.keep = coroutine
    else:
        specs[0].owner = coroutine  # a record of the walk refers back to it
    coroutine.send(None)
    specs.clear()


@pytest.mark.parametrize("holder", ["client", "record"])
@pytest.mark.parametrize("kind", KINDS)
def test_abandoned_resolutions_close_the_query_they_wait_in(kind, holder, monkeypatch):
    """In this interpreter, with roots still queued: each collected walk
    closes the one query it was suspended in, that of the first root."""
    module = load_module(kind)
    monkeypatch.setattr(module, "logger", SilentLogger())
    closed = []
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(1000):
            abandon(module, holder, closed)
        gc.collect()
        retained = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert closed == ["root0"] * 1000
    assert retained < 1024 * 1024, f"{retained} bytes retained"


@pytest.mark.parametrize("holder", ["global", "cycle"])
@pytest.mark.parametrize("kind", KINDS)
def test_resolution_pending_at_exit_closes_its_client_query(kind, holder):
    assert run_program("pending_at_exit", kind=kind, holder=holder) == ["suspended", "client closed"]
