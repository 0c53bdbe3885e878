"""The project as wheels: scripts/wheel-smoke.sh builds the module's wheel and
the stand-in host's wheel, installs them side by side into new virtual
environments in both orders and resolves there, then runs the module alone
inside a host's own package. Slow (two builds and two environments);
deselect with -m "not slow".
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
    """Runs the smoke script once; returns its completed process and the module's wheel."""
    out = tmp_path_factory.mktemp("wheel")
    done = subprocess.run(
        [str(SCRIPT), str(out)], cwd=ROOT, capture_output=True, text=True, timeout=900
    )
    wheels = list(out.glob("tarnwel_dependency_resolver-*.whl"))
    return done, wheels[0] if len(wheels) == 1 else None


@pytest.fixture(scope="module")
def host_wheel(smoke):
    wheels = list(smoke[1].parent.glob("tarnwel_host_standin-*.whl")) if smoke[1] else []
    assert len(wheels) == 1
    return wheels[0]


def test_smoke_script_installs_both_distributions_in_either_order_and_resolves(smoke):
    done, _ = smoke
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    for order, first in [("host-module", "tarnwel-host-standin"), ("module-host", "tarnwel-dependency-resolver")]:
        assert any(line.startswith(f"wheel-smoke: {order}: the ") and line.endswith(
            f"files of {first} are unchanged; no file belongs to both") for line in lines), order
    resolved = [line for line in lines if line.startswith("wheel-smoke: resolved [")]
    assert len(resolved) == 3
    assert all("/site-packages/tarnwel_master/business_layer/" in line for line in resolved[:2])
    assert "/host/tarnwel_master/business_layer/" in resolved[2]
    through_host_client = [line for line in lines if "through the host's index client" in line]
    assert len(through_host_client) == 2
    assert "wheel-smoke: removing the module leaves the host whole" in lines
    assert lines[-1].startswith("wheel-smoke: OK ")


def test_module_wheel_holds_only_the_module_stub_and_marker(smoke):
    _, wheel = smoke
    assert wheel is not None
    with zipfile.ZipFile(wheel) as archive:
        names = sorted(n for n in archive.namelist() if ".dist-info/" not in n)
    assert len(names) == 3 and names[0].endswith(sysconfig.get_config_var("EXT_SUFFIX")), names
    assert names[1:] == ["tarnwel_master/business_layer/dependency_resolver.pyi", "tarnwel_master/business_layer/py.typed"]


def test_host_wheel_holds_the_host_package_without_the_module(host_wheel):
    with zipfile.ZipFile(host_wheel) as archive:
        names = [n for n in archive.namelist() if ".dist-info/" not in n]
        metadata = wheel_member(archive, ".dist-info/METADATA").splitlines()
    for own in ("__init__.py", "logging_config.py", "settings_manager.py", "business_layer/__init__.py",
                "business_layer/packages/package_index_client.py", "business_layer/packages/simple_api_index.py"):
        assert f"tarnwel_master/{own}" in names
    assert not [n for n in names if "dependency_resolver" in n or n.endswith("py.typed")], names
    # The index client speaks HTTP itself: packaging is the host's only dependency.
    assert [line for line in metadata if line.startswith("Requires-Dist:")] == ["Requires-Dist: packaging"]


def wheel_member(archive, suffix):
    return archive.read(next(n for n in archive.namelist() if n.endswith(suffix))).decode()


def test_wheel_declares_its_dependency_and_interpreter(smoke):
    _, wheel = smoke
    assert wheel is not None
    with zipfile.ZipFile(wheel) as archive:
        metadata = wheel_member(archive, ".dist-info/METADATA").splitlines()
    assert "Requires-Dist: packaging" in metadata
    assert "Requires-Python: <3.14,>=3.13" in metadata
    assert [line for line in metadata if line.startswith("Requires-Dist:")] == ["Requires-Dist: packaging"]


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
