"""Whole resolutions driven by real event loops: asyncio's and uvloop's.

The index client here really suspends (on a timer, or on an event that never
fires), so the loop runs other tasks, times out and cancels while the
resolver's coroutines are in the middle of a walk.
"""

import asyncio

import pytest

from support import make_resolver

INDEX_DEPENDENCIES = {
    ("app", "1.0"): [
        {"name": "web", "version_spec": ">=1.0"},
        {"name": "util", "version_spec": "==2.0"},
        {"name": "docs-tool", "version_spec": "", "markers": "extra == 'docs'"},
    ],
    ("cli", "3.0"): [{"name": "util", "version_spec": "==2.0"}],
    ("web", "1.2"): [
        {"name": "util", "version_spec": ">=1,<2"},
        {"name": "json-lib", "version_spec": ""},
    ],
}
INDEX_VERSIONS = {
    "web": ["2.0b1", "1.2", "1.1"],
    "util": ["2.0", "1.5", "1.0"],
    "json-lib": ["4.0", "3.9"],
    "docs-tool": ["0.1"],
}

# (name, version, is_direct, sources) per resolved package, and the conflicts,
# for the request app 1.0 + cli 3.0: breadth-first, first wins, util 1.5
# (wanted by web, under app) loses to util 2.0.
EXPECTED_PACKAGES = [
    ("app", "1.0", True, ["app"]),
    ("cli", "3.0", True, ["cli"]),
    ("web", "1.2", False, ["app"]),
    ("util", "2.0", False, ["app"]),
    ("json-lib", "4.0", False, ["app"]),
]
EXPECTED_CONFLICTS = [
    {"package": "util", "existing_version": "2.0", "requested_version": "1.5", "requested_by": "app"},
]


class TimedIndex:
    """In-memory index whose queries wait on a real timer before answering.

    Counts the queries in flight, so a test can see whether resolutions
    overlapped. A package named in ``blocked`` never answers: its query
    waits until it is cancelled, which is recorded.
    """

    def __init__(self, delay=0.001, blocked=()):
        self.delay = delay
        self.blocked = set(blocked)
        self.in_flight = 0
        self.max_in_flight = 0
        self.cancelled = []

    async def _wait(self, name):
        self.in_flight += 1
        self.max_in_flight = max(self.max_in_flight, self.in_flight)
        try:
            if name in self.blocked:
                await asyncio.Event().wait()
            await asyncio.sleep(self.delay)
        except asyncio.CancelledError:
            self.cancelled.append(name)
            raise
        finally:
            self.in_flight -= 1

    async def get_dependencies(self, name, version):
        await self._wait(name)
        return INDEX_DEPENDENCIES.get((name, version), [])

    async def get_versions(self, name):
        await self._wait(name)
        return INDEX_VERSIONS.get(name)

    def check_specifier_in_dist(self, name, version_spec, extras):
        return None


def summary(result):
    packages = [
        (p.spec.name, p.spec.version, p.is_direct, sorted(p.source)) for p in result.packages
    ]
    return result.success, packages, result.conflicts, result.errors


EXPECTED_SUMMARY = (True, EXPECTED_PACKAGES, EXPECTED_CONFLICTS, [])


@pytest.fixture(params=["asyncio", "uvloop"])
def run(request):
    """Runs a coroutine function to completion on a fresh loop of the chosen kind."""
    if request.param == "uvloop":
        uvloop = pytest.importorskip("uvloop", reason="uvloop is not installed for this interpreter")
        loop_factory = uvloop.new_event_loop
    else:
        loop_factory = asyncio.new_event_loop

    def run_on_loop(main):
        async def checked_main():
            loop_module = type(asyncio.get_running_loop()).__module__
            assert loop_module.split(".")[0] == request.param
            return await main()

        return asyncio.run(checked_main(), loop_factory=loop_factory)

    return run_on_loop


def request(dr):
    return [dr.PackageSpec("app", "1.0"), dr.PackageSpec("cli", "3.0")]


