"""The example resolution in examples/, run as a person would run it."""

import importlib.metadata
import json
import subprocess
import sys
from pathlib import Path

import pytest
from packaging.specifiers import SpecifierSet

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
SCRIPT = EXAMPLES / "resolve_example.py"

# The four requested packages, in the order of the request.
ROOTS = [("requests", "2.31.0"), ("fastapi", "0.109.0"), ("botocore", "1.34.0"), ("marshmallow", "3.20.2")]

# Their dependencies in breadth-first discovery order over examples/index:
# name, version chosen from the index, specifier of the first request for it.
DEPENDENCIES = [
    ("charset-normalizer", "3.3.2", "<4,>=2"),
    ("idna", "3.6", "<4,>=2.5"),
    ("urllib3", "2.2.1", "<3,>=1.21.1"),
    ("certifi", "2024.2.2", ">=2017.4.17"),
    ("PySocks", "1.7.1", "!=1.5.7,>=1.5.6"),  # only through the extra socks of requests
    ("pydantic", "2.6.4", "!=1.8,!=1.8.1,!=2.0.0,!=2.0.1,!=2.1.0,<3.0.0,>=1.7.4"),  # 2.6.0b1 is newer but a pre-release
    ("starlette", "0.35.1", "<0.36.0,>=0.35.0"),
    ("typing-extensions", "4.10.0", ">=4.8.0"),
    ("jmespath", "1.0.1", "<2.0.0,>=0.7.1"),
    ("python-dateutil", "2.9.0.post0", "<3.0.0,>=2.1"),
    ("packaging", "24.0", ">=17.0"),
    ("annotated-types", "0.6.0", ">=0.4.0"),
    ("pydantic-core", "2.16.3", "==2.16.3"),  # exact pin of pydantic 2.6.4
    ("anyio", "4.3.0", "<5,>=3.4.0"),
    ("six", "1.16.0", ">=1.5"),
    ("sniffio", "1.3.1", ">=1.1"),
    ("exceptiongroup", "1.2.0", ">=1.0.2"),
]

# Installed here, these would cut off part of the walk or the conflict that
# the expectations below rely on.
MUST_NOT_BE_INSTALLED = ["urllib3", "pydantic", "starlette", "anyio", "python-dateutil"]


def installed_version(name, version_spec):
    """The installed version of ``name`` when it meets ``version_spec``, else None."""
    try:
        version = importlib.metadata.version(name)
    except importlib.metadata.PackageNotFoundError:
        return None
    return version if SpecifierSet(version_spec).contains(version, prereleases=True) else None


def expected_rows():
    """(name, version, is_direct, from_dist) per package, taking installed dependencies into account."""
    rows = [(name, version, True, False) for name, version in ROOTS]
    for name, index_version, version_spec in DEPENDENCIES:
        installed = installed_version(name, version_spec)
        rows.append((name, installed or index_version, False, installed is not None))
    return rows


@pytest.fixture(scope="module", autouse=True)
def environment_fits_the_example():
    present = [name for name in MUST_NOT_BE_INSTALLED if installed_version(name, "")]
    if present:
        pytest.skip(f"the example expects these packages not to be installed here: {present}")
    if not installed_version("packaging", ">=17.0"):
        pytest.skip("the example expects packaging>=17.0 to be installed here")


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
    rows = [(p["spec"]["name"], p["spec"]["version"], p["is_direct"], p["from_dist"]) for p in result["packages"]]
    assert rows == expected_rows()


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

    from_environment = [name for name, _, _, from_dist in expected_rows() if from_dist]
    assert "packaging" in from_environment
    assert [name for name, p in packages.items() if p["from_dist"]] == from_environment
    assert [name for name, p in packages.items() if p["spec"]["from_dist"]] == from_environment
    cached = {name: p["path"] for name, p in packages.items() if p["path"] is not None}
    assert sorted(cached) == ["certifi", "requests"]
    assert cached["requests"].endswith("requests[socks]-2.31.0.pkg")
    assert cached["certifi"].endswith("certifi-2024.2.2.pkg")
    assert packages["requests"]["spec"]["extras"] == ["socks"]


def test_text_report_shows_the_key_facts(text_run):
    out = text_run.stdout
    lines = out.splitlines()
    packaging_row = next(line for line in lines if line.split()[1:2] == ["packaging"])

    assert f"Discovery order ({len(expected_rows())} packages):" in out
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
