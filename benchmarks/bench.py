"""Compare the compiled resolver with its plain-Python twin.

Both run in one process against the same instant in-memory index client, with
one real logger at WARNING level whose only handler is a NullHandler. Timings
alternate between the two implementations round by round and report medians.

    .venv/bin/python benchmarks/bench.py [--rounds N] [--quick] [--no-memory]
"""

import argparse
import gc
import importlib
import logging
import statistics
import sys
import time
import tracemalloc
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import graphs  # noqa: E402
import twin  # noqa: E402

MODULE_NAME = "tarnwel_master.business_layer.dependency_resolver"


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7, help="timing rounds per workload (at least 5)")
    parser.add_argument("--quick", action="store_true", help="smaller graphs and fewer calls, for a smoke run")
    parser.add_argument("--size", type=int, help="packages per workload graph")
    parser.add_argument("--large-size", type=int, help="packages in the memory graph")
    parser.add_argument("--no-memory", action="store_true", help="skip the memory measurement")
    args = parser.parse_args(argv)
    args.rounds = max(5, args.rounds)
    args.size = args.size or (500 if args.quick else graphs.DEFAULT_SIZE)
    args.large_size = args.large_size or (10_000 if args.quick else graphs.LARGE_SIZE)
    args.calls = 5_000 if args.quick else 50_000
    return args


def quiet_logger():
    """A real logger that filters below WARNING and discards the rest."""
    logger = logging.getLogger("dependency_resolver.bench")
    logger.setLevel(logging.WARNING)
    logger.handlers[:] = [logging.NullHandler()]
    logger.propagate = False
    return logger


def prepare(modules):
    logger = quiet_logger()
    for module in modules:
        module.logger = logger
        module.PackageIndexClient = graphs.InstantClient


def alternate(rounds, implementations, measure):
    """Run `measure(impl)` for each implementation per round, alternating who goes first."""
    samples = {name: [] for name, _ in implementations}
    for round_index in range(rounds):
        order = implementations if round_index % 2 == 0 else implementations[::-1]
        for name, module in order:
            samples[name].append(measure(module))
    return {name: statistics.median(values) for name, values in samples.items()}


# ------------------------------------------------------------------ resolve


def time_resolution(module, workload):
    module.PACKAGING_AVAILABLE = workload.packaging
    resolver = module.DependencyResolver(workload.graph)
    specs = graphs.root_specs(module, workload.graph)
    gc.collect()
    start = time.perf_counter()
    graphs.run_now(resolver.resolve(specs))
    return time.perf_counter() - start


def resolution_summary(module, workload):
    module.PACKAGING_AVAILABLE = workload.packaging
    resolver = module.DependencyResolver(workload.graph)
    return graphs.run_now(resolver.resolve(graphs.root_specs(module, workload.graph)))


def bench_workloads(args, implementations):
    rows = []
    for workload in graphs.workloads(args.size):
        results = [resolution_summary(module, workload).to_dict() for _, module in implementations]
        same = all(result == results[0] for result in results)
        medians = alternate(args.rounds, implementations, lambda module: time_resolution(module, workload))
        first = results[0]
        rows.append((workload.name, len(first["packages"]), len(first["conflicts"]), medians, same))
    return rows


# ------------------------------------------------------------- single calls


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


def single_call_cases():
    """(label, packaging flag, driver, factory(resolver) -> zero-argument call)."""
    return [
        ("_get_all_versions (instant client)", True, drive_repeatedly,
         lambda r: lambda: r._get_all_versions("pkg-0")),
        ("_get_latest_version (no packaging)", False, drive_repeatedly,
         lambda r: lambda: r._get_latest_version("pkg-0")),
        ("_resolve_best_version (environment hit)", True, drive_repeatedly,
         lambda r: lambda: r._resolve_best_version("installed", ">=1.0")),
        ("_resolve_best_version (exact pin, no packaging)", False, drive_repeatedly,
         lambda r: lambda: r._resolve_best_version("pkg-0", "==1.0.0")),
        ("get_package_dependencies (from_dist=True)", True, drive_repeatedly,
         lambda r: lambda: r.get_package_dependencies("pkg-0", "1.0.0", None, from_dist=True)),
        ("resolve([])", True, drive_repeatedly,
         lambda r: lambda: r.resolve([])),
        ("_normalize_name (plain call)", True, call_repeatedly,
         lambda r: lambda: r._normalize_name("Foo_Bar.baz")),
    ]


