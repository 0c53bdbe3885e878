"""Run a workload's resolution (or its floor) a given number of times, for
instruction counts under valgrind.

    .venv/bin/python benchmarks/resolve_once.py WORKLOAD [--impl module|twin|floor] [--count N] [--size N] [--gc-off]

Set-up (imports, graphs, the first resolution's warm-up) costs the same for
every count, so the difference between the counts of runs with N+1 and N
resolutions is one resolution in steady state; `callgrind.sh` does that.
"""

import argparse
import gc
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
# This folder for the benchmark modules, the project root for the shared reference package.
sys.path[:0] = [str(HERE), str(HERE.parent)]

import bench_worker  # noqa: E402
import snapshots  # noqa: E402
from reference import graphs  # noqa: E402


def only_workload(worker, name, size):
    """Sets up `name` alone in `worker` (the real-data snapshots are slow to load); false when unknown."""
    for workload in graphs.workloads(size):
        if workload.name == name:
            worker.workloads[name] = bench_worker.Workload(name, workload.graph, workload.packaging,
                                                           graphs.InstantClient)
            return True
    for root in snapshots.ROOTS:
        if root[0] == name and snapshots.available():
            snapshot = snapshots.load(*root[1:])
            worker.workloads[name] = bench_worker.Workload(name, snapshot, True, snapshots.SnapshotClient)
            return True
    return False


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("workload")
    parser.add_argument("--impl", default="module", choices=["module", "twin", "floor"])
    parser.add_argument("--count", type=int, default=1)
    parser.add_argument("--size", type=int, default=graphs.DEFAULT_SIZE)
    parser.add_argument("--gc-off", action="store_true", help="no automatic cyclic collections (what they cost)")
    args = parser.parse_args(argv)
    if args.gc_off:
        gc.disable()
    worker = bench_worker.Worker()
    if not only_workload(worker, args.workload, args.size):
        parser.error(f"unknown workload {args.workload!r}")
    # One run before counting starts: patterns compiled, names interned, the floor's journal recorded.
    worker.time(args.workload, args.impl, 1)
    if args.count:
        worker.time(args.workload, args.impl, args.count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
