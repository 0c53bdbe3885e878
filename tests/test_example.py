"""The example resolution in examples/, run as a person would run it."""

import importlib.metadata
import json
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
SCRIPT = EXAMPLES / "resolve_example.py"

# Breadth-first discovery order over examples/index: the four requested
# packages, then their dependencies level by level.
EXPECTED_ORDER = [
    ("requests", "2.31.0"),
    ("fastapi", "0.109.0"),
    ("botocore", "1.34.0"),
    ("marshmallow", "3.20.2"),
    ("charset-normalizer", "3.3.2"),
    ("idna", "3.6"),
    ("urllib3", "2.2.1"),
    ("certifi", "2024.2.2"),
    ("PySocks", "1.7.1"),  # only through the extra socks of requests
    ("pydantic", "2.6.4"),  # 2.6.0b1 is newer but a pre-release
    ("starlette", "0.35.1"),  # newest inside <0.36.0,>=0.35.0
    ("typing-extensions", "4.10.0"),
    ("jmespath", "1.0.1"),
    ("python-dateutil", "2.9.0.post0"),
    ("packaging", importlib.metadata.version("packaging")),  # from this environment
    ("annotated-types", "0.6.0"),
    ("pydantic-core", "2.16.3"),  # exact pin of pydantic 2.6.4
    ("anyio", "4.3.0"),
    ("six", "1.16.0"),
    ("sniffio", "1.3.1"),
    ("exceptiongroup", "1.2.0"),
]


def installed(name):
    try:
        importlib.metadata.distribution(name)
    except importlib.metadata.PackageNotFoundError:
        return False
    return True


@pytest.fixture(scope="module", autouse=True)
def clean_environment():
    others = [name for name, _ in EXPECTED_ORDER if name != "packaging" and installed(name)]
    if others:
        pytest.skip(f"the example expects these packages not to be installed here: {others}")


def run_example(*args):
    return subprocess.run(
        [sys.executable, str(SCRIPT), *args], capture_output=True, text=True, timeout=120, check=False
    )


@pytest.fixture(scope="module")
def json_run(dr):
    run = run_example("--json")
    assert run.returncode == 0, run.stderr
    return run


@pytest.fixture(scope="module")
def text_run(dr):
    run = run_example()
    assert run.returncode == 0, run.stderr
    return run


def test_json_lists_packages_in_discovery_order(json_run):
    result = json.loads(json_run.stdout)

    assert result["success"] is True
    assert result["errors"] == []
    assert [(p["spec"]["name"], p["spec"]["version"]) for p in result["packages"]] == EXPECTED_ORDER
    assert [p["is_direct"] for p in result["packages"]] == [True] * 4 + [False] * (len(EXPECTED_ORDER) - 4)


def test_json_reports_the_urllib3_conflict_between_requests_and_botocore(json_run):
    conflicts = json.loads(json_run.stdout)["conflicts"]

    # botocore lists two urllib3 ranges under python_version markers; only
    # extra markers are honoured, so both ranges are requested.
    assert conflicts == [
        {"package": "urllib3", "existing_version": "2.2.1", "requested_version": "1.26.18", "requested_by": "botocore"},
        {"package": "urllib3", "existing_version": "2.2.1", "requested_version": "2.0.7", "requested_by": "botocore"},
    ]


def test_json_marks_the_installed_package_and_cached_paths(json_run):
    packages = {p["spec"]["name"]: p for p in json.loads(json_run.stdout)["packages"]}

    assert [name for name, p in packages.items() if p["from_dist"]] == ["packaging"]
    assert packages["packaging"]["spec"]["from_dist"] is True
    cached = {name: p["path"] for name, p in packages.items() if p["path"] is not None}
    assert sorted(cached) == ["certifi", "requests"]
    assert cached["requests"].endswith("requests[socks]-2.31.0.pkg")
    assert cached["certifi"].endswith("certifi-2024.2.2.pkg")
    assert packages["requests"]["spec"]["extras"] == ["socks"]


def test_text_report_shows_the_key_facts(text_run):
    out = text_run.stdout
    lines = out.splitlines()
    packaging_row = next(line for line in lines if line.split()[1:2] == ["packaging"])

    assert f"Installation order ({len(EXPECTED_ORDER)} packages):" in out
    assert packaging_row.split()[2:6] == [importlib.metadata.version("packaging"), "-", "no", "yes"]
    assert any(line.split()[1:2] == ["requests"] and line.endswith("requests[socks]-2.31.0.pkg") for line in lines)
    assert "Conflicts (2):" in out
    assert "urllib3 1.26.18 requested by botocore, but 2.2.1 was chosen first and is kept" in out
    assert "Errors: none" in out
    assert out.rstrip().endswith("Resolution succeeded.")


def test_text_run_logs_warnings_to_stderr(text_run):
    assert (
        "Conflict: urllib3 version 1.26.18 requested by botocore, but version 2.2.1 already resolved. Using 2.2.1."
        in text_run.stderr
    )
    assert "Found 2 version conflicts" in text_run.stderr
    assert "Resolved 21 packages (4 direct, 17 dependencies)" in text_run.stderr