def test_full_resolution_with_a_suspending_client(dr, run, log):
    client = TimedIndex()
    resolver = make_resolver(dr, client)

    async def main():
        return await resolver.resolve(request(dr))

    result = run(main)
    assert summary(result) == EXPECTED_SUMMARY
    # One walk never has two index queries outstanding.
    assert client.max_in_flight == 1
    assert ("info", "Resolved 5 packages (2 direct, 3 dependencies)") in log.lines()


def test_tasks_interleave_and_each_gets_its_own_result(dr, run):
    client = TimedIndex()
    resolver = make_resolver(dr, client)

    async def main():
        tasks = [asyncio.create_task(resolver.resolve(request(dr))) for _ in range(3)]
        tasks.append(asyncio.create_task(resolver.resolve([dr.PackageSpec("web", "1.2")])))
        return [await task for task in tasks]

    results = run(main)
    assert [summary(result) for result in results[:3]] == [EXPECTED_SUMMARY] * 3
    assert summary(results[3]) == (
        True,
        [("web", "1.2", True, ["web"]), ("util", "1.5", False, ["web"]), ("json-lib", "4.0", False, ["web"])],
        [],
        [],
    )
    assert len({id(result) for result in results}) == 4
    assert client.max_in_flight > 1, "the resolutions ran one after another instead of interleaving"


def test_gather_of_resolutions_on_separate_resolvers(dr, run):
    async def main():
        resolvers = [make_resolver(dr, TimedIndex(delay=0.002 * n)) for n in range(1, 4)]
        return await asyncio.gather(*(resolver.resolve(request(dr)) for resolver in resolvers))

    assert [summary(result) for result in run(main)] == [EXPECTED_SUMMARY] * 3


def test_wait_for_timeout_cancels_the_suspended_client(dr, run, log):
    # web's dependency query never answers; the walk is stuck inside it.
    client = TimedIndex(blocked={"web"})
    resolver = make_resolver(dr, client)

    async def main():
        with pytest.raises(TimeoutError):
            await asyncio.wait_for(resolver.resolve(request(dr)), timeout=0.05)
        # The same resolver and loop still work after the cancellation.
        client.blocked.clear()
        return await resolver.resolve(request(dr))

    result = run(main)
    assert client.cancelled == ["web"]
    assert summary(result) == EXPECTED_SUMMARY
    # The cancellation left resolve: it was not absorbed as a fetch error.
    assert not [line for line in log.lines() if line[0] == "error"]


def test_task_group_cancels_the_other_resolutions_when_one_fails(dr, run, log):
    class BrokenCache:
        """Fails on the second requested package, long after the other walk got stuck."""

        def get_cached_package(self, name, version, extras_key):
            if name == "cli":
                raise OSError("cache disk gone")
            return None

    stuck_client = TimedIndex(blocked={"web"})
    stuck = make_resolver(dr, stuck_client)
    failing = make_resolver(dr, TimedIndex(delay=0.01), BrokenCache())

    async def main():
        with pytest.raises(ExceptionGroup) as caught:
            async with asyncio.TaskGroup() as group:
                stuck_task = group.create_task(stuck.resolve(request(dr)))
                group.create_task(failing.resolve(request(dr)))
        return caught.value, stuck_task

    group_error, stuck_task = run(main)
    assert [type(error) for error in group_error.exceptions] == [OSError]
    assert stuck_task.cancelled()
    assert stuck_client.cancelled == ["web"]
    assert not [line for line in log.lines() if line[0] == "error"]


def test_task_group_collects_results(dr, run):
    client = TimedIndex()
    resolver = make_resolver(dr, client)

    async def main():
        async with asyncio.TaskGroup() as group:
            tasks = [group.create_task(resolver.resolve(request(dr))) for _ in range(2)]
        return [task.result() for task in tasks]

    assert [summary(result) for result in run(main)] == [EXPECTED_SUMMARY] * 2
