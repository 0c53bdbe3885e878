"""Child interpreters with a chosen packaging release and the version engine
on or off: each known release installed once into its own folder under
build/, and the environment that selects release and engine."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CACHE = ROOT / "build"

# Set to "0", it makes the module load with its version engine off.
ENGINE_SWITCH = "DEPENDENCY_RESOLVER_NATIVE_VERSIONS"

SANITIZER_VARIABLES = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC")


class SetupFailed(Exception):
    """A tool needed to prepare the comparison is missing or failed."""


def plain_environment():
    """The environment for build tools: no sanitizer runtime in compilers and pip."""
    return {k: v for k, v in os.environ.items() if k not in SANITIZER_VARIABLES}


def engine_environment(engine=True, packaging_path=""):
    """The environment for a child interpreter that loads the module with the
    version engine on or switched off and, given `packaging_path`, imports
    packaging from that folder first."""
    env = dict(os.environ)
    env.pop(ENGINE_SWITCH, None)
    if not engine:
        env[ENGINE_SWITCH] = "0"
    if packaging_path:
        env["PYTHONPATH"] = os.pathsep.join(p for p in [packaging_path, env.get("PYTHONPATH", "")] if p)
    return env


def run_tool(command, what):
    done = subprocess.run(command, env=plain_environment(), capture_output=True, text=True, timeout=900)
    if done.returncode != 0:
        raise SetupFailed(f"{what} failed:\n{done.stdout}\n{done.stderr}")


def release_directory(release):
    """A folder holding exactly packaging==release, installed once."""
    target = CACHE / "packaging-releases" / release
    if (target / "packaging" / "__init__.py").exists():
        return target
    work = target.with_name(target.name + f".tmp{os.getpid()}")
    shutil.rmtree(work, ignore_errors=True)
    run_tool(
        [
            sys.executable, "-m", "pip", "install", "-q", "--disable-pip-version-check", "--no-deps",
            "--target", str(work), f"packaging=={release}",
        ],
        f"installing packaging {release}",
    )
    try:
        work.rename(target)
    except OSError:
        shutil.rmtree(work, ignore_errors=True)
    return target
