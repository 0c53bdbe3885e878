"""One resolution by each tool, as a separate process against one index URL.

Each run returns (wall seconds, resolved package count, output). pip and uv
run with their configuration and caches switched off, so that every run
starts cold and reads nothing but the given index.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
COMMAND = ROOT / "examples" / "resolve_example.py"
BIN = Path(sys.executable).parent


def _clean_environment():
    """The environment without settings that would point pip or uv elsewhere."""
    env = {key: value for key, value in os.environ.items() if not key.startswith(("PIP_", "UV_"))}
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_DISABLE_PIP_VERSION_CHECK="1", UV_NO_CONFIG="1",
               UV_PYTHON_DOWNLOADS="never")
    return env


def _timed(args, **kwargs):
    started = time.perf_counter()
    done = subprocess.run(args, capture_output=True, text=True, env=_clean_environment(), timeout=600, **kwargs)
    return time.perf_counter() - started, done


def module_command(requirement, index_args, fetch_ahead=True, cache_dir=None):
    """The resolve command with ``--json``; the package count is the result's."""
    args = [sys.executable, str(COMMAND), "--json", *index_args, requirement]
    args += ["--cache-dir", cache_dir] if cache_dir else ["--no-cache"]
    if not fetch_ahead:
        args.append("--no-fetch-ahead")
    seconds, done = _timed(args)
    if not done.stdout.strip():
        raise RuntimeError(f"the resolve command printed nothing: {done.stderr[-2000:]}")
    result = json.loads(done.stdout)
    return seconds, len(result["packages"]), result


def pip(requirement, index_url):
    """``pip install --dry-run --ignore-installed --report``; the count is what it would install."""
    with tempfile.TemporaryDirectory() as scratch:
        report = Path(scratch) / "report.json"
        seconds, done = _timed([
            sys.executable, "-m", "pip", "install", "--dry-run", "--ignore-installed", "--isolated",
            "--no-cache-dir", "--quiet", "--report", str(report), "--index-url", index_url, requirement,
        ])
        if done.returncode != 0:
            return seconds, None, done.stderr.strip().splitlines()[-1:]
        installs = json.loads(report.read_text())["install"]
    return seconds, len(installs), sorted(f"{i['metadata']['name']}=={i['metadata']['version']}" for i in installs)


def uv(requirement, index_url):
    """``uv pip compile`` for this interpreter; the count is the lines it pins."""
    seconds, done = _timed(
        [str(BIN / "uv"), "pip", "compile", "-", "--no-cache", "--no-header", "--no-annotate", "--quiet",
         "--index-url", index_url, "--python", sys.executable],
        input=requirement + "\n",
    )
    if done.returncode != 0:
        return seconds, None, done.stderr.strip().splitlines()[-1:]
    pins = [line for line in done.stdout.splitlines() if line and not line.startswith(("#", " "))]
    return seconds, len(pins), pins
