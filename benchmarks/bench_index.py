"""Latency benchmark: the resolve command against pip and uv over one loopback index.

Usage: python benchmarks/bench_index.py [--delay SECONDS] [--repeat N]   (make bench-index ARGS=...)

Each snapshot of real package metadata (../shared/data/index-snapshots;
skipped when that folder is absent) is served on 127.0.0.1 by
examples/serve_index.py as real small wheels, with every answer held back
--delay seconds (default 0.05), once without and once with core-metadata
announcements. The same requirement is then resolved, each run a new
process starting cold:

- by the resolve command (examples/resolve_example.py --json), with
  fetch-ahead, without it, and again with the cache folder of a first run;
- by pip (install --dry-run --ignore-installed --report, configuration and
  cache off) and by uv (pip compile, configuration and cache off).

Printed per run: the median wall time, the requests the server answered
and the packages in the result. pip and uv evaluate markers and backtrack,
the module keeps every record without an extra condition and never
backtracks, so their package counts differ. "same as folder" says whether
the command's result over HTTP equals its result from the same data as a
folder index.
"""

import argparse
import importlib.util
import statistics
import sys
import tempfile
import threading
from pathlib import Path

import installers
from index_folder import available_workloads, write_folder_index

ROOT = Path(__file__).resolve().parent.parent


def load_serve_index():
    spec = importlib.util.spec_from_file_location("serve_index", ROOT / "examples" / "serve_index.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def comparable(result, location):
    """The command's JSON result with the index's location taken out of its error texts."""
    return {**result, "errors": [error.replace(str(location), "<index>") for error in result["errors"]]}


class Served:
    """``with Served(pages, delay) as served``: the pages on a free loopback port, at ``served.url``."""

    def __init__(self, serve_index, pages, delay):
        self.server = serve_index.make_server(pages, delay=delay)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/simple/"

    def __enter__(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc_info):
        self.server.shutdown()
        self.server.server_close()


def measure(served, repeat, run):
    """(median seconds, requests of one run, package count, last output) of ``repeat`` runs of ``run()``."""
    times = []
    for _ in range(repeat):
        before = served.server.requests
        seconds, packages, output = run()
        requests = served.server.requests - before
        times.append(seconds)
    return statistics.median(times), requests, packages, output


def bench_workload(serve_index, snapshot, requirement, delay, repeat):
    with tempfile.TemporaryDirectory(prefix="bench-index-") as scratch:
        index_dir = Path(scratch) / "index"
        releases = write_folder_index(snapshot, index_dir)
        _, _, from_folder = installers.module_command(requirement, ["--index-dir", str(index_dir)])
        expected = comparable(from_folder, index_dir)
        print(f"\n{requirement}  ({snapshot.name}: {releases} releases; {delay * 1000:g} ms per request; "
              f"median of {repeat})")
        print(f"  {'core metadata':<14}{'tool':<30}{'wall s':>8}{'requests':>10}{'packages':>10}")
        summary = {}
        for core_metadata in (False, True):
            pages = serve_index.simple_api_pages(index_dir, core_metadata=core_metadata)
            with Served(serve_index, pages, delay) as served:
                url_args = ["--index-url", served.url]
                warm_cache = Path(scratch) / f"warm-{core_metadata}"
                installers.module_command(requirement, url_args, cache_dir=str(warm_cache))
                runs = [
                    ("resolve command", lambda: installers.module_command(requirement, url_args)),
                    ("  without fetch-ahead", lambda: installers.module_command(requirement, url_args, fetch_ahead=False)),
                    ("  warm cache folder", lambda: installers.module_command(requirement, url_args, cache_dir=str(warm_cache))),
                    ("pip", lambda: installers.pip(requirement, served.url)),
                    ("uv", lambda: installers.uv(requirement, served.url)),
                ]
                for label, run in runs:
                    seconds, requests, packages, output = measure(served, repeat, run)
                    note = ""
                    if label.strip().startswith(("resolve", "without", "warm")):
                        same = comparable(output, served.url) == expected
                        note = "  same as folder" if same else "  DIFFERS from folder"
                    elif packages is None:
                        note = f"  failed: {' '.join(output)}"
                    announced = "yes" if core_metadata else "no"
                    print(f"  {announced:<14}{label:<30}{seconds:>8.2f}{requests:>10}{packages if packages is not None else '-':>10}{note}")
                    summary[(core_metadata, label)] = seconds
        for core_metadata in (False, True):
            ours, pip_s, uv_s = (summary[(core_metadata, name)] for name in ("resolve command", "pip", "uv"))
            print(f"  core metadata {'yes' if core_metadata else 'no'}: command/pip {ours / pip_s:.2f}, command/uv {ours / uv_s:.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--delay", type=float, default=0.05, help="seconds each answer is held back (default 0.05)")
    parser.add_argument("--repeat", type=int, default=3, help="runs per tool; the median is printed (default 3)")
    args = parser.parse_args()
    workloads = available_workloads()
    if not workloads:
        print("no index snapshots in ../shared/data/index-snapshots: nothing to measure")
        return
    serve_index = load_serve_index()
    for snapshot, requirement in workloads:
        bench_workload(serve_index, snapshot, requirement, args.delay, args.repeat)


if __name__ == "__main__":
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    main()
