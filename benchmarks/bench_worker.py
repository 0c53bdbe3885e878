"""One benchmark process: the compiled module (its native version engine on or
switched off by the environment, for the packaging on sys.path) and the
plain-Python twin, measured on request.

bench.py starts one worker per variant and alternates its requests between
them, so every variant is timed in the same rounds. Protocol: one JSON
request per line on stdin, one JSON answer per line on stdout.
"""

import gc
import hashlib
import importlib
import json
import logging
import sys
import time
import tracemalloc
from pathlib import Path

HERE = Path(__file__).resolve().parent
# This folder for the snapshots, the project root for what tests and benchmarks share.
sys.path[:0] = [str(HERE), str(HERE.parent)]

import floor  # noqa: E402
import snapshots  # noqa: E402
from reference import MODULE_NAME, graphs, twin  # noqa: E402


class Workload:
    def __init__(self, name, graph, packaging, client_class):
        self.name = name
        self.graph = graph
        self.packaging = packaging
        self.client_class = client_class


def quiet_logger():
    """A real logger that filters below WARNING and discards the rest."""
    logger = logging.getLogger("dependency_resolver.bench")
    logger.setLevel(logging.WARNING)
    logger.handlers[:] = [logging.NullHandler()]
    logger.propagate = False
    return logger


class Worker:
    def __init__(self):
        self.module = importlib.import_module(MODULE_NAME)
        self.implementations = {"module": self.module, "twin": twin}
        logger = quiet_logger()
        for impl in self.implementations.values():
            impl.logger = logger
        self.workloads = {}
        self.replays = {}  # workload name -> floor.Replay of one module resolution

    # ------------------------------------------------------------ requests

    def setup(self, size):
        for workload in graphs.workloads(size):
            self.workloads[workload.name] = Workload(workload.name, workload.graph, workload.packaging,
                                                     graphs.InstantClient)
        real = snapshots.workloads()
        for name, snapshot in real:
            self.workloads[name] = Workload(name, snapshot, True, snapshots.SnapshotClient)
        import packaging

        return {"packaging": packaging.__version__, "workloads": list(self.workloads),
                "real_data": [name for name, _ in real]}

    def _start(self, impl, workload):
        impl.PACKAGING_AVAILABLE = workload.packaging
        impl.PackageIndexClient = workload.client_class
        resolver = impl.DependencyResolver(workload.graph)
        return resolver, graphs.root_specs(impl, workload.graph)

    def result(self, workload, impl):
        """Size and fingerprint of one resolution's to_dict()."""
        impl, workload = self.implementations[impl], self.workloads[workload]
        resolver, specs = self._start(impl, workload)
        result = graphs.run_now(resolver.resolve(specs)).to_dict()
        text = json.dumps(result, sort_keys=True)
        return {"packages": len(result["packages"]), "conflicts": len(result["conflicts"]),
                "fingerprint": hashlib.sha256(text.encode()).hexdigest()}

    def _record(self, impl, workload):
        resolver, specs = self._start(impl, workload)
        return floor.record(impl, resolver, specs, graphs.run_now)

    def _replay(self, name):
        if name not in self.replays:
            self.replays[name] = self._record(self.module, self.workloads[name])
        return self.replays[name]

    def floor(self, workload):
        """The module's collaborator calls for one resolution of `workload`:
        how many, whether the twin makes the same ones, and whether a replay
        gets the answers the resolution got."""
        replay = self._replay(workload)
        twin_calls = self._record(twin, self.workloads[workload])
        answers = graphs.run_now(replay.answers())
        same_answers = len(answers) == len(replay.calls) and all(
            found is expected or found == expected for found, expected in zip(answers, replay.journal_answers()))
        return {"calls": len(replay.calls), "same_calls": replay.signature() == twin_calls.signature(),
                "same_answers": same_answers}

    def time(self, workload, impl, repeat):
        """Seconds per resolution (or per replay of its collaborator calls,
        impl "floor"), over `repeat` of them."""
        if impl == "floor":
            replay = self._replay(workload)
            gc.collect()
            start = time.perf_counter()
            for _ in range(repeat):
                graphs.run_now(replay.run())
            return (time.perf_counter() - start) / repeat
        impl, workload = self.implementations[impl], self.workloads[workload]
        pairs = [self._start(impl, workload) for _ in range(repeat)]
        gc.collect()
        start = time.perf_counter()
        for resolver, specs in pairs:
            graphs.run_now(resolver.resolve(specs))
        return (time.perf_counter() - start) / repeat

    def call(self, label, impl, calls):
        """Seconds per call of one awaitable method on its cheapest path (or the plain call)."""
        impl = self.implementations[impl]
        packaging, driver, factory = SINGLE_CALLS[label]
        graph = graphs.Graph(roots=[], versions={"pkg-0": ["1.0.0"]}, in_dist={"installed": "1.2.0"})
        impl.PACKAGING_AVAILABLE = packaging
        impl.PackageIndexClient = graphs.InstantClient
        make_call = factory(impl.DependencyResolver(graph))
        gc.collect()
        return driver(calls, make_call)

    def memory(self, impl, size, packaging):
        """Peak traced bytes, seconds and package count of one resolution of the large graph."""
        impl = self.implementations[impl]
        graph = graphs.large_graph(size)
        impl.PACKAGING_AVAILABLE = packaging
        impl.PackageIndexClient = graphs.InstantClient
        resolver = impl.DependencyResolver(graph)
        specs = graphs.root_specs(impl, graph)
        gc.collect()
        tracemalloc.start()
        start = time.perf_counter()
        result = graphs.run_now(resolver.resolve(specs))
        elapsed = time.perf_counter() - start
        _, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        count = len(result.packages)
        del result, resolver, specs, graph
        gc.collect()
        return {"peak": peak, "seconds": elapsed, "packages": count}


