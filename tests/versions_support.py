"""Set-up for the version engine's differential tests: builds the test-only
probe extension, installs each known packaging release into its own folder,
and runs the comparison of engine and release in a child interpreter per
release. Everything is cached under build/ and rebuilt when its inputs change.
"""

import functools
import hashlib
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from reference.releases import (  # noqa: F401 - re-exported for the version tests
    CACHE, ENGINE_SWITCH, ROOT, SANITIZER_VARIABLES, SetupFailed, engine_environment, plain_environment,
    release_directory, run_tool,
)

PROBE_SOURCE = ROOT / "tests" / "versions_probe"
ORACLE = ROOT / "tests" / "versions_oracle.py"
TEST_VECTORS = ROOT.parent / "shared" / "data" / "packaging-test-vectors.json"



def sanitized_run():
    """True inside the sanitizer suite, where the ASan runtime is preloaded:
    the probe is then built sanitized as well."""
    return "libasan" in os.environ.get("LD_PRELOAD", "")


def venv_tool(name):
    here = Path(sys.executable).parent / name
    found = str(here) if here.exists() else shutil.which(name)
    if not found:
        raise SetupFailed(f"{name} is not installed (pip install -r requirements-dev.txt)")
    return found


def _probe_inputs_digest(sanitize):
    digest = hashlib.sha256()
    sources = sorted((ROOT / "src" / "versions").glob("*")) + sorted(PROBE_SOURCE.glob("*"))
    sources.append(ROOT / "src" / "runtime" / "ref.hpp")
    for path in sources:
        digest.update(path.name.encode())
        digest.update(path.read_bytes())
    digest.update(f"{sys.version}|{sys.executable}|{sanitize}".encode())
    return digest.hexdigest()[:16]


def probe_directory():
    """The folder holding a _versions_probe built from the current sources."""
    sanitize = sanitized_run()
    variant = "asan" if sanitize else "release"
    target = CACHE / "versions-probe" / f"{variant}-{_probe_inputs_digest(sanitize)}"
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    if (target / f"_versions_probe{suffix}").exists():
        return target
    work = target.with_name(target.name + f".tmp{os.getpid()}")
    shutil.rmtree(work, ignore_errors=True)
    run_tool(
        [
            venv_tool("cmake"), "-S", str(PROBE_SOURCE), "-B", str(work), "-G", "Ninja",
            f"-DCMAKE_MAKE_PROGRAM={venv_tool('ninja')}",
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DCMAKE_BUILD_TYPE=" + ("RelWithDebInfo" if sanitize else "Release"),
            f"-DPROBE_SANITIZE={'ON' if sanitize else 'OFF'}",
        ],
        "configuring the version probe",
    )
    run_tool([venv_tool("cmake"), "--build", str(work)], "building the version probe")
    if not (work / f"_versions_probe{suffix}").exists():
        raise SetupFailed(f"the probe build left no _versions_probe{suffix} in {work}")
    try:
        work.rename(target)
    except OSError:  # built meanwhile by another run
        shutil.rmtree(work, ignore_errors=True)
    for stale in target.parent.glob(f"{variant}-*"):
        if stale != target and ".tmp" not in stale.name:
            shutil.rmtree(stale, ignore_errors=True)
    return target


def load_probe(directory=None):
    """The _versions_probe module built from the current sources (or found in `directory`)."""
    directory = Path(directory) if directory else probe_directory()
    path = next(directory.glob("_versions_probe*.so"))
    spec = importlib.util.spec_from_file_location("_versions_probe", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@functools.cache
def known_releases():
    """{release: family name} for every packaging release the engine claims
    to match, oldest first, as the engine itself lists them."""
    return dict(load_probe().known_releases())


def compare_with_release(release, job, timeout=3600):
    """Runs the oracle for one release on `job` (see versions_oracle.py);
    returns its report."""
    done = subprocess.run(
        [
            sys.executable, str(ORACLE), "--packaging", str(release_directory(release)),
            "--probe", str(probe_directory()), "--release", release,
        ],
        input=json.dumps(job), capture_output=True, text=True, timeout=timeout,
    )
    if done.returncode != 0:
        raise AssertionError(f"the oracle for packaging {release} failed:\n{done.stdout}\n{done.stderr}")
    return json.loads(done.stdout)
