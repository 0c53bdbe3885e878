"""Large resolutions: a graph 100,000 packages wide and a dependency chain 50,000
deep, resolved against an index client that answers at once.  Peak memory per
package is measured with tracemalloc and printed (run with -s to see it)."""

import logging
import sys
import threading
import time
import tracemalloc

import pytest

from fakes import Settings

WIDE = 100_000
DEEP = 50_000
# The working state and the result of a walk cost about 700 bytes per package at
# the peak (as much as a plain-Python walk); far more means something is kept twice.
PEAK_BYTES_PER_PACKAGE = 1200


class CountingClient:
    """Every query answers at once; every package has version 1.0 on the index."""

    def __init__(self, dependencies):
        self.dependencies = dependencies
        self.queries = 0

    async def get_dependencies(self, name, version):
        self.queries += 1
        return self.dependencies.get(name)

    async def get_versions(self, name):
        self.queries += 1
        return ["1.0"]

    def check_specifier_in_dist(self, name, version_spec, extras):
        return None


class CountingHandler(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def warnings_only_logger(dr, monkeypatch):
    """A real logger at WARNING level, so that the debug and info calls cost what they cost in production."""
    logger = logging.getLogger("dependency_resolver.scale_test")
    logger.setLevel(logging.WARNING)
    logger.propagate = False
    handler = CountingHandler()
    logger.addHandler(handler)
    monkeypatch.setattr(dr, "logger", logger)
    yield handler
    logger.removeHandler(handler)


def run(coroutine):
    try:
        coroutine.send(None)
    except StopIteration as finished:
        return finished.value
    raise AssertionError("the resolution suspended although its client never does")


def measured_resolution(dr, dependencies, roots):
    """Resolve with tracemalloc on; returns (result, client, peak bytes, retained bytes, seconds)."""
    client = CountingClient(dependencies)
    resolver = dr.DependencyResolver(Settings())
    resolver.client = client
    coroutine = resolver.resolve(roots)
    tracemalloc.start()
    started = time.perf_counter()
    try:
        result = run(coroutine)
        seconds = time.perf_counter() - started
        retained, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    return result, client, peak, retained, seconds


def report(label, count, peak, retained, seconds):
    print(f"\n{label}: {count} packages in {seconds:.2f} s (tracemalloc on); "
          f"peak {peak / 2**20:.1f} MiB = {peak / count:.0f} bytes per package, "
          f"result kept {retained / 2**20:.1f} MiB = {retained / count:.0f} bytes per package")


def test_wide_graph_of_100000_packages(dr, warnings_only_logger):
    dependencies = {"root": [{"name": f"pkg-{i}", "version_spec": "==1.0"} for i in range(WIDE - 1)]}

    result, client, peak, retained, seconds = measured_resolution(
        dr, dependencies, [dr.PackageSpec("root", "1.0")])

    report("wide graph", WIDE, peak, retained, seconds)
    assert peak / WIDE < PEAK_BYTES_PER_PACKAGE
    assert (result.success, result.conflicts, result.errors) == (True, [], [])
    assert len(result.packages) == WIDE
    first, second, last = result.packages[0], result.packages[1], result.packages[-1]
    assert (first.spec.name, first.is_direct, first.source) == ("root", True, {"root"})
    assert (second.spec.name, second.spec.version, second.is_direct) == ("pkg-0", "1.0", False)
    assert (last.spec.name, last.source) == (f"pkg-{WIDE - 2}", {"root"})
    assert sum(package.is_direct for package in result.packages) == 1
    # One dependency query per package and one version list per dependency.
    assert client.queries == WIDE + (WIDE - 1)
    assert warnings_only_logger.records == []


def test_chain_50000_deep_needs_no_recursion(dr, warnings_only_logger):
    dependencies = {f"pkg-{i}": [{"name": f"pkg-{i + 1}", "version_spec": "==1.0"}] for i in range(DEEP - 1)}
    outcome = {}

    def resolve_in_small_stack():
        # A recursion proportional to the depth would overflow this stack or hit the recursion limit.
        limit = sys.getrecursionlimit()
        sys.setrecursionlimit(200)
        try:
            outcome["measured"] = measured_resolution(dr, dependencies, [dr.PackageSpec("pkg-0", "1.0")])
        except BaseException as error:
            outcome["error"] = error
        finally:
            sys.setrecursionlimit(limit)

    previous = threading.stack_size(1 << 20)
    try:
        worker = threading.Thread(target=resolve_in_small_stack)
        worker.start()
        worker.join()
    finally:
        threading.stack_size(previous)

    assert "error" not in outcome, outcome.get("error")
    result, client, peak, retained, seconds = outcome["measured"]
    report("chain", DEEP, peak, retained, seconds)
    assert peak / DEEP < PEAK_BYTES_PER_PACKAGE
    assert (result.success, result.conflicts, result.errors) == (True, [], [])
    assert [package.spec.name for package in result.packages] == [f"pkg-{i}" for i in range(DEEP)]
    assert result.packages[-1].source == {"pkg-0"}
    assert client.queries == DEEP + (DEEP - 1)
    assert warnings_only_logger.records == []
