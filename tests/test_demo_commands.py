"""The demo as a user runs it: through a package index served over HTTP, and
through make, whose standard output must carry nothing but the demo's own.
"""

import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
DEMO = ROOT / "examples" / "resolve_example.py"
SERVE = ROOT / "examples" / "serve_index.py"

CACHE_DIR = re.compile(r"/[^\s\"]*package-cache-[^/\s\"]+")


def same_run(text):
    """The output with what differs between any two runs (the temporary cache
    folder, the index location) replaced by placeholders."""
    text = CACHE_DIR.sub("<cache>", text)
    return re.sub(r"^Package index: .*$", "Package index: <index>", text, flags=re.MULTILINE)


@pytest.fixture(scope="module")
def served_index():
    """examples/serve_index.py serving examples/index on a free port; yields its URL."""
    server = subprocess.Popen(
        [sys.executable, str(SERVE), "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True
    )
    try:
        url = server.stdout.readline().strip()
        assert re.fullmatch(r"http://127\.0\.0\.1:\d+/simple/", url), url
        yield url
    finally:
        server.terminate()
        server.wait(timeout=30)


def demo(*args):
    done = subprocess.run([sys.executable, str(DEMO), *args], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done


@pytest.mark.parametrize("args", [[], ["--json"]], ids=["report", "json"])
def test_demo_over_http_prints_what_the_folder_demo_prints(dr, served_index, args):
    from_folder = demo(*args)
    over_http = demo(*args, "--index-url", served_index)

    assert same_run(over_http.stdout) == same_run(from_folder.stdout)
    if not args:
        assert f"Package index: {served_index}\n" in over_http.stdout
    assert "Resolved 21 packages" in over_http.stderr


# --- through make -----------------------------------------------------------


def make(*args):
    if shutil.which("make") is None:
        pytest.skip("make is not installed")
    # Run as a user would, not as a sub-make of `make test`: make puts its
    # command-line variables (`make test ARGS=...`) into the environment too.
    env = {k: v for k, v in os.environ.items() if k not in ("MAKELEVEL", "MAKEFLAGS", "MFLAGS", "ARGS")}
    return subprocess.run(["make", *args], cwd=ROOT, env=env, capture_output=True, text=True, timeout=900)


@pytest.mark.slow
def test_a_second_build_has_nothing_to_do():
    make("build")

    assert make("-q", "build").returncode == 0  # -q: exit status 0 when everything is up to date


@pytest.mark.slow
@pytest.mark.parametrize("silent", [["-s"], []], ids=["make -s", "make"])
def test_make_demo_json_is_clean_json_on_standard_output(dr, silent):
    done = make(*silent, "demo", "ARGS=--json")

    assert done.returncode == 0, done.stderr
    assert done.stdout.endswith("}\n")
    result = json.loads(done.stdout)
    assert result["success"] is True and len(result["packages"]) == 21
    assert same_run(done.stdout) == same_run(demo("--json").stdout)
    assert "Resolved 21 packages" in done.stderr  # the log lines go to standard error


@pytest.mark.slow
def test_make_demo_with_an_index_url_prints_the_folder_report(dr, served_index):
    over_http = make("demo", f"ARGS=--index-url {served_index}")
    from_folder = make("demo")

    assert over_http.returncode == 0, over_http.stderr
    assert same_run(over_http.stdout) == same_run(from_folder.stdout)
    assert from_folder.stdout.startswith("Request:")


@pytest.mark.slow
def test_make_demo_passes_requirements_through(dr):
    done = make("-s", "demo", """ARGS=--json --index-dir examples/index "requests[socks]==2.31.0" 'six; python_version < "3"'""")

    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout)
    direct = [(p["spec"]["name"], p["spec"]["version"], p["spec"]["extras"]) for p in result["packages"] if p["is_direct"]]
    assert direct == [("requests", "2.31.0", ["socks"])]
    assert "PySocks" in [p["spec"]["name"] for p in result["packages"]]
    assert "Ignoring six; python_version < \"3\"" in done.stderr