def bench_single_calls(args, implementations):
    graph = graphs.Graph(roots=[], versions={"pkg-0": ["1.0.0"]}, in_dist={"installed": "1.2.0"})
    rows = []
    for label, packaging, driver, factory in single_call_cases():
        def measure(module):
            module.PACKAGING_AVAILABLE = packaging
            call = factory(module.DependencyResolver(graph))
            gc.collect()
            return driver(args.calls, call)

        rows.append((label, alternate(args.rounds, implementations, measure)))
    return rows


# ------------------------------------------------------------------- memory


def peak_memory(module, graph):
    """Peak traced bytes and seconds of one resolution of `graph` (exact-pin path)."""
    module.PACKAGING_AVAILABLE = False
    resolver = module.DependencyResolver(graph)
    specs = graphs.root_specs(module, graph)
    gc.collect()
    tracemalloc.start()
    start = time.perf_counter()
    result = graphs.run_now(resolver.resolve(specs))
    elapsed = time.perf_counter() - start
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return peak, elapsed, len(result.packages)


def bench_memory(args, implementations):
    graph = graphs.large_graph(args.large_size)
    rows = []
    for name, module in implementations:
        peak, elapsed, count = peak_memory(module, graph)
        rows.append((name, count, peak, elapsed))
        gc.collect()
    return rows


# ------------------------------------------------------------------- report


def ratio(medians):
    return medians["twin"] / medians["module"]


def print_report(args, workload_rows, call_rows, memory_rows):
    print(f"Python {sys.version.split()[0]}; {args.rounds} rounds, medians; ratio = twin / module")
    print()
    print(f"resolve() over {args.size}-package graphs")
    print(f"{'workload':<16}{'packages':>9}{'conflicts':>10}{'module ms':>11}{'twin ms':>10}{'ratio':>7}  same result")
    for name, packages, conflicts, medians, same in workload_rows:
        print(f"{name:<16}{packages:>9}{conflicts:>10}{medians['module'] * 1e3:>11.2f}"
              f"{medians['twin'] * 1e3:>10.2f}{ratio(medians):>7.2f}  {'yes' if same else 'NO'}")
    print()
    print(f"single calls, {args.calls} each (call + drive to completion)")
    print(f"{'method (path)':<48}{'module ns':>10}{'twin ns':>10}{'ratio':>7}")
    for label, medians in call_rows:
        print(f"{label:<48}{medians['module'] * 1e9:>10.0f}{medians['twin'] * 1e9:>10.0f}{ratio(medians):>7.2f}")
    if memory_rows:
        print()
        print(f"peak traced memory, one exact-pin resolution of a {args.large_size}-package graph (tracemalloc)")
        print(f"{'implementation':<16}{'packages':>9}{'peak MiB':>10}{'seconds':>9}")
        for name, count, peak, elapsed in memory_rows:
            print(f"{name:<16}{count:>9}{peak / 2**20:>10.1f}{elapsed:>9.2f}")


def main(argv=None):
    args = parse_args(argv)
    module = importlib.import_module(MODULE_NAME)
    implementations = [("module", module), ("twin", twin)]
    prepare([module, twin])
    saved_flags = {name: impl.PACKAGING_AVAILABLE for name, impl in implementations}
    try:
        workload_rows = bench_workloads(args, implementations)
        call_rows = bench_single_calls(args, implementations)
        memory_rows = [] if args.no_memory else bench_memory(args, implementations)
    finally:
        for name, impl in implementations:
            impl.PACKAGING_AVAILABLE = saved_flags[name]
    print_report(args, workload_rows, call_rows, memory_rows)
    return 0 if all(row[4] for row in workload_rows) else 1


if __name__ == "__main__":
    sys.exit(main())
