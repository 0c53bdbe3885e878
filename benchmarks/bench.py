"""Compare the compiled resolver with its plain-Python twin.

Three variants, each measured in the same rounds: the module with its native
version engine ("engine"), the module with the engine switched off at load
("off", DEPENDENCY_RESOLVER_NATIVE_VERSIONS=0), and the plain-Python twin.
Each module variant lives in its own worker process (the switch is read once
per process); requests alternate between them round by round, and the order
rotates every round. Everything runs once with the installed packaging and
once with packaging 25.0 (installed on first use into build/packaging-releases).

    .venv/bin/python benchmarks/bench.py [--rounds N] [--quick] [--no-memory]
"""

import argparse
import json
import math
import statistics
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
WORKER = HERE / "bench_worker.py"

# The project root: graphs and the packaging releases (whose cache under
# build/ the version tests share) come from the shared `reference` package.
sys.path.insert(0, str(ROOT))

from reference import graphs, releases  # noqa: E402

SYNTHETIC = ["pins", "pins-packaging", "ranges"]
VARIANTS = ["engine", "off", "twin"]  # "engine" and "twin" share a worker
# Whole resolutions are also timed against their floor: the same collaborator
# calls replayed alone (floor.py), in the engine's worker.
WORKLOAD_VARIANTS = VARIANTS + ["floor"]
# Shortest time one timing sample should take; small workloads repeat within a sample.
SAMPLE_SECONDS = 0.04
# twin/engine wanted per workload: at least half of what the floor allows.
TARGETS = {"ranges": 15.0, "pins-packaging": 4.5, "pins": 1.5, "real-data sum": 3.0}


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7, help="timing rounds per workload (at least 5)")
    parser.add_argument("--quick", action="store_true", help="smaller graphs and fewer calls, for a smoke run")
    parser.add_argument("--size", type=int, help="packages per workload graph")
    parser.add_argument("--large-size", type=int, help="packages in the memory graph")
    parser.add_argument("--no-memory", action="store_true", help="skip the memory measurement")
    parser.add_argument("--releases", default="installed,25.0",
                        help="comma-separated packaging releases ('installed' = the environment's own)")
    args = parser.parse_args(argv)
    args.rounds = max(5, args.rounds)
    args.size = args.size or (500 if args.quick else graphs.DEFAULT_SIZE)
    args.large_size = args.large_size or (10_000 if args.quick else graphs.LARGE_SIZE)
    args.calls = 5_000 if args.quick else 50_000
    return args


def release_path(release):
    """PYTHONPATH entry holding packaging `release` alone ('' for the installed one)."""
    if release == "installed":
        return ""
    return str(releases.release_directory(release))


