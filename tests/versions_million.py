"""The version engine against every known packaging release on a million
generated versions and a million generated containment questions per release
(plus the comparisons of neighbouring versions along the way). Prints one line
per release and exits non-zero on any difference.

    .venv/bin/python tests/versions_million.py [--count N] [--seed S] [--release X.Y ...]
"""

import argparse
import sys
import time

import versions_cases
import versions_support

CANDIDATES_PER_SET = 250


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=1_000_000, help="versions and containment questions per release")
    parser.add_argument("--seed", type=int, default=440)
    parser.add_argument("--release", action="append", choices=list(versions_support.known_releases()))
    args = parser.parse_args()

    started = time.perf_counter()
    # Half as many candidates again as asked: pre-releases, invalid spellings
    # and sets handed back or invalid make no containment question.
    sets = -(-args.count * 3 // (2 * CANDIDATES_PER_SET))
    job = {
        "sequence": versions_cases.random_versions(args.seed, args.count),
        "contains": versions_cases.specifier_cases(args.seed + 1, sets, CANDIDATES_PER_SET),
    }
    print(f"generated {args.count:,} versions and {sets:,} specifier sets x {CANDIDATES_PER_SET} candidates "
          f"(seed {args.seed}) in {time.perf_counter() - started:.0f} s", flush=True)

    failed = False
    for release in args.release or versions_support.known_releases():
        started = time.perf_counter()
        report = versions_support.compare_with_release(release, job)
        checked, decided = report["checked"], report["decided"]
        cases = checked.get("parse", 0) + checked.get("contains", 0)
        summary = ", ".join(f"{kind} {checked[kind]:,} ({decided[kind] / checked[kind]:.1%} decided)" for kind in checked)
        print(f"packaging {release}: {cases:,} parse/containment cases: {summary}; "
              f"{report['difference_count']} differences ({time.perf_counter() - started:.0f} s)", flush=True)
        for difference in report["differences"]:
            print(f"    {difference['kind']}: {difference['input']}: engine {difference['engine']}, "
                  f"packaging {difference['packaging']}")
        failed = failed or report["difference_count"] > 0
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
