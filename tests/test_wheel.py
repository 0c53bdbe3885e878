"""The project as a wheel: scripts/wheel-smoke.sh builds it, installs it into
a new virtual environment and resolves there, then runs the module alone
inside a host's own package. Slow (a build and two environments); deselect
with -m "not slow".
"""

import subprocess
import sysconfig
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
SCRIPT = ROOT / "scripts" / "wheel-smoke.sh"

pytestmark = pytest.mark.slow


@pytest.fixture(scope="module")
def smoke(tmp_path_factory):
    """Runs the smoke script once; returns its completed process and the wheel."""
    out = tmp_path_factory.mktemp("wheel")
    done = subprocess.run(
        [str(SCRIPT), str(out)], cwd=ROOT, capture_output=True, text=True, timeout=900
    )
    wheels = list(out.glob("*.whl"))
    return done, wheels[0] if len(wheels) == 1 else None


def test_smoke_script_resolves_with_the_installed_wheel_and_with_the_bare_module(smoke):
    done, _ = smoke
    assert done.returncode == 0, done.stdout + done.stderr
    resolved = [line for line in done.stdout.splitlines() if line.startswith("wheel-smoke: resolved")]
    assert len(resolved) == 2
    assert "/site-packages/tarnwel_master/business_layer/" in resolved[0]
    assert "/host/tarnwel_master/business_layer/" in resolved[1]
    assert done.stdout.rstrip().splitlines()[-1].startswith("wheel-smoke: OK ")


def wheel_member(archive, suffix):
    return archive.read(next(n for n in archive.namelist() if n.endswith(suffix))).decode()


def test_wheel_declares_its_dependency_and_interpreter(smoke):
    _, wheel = smoke
    assert wheel is not None
    with zipfile.ZipFile(wheel) as archive:
        metadata = wheel_member(archive, ".dist-info/METADATA").splitlines()
        names = archive.namelist()
    assert "Requires-Dist: packaging" in metadata
    assert "Requires-Python: <3.14,>=3.13" in metadata
    for shipped in ("dependency_resolver.pyi", "py.typed"):
        assert f"tarnwel_master/business_layer/{shipped}" in names


def test_wheel_tag_matches_the_abi_the_module_was_built_for(smoke):
    _, wheel = smoke
    assert wheel is not None
    with zipfile.ZipFile(wheel) as archive:
        tags = [line.split(": ", 1)[1] for line in wheel_member(archive, ".dist-info/WHEEL").splitlines()
                if line.startswith("Tag: ")]
        (extension,) = [n for n in archive.namelist() if n.endswith(".so")]
    # A module built against the full C API carries the interpreter's own
    # suffix and may only be tagged for that interpreter; "abi3" promises
    # the stable ABI and needs a module built for it (suffix .abi3.so).
    if extension.endswith(".abi3.so"):
        expected_abi = "abi3"
    else:
        assert extension.endswith(sysconfig.get_config_var("EXT_SUFFIX"))
        expected_abi = "cp313"
    assert [tag.split("-")[:2] for tag in tags] == [["cp313", expected_abi]], (extension, tags)