def drive_repeatedly(calls, make_call):
    """Seconds per call of `make_call()` plus driving its coroutine to the end."""
    start = time.perf_counter()
    for _ in range(calls):
        coroutine = make_call()
        try:
            coroutine.send(None)
        except StopIteration:
            pass
    return (time.perf_counter() - start) / calls


def call_repeatedly(calls, make_call):
    start = time.perf_counter()
    for _ in range(calls):
        make_call()
    return (time.perf_counter() - start) / calls


# label -> (packaging flag, driver, factory(resolver) -> zero-argument call)
SINGLE_CALLS = {
    "_get_all_versions (instant client)": (True, drive_repeatedly, lambda r: lambda: r._get_all_versions("pkg-0")),
    "_get_latest_version (no packaging)": (False, drive_repeatedly, lambda r: lambda: r._get_latest_version("pkg-0")),
    "_get_latest_version (packaging)": (True, drive_repeatedly, lambda r: lambda: r._get_latest_version("pkg-0")),
    "_resolve_best_version (environment hit)": (
        True, drive_repeatedly, lambda r: lambda: r._resolve_best_version("installed", ">=1.0")),
    "_resolve_best_version (exact pin, no packaging)": (
        False, drive_repeatedly, lambda r: lambda: r._resolve_best_version("pkg-0", "==1.0.0")),
    "_resolve_best_version (exact pin, packaging)": (
        True, drive_repeatedly, lambda r: lambda: r._resolve_best_version("pkg-0", "==1.0.0")),
    "get_package_dependencies (from_dist=True)": (
        True, drive_repeatedly, lambda r: lambda: r.get_package_dependencies("pkg-0", "1.0.0", None, from_dist=True)),
    "resolve([])": (True, drive_repeatedly, lambda r: lambda: r.resolve([])),
    "_normalize_name (plain call)": (True, call_repeatedly, lambda r: lambda: r._normalize_name("Foo_Bar.baz")),
}


def main():
    worker = Worker()
    for line in sys.stdin:
        request = json.loads(line)
        operation = getattr(worker, request.pop("op"))
        print(json.dumps(operation(**request)), flush=True)


if __name__ == "__main__":
    main()