class WorkerProcess:
    def __init__(self, engine, packaging_path):
        env = releases.engine_environment(engine, packaging_path)
        self.process = subprocess.Popen([sys.executable, str(WORKER)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, env=env)

    def ask(self, op, **request):
        self.process.stdin.write(json.dumps(dict(request, op=op)) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"benchmark worker stopped during {op} {request}")
        return json.loads(line)

    def close(self):
        self.process.stdin.close()
        self.process.wait()


class Variants:
    """The three variants for one packaging release, by name."""

    def __init__(self, packaging_path):
        self.with_engine = WorkerProcess(True, packaging_path)
        self.without = WorkerProcess(False, packaging_path)

    def ask(self, variant, op, **request):
        if variant == "off":
            return self.without.ask(op, impl="module", **request)
        impl = variant if variant in ("twin", "floor") else "module"
        return self.with_engine.ask(op, impl=impl, **request)

    def setup(self, size):
        found = self.with_engine.ask("setup", size=size)
        other = self.without.ask("setup", size=size)
        assert found == other, (found, other)
        return found

    def close(self):
        self.with_engine.close()
        self.without.close()


def alternate(rounds, measure, variants=VARIANTS):
    """Median of `measure(variant)` per variant; who goes first rotates each round."""
    samples = {variant: [] for variant in variants}
    for round_index in range(rounds):
        shift = round_index % len(variants)
        for variant in variants[shift:] + variants[:shift]:
            samples[variant].append(measure(variant))
    return {variant: statistics.median(values) for variant, values in samples.items()}


def bench_workloads(args, variants, names):
    rows = []
    for name in names:
        results = {variant: variants.ask(variant, "result", workload=name) for variant in VARIANTS}
        same = len({result["fingerprint"] for result in results.values()}) == 1
        calls = variants.with_engine.ask("floor", workload=name)
        same = same and calls["same_calls"] and calls["same_answers"]
        once = variants.ask("twin", "time", workload=name, repeat=1)
        repeat = max(1, math.ceil(SAMPLE_SECONDS / max(once, 1e-6)))
        medians = alternate(args.rounds, lambda v: variants.ask(v, "time", workload=name, repeat=repeat),
                            WORKLOAD_VARIANTS)
        first = results["engine"]
        rows.append((name, first["packages"], first["conflicts"], medians, same, calls["calls"]))
    return rows


def bench_single_calls(args, variants, labels):
    return [(label, alternate(args.rounds, lambda v: variants.ask(v, "call", label=label, calls=args.calls)))
            for label in labels]


def bench_memory(args, variants):
    rows = []
    for packaging in (False, True):
        for variant in VARIANTS:
            found = variants.ask(variant, "memory", size=args.large_size, packaging=packaging)
            rows.append(("with packaging" if packaging else "exact pins", variant, found))
    return rows


# ------------------------------------------------------------------- report


def ratio(medians, variant="engine"):
    return medians["twin"] / medians[variant]


def print_workloads(rows, real_data):
    print(f"{'workload':<16}{'packages':>9}{'conflicts':>10}{'engine ms':>11}{'off ms':>9}{'twin ms':>9}"
          f"{'twin/engine':>12}{'twin/off':>9}  same result and calls")
    for name, packages, conflicts, medians, same, _ in rows:
        print(f"{name:<16}{packages:>9}{conflicts:>10}{medians['engine'] * 1e3:>11.2f}{medians['off'] * 1e3:>9.2f}"
              f"{medians['twin'] * 1e3:>9.2f}{ratio(medians):>12.2f}{ratio(medians, 'off'):>9.2f}"
              f"  {'yes' if same else 'NO'}")
    real = [row for row in rows if row[0] in real_data]
    if real:
        total = {variant: sum(row[3][variant] for row in real) for variant in WORKLOAD_VARIANTS}
        print(f"{'real-data sum':<16}{'':>9}{'':>10}{total['engine'] * 1e3:>11.2f}{total['off'] * 1e3:>9.2f}"
              f"{total['twin'] * 1e3:>9.2f}{ratio(total):>12.2f}{ratio(total, 'off'):>9.2f}")
        return total
    return None


def print_floor(rows, real_total):
    """Each workload against its floor: the same collaborator calls replayed alone."""
    print()
    print("the floor: the same collaborator calls replayed alone; ceiling = twin/floor, "
          "reached = (twin/engine) / ceiling, own = (engine - floor) / engine")
    print(f"{'workload':<16}{'calls':>7}{'engine ms':>11}{'twin ms':>9}{'floor ms':>10}{'twin/engine':>12}"
          f"{'ceiling':>9}{'reached':>9}{'own':>7}")
    lines = [(name, calls, medians) for name, _, _, medians, _, calls in rows]
    if real_total:
        lines.append(("real-data sum", None, real_total))
    for name, calls, medians in lines:
        engine, twin, floor = medians["engine"], medians["twin"], medians["floor"]
        print(f"{name:<16}{'' if calls is None else calls:>7}{engine * 1e3:>11.2f}{twin * 1e3:>9.2f}"
              f"{floor * 1e3:>10.2f}{twin / engine:>12.2f}{twin / floor:>9.2f}{floor / engine:>8.0%}"
              f"{(engine - floor) / engine:>7.0%}")


def check_targets(release, rows, real_total):
    ratios = {name: ratio(medians) for name, _, _, medians, _, _ in rows}
    if real_total:
        ratios["real-data sum"] = ratio(real_total)
    for name, target in TARGETS.items():
        if name in ratios:
            verdict = "met" if ratios[name] >= target else "MISSED"
            print(f"  target {name} twin/engine >= {target}: {ratios[name]:.2f} {verdict}")


def print_report(args, reports, memory_rows):
    print(f"Python {sys.version.split()[0]}; {args.rounds} rounds, medians; ratios = twin / module variant")
    for release, setup, rows, call_rows in reports:
        print()
        print(f"== packaging {setup['packaging']} ({release})")
        print(f"resolve() over {args.size}-package graphs, and over real index snapshots (newest stable root)")
        real_total = print_workloads(rows, setup["real_data"])
        if not setup["real_data"]:
            print(f"  (real-data workloads skipped: no snapshots in {HERE.parents[1] / 'shared' / 'data'})")
        print_floor(rows, real_total)
        check_targets(release, rows, real_total)
        if call_rows:
            print()
            print(f"single calls, {args.calls} each (call + drive to completion)")
            print(f"{'method (path)':<48}{'engine ns':>10}{'off ns':>8}{'twin ns':>9}{'twin/engine':>12}")
            for label, medians in call_rows:
                print(f"{label:<48}{medians['engine'] * 1e9:>10.0f}{medians['off'] * 1e9:>8.0f}"
                      f"{medians['twin'] * 1e9:>9.0f}{ratio(medians):>12.2f}")
    if memory_rows:
        print()
        print(f"peak traced memory, one resolution of a {args.large_size}-package graph (tracemalloc)")
        print(f"{'path':<16}{'variant':<9}{'packages':>9}{'peak MiB':>10}{'seconds':>9}")
        for path, variant, found in memory_rows:
            print(f"{path:<16}{variant:<9}{found['packages']:>9}{found['peak'] / 2**20:>10.1f}{found['seconds']:>9.2f}")


def main(argv=None):
    args = parse_args(argv)
    reports = []
    memory_rows = []
    all_same = True
    for index, release in enumerate(args.releases.split(",")):
        variants = Variants(release_path(release))
        try:
            setup = variants.setup(args.size)
            rows = bench_workloads(args, variants, setup["workloads"])
            all_same = all_same and all(row[4] for row in rows)
            # Single calls and memory do not depend on the packaging release: first release only.
            call_rows = bench_single_calls(args, variants, SINGLE_CALL_LABELS) if index == 0 else []
            if index == 0 and not args.no_memory:
                memory_rows = bench_memory(args, variants)
        finally:
            variants.close()
        reports.append((release, setup, rows, call_rows))
    print_report(args, reports, memory_rows)
    return 0 if all_same else 1


SINGLE_CALL_LABELS = [
    "_get_all_versions (instant client)",
    "_get_latest_version (no packaging)",
    "_get_latest_version (packaging)",
    "_resolve_best_version (environment hit)",
    "_resolve_best_version (exact pin, no packaging)",
    "_resolve_best_version (exact pin, packaging)",
    "get_package_dependencies (from_dist=True)",
    "resolve([])",
    "_normalize_name (plain call)",
]


if __name__ == "__main__":
    sys.exit(main())
