#!/usr/bin/env bash
# Builds a wheel of the project, installs it into a new virtual environment and
# resolves a small in-memory index there. Then it uninstalls the wheel, puts
# only the compiled module into a host application's own tarnwel_master
# package and resolves again, as a host that takes just the .so would.
#
# Usage: scripts/wheel-smoke.sh [WHEEL_DIR]    (default: dist)
# Needs the project environment (.venv, `make build`) for the build tools.
set -euo pipefail
cd "$(dirname "$0")/.."

PY=.venv/bin/python
[ -x "$PY" ] || { echo "wheel-smoke: $PY is missing; run make build first" >&2; exit 1; }
out=${1:-dist}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "wheel-smoke: building the wheel into $out"
rm -f "$out"/tarnwel_dependency_resolver-*.whl
# A build folder of its own keeps the development build untouched.
"$PY" -m pip wheel . -q --no-deps --no-build-isolation -C build-dir=build/wheel-smoke -w "$out"
wheel=$(echo "$out"/tarnwel_dependency_resolver-*.whl)
[ -f "$wheel" ] || { echo "wheel-smoke: no wheel was built" >&2; exit 1; }

echo "wheel-smoke: installing $(basename "$wheel") into a new environment"
"$(scripts/find-python.sh)" -m venv "$work/venv"
VPY=$work/venv/bin/python
"$VPY" -m pip install -q "$wheel"

# The smoke test: resolve through a fake index client and check the outcome.
# SMOKE_ROOT is the folder that the module and its sibling modules must come from.
cat > "$work/smoke.py" <<'EOF'
import asyncio
import os
import sys
from pathlib import Path

from tarnwel_master.business_layer import dependency_resolver as dr

root = Path(os.environ["SMOKE_ROOT"]).resolve()
for name in (dr.__name__, dr.PackageIndexClient.__module__):
    origin = Path(sys.modules[name].__file__).resolve()
    assert root in origin.parents, f"{name} was loaded from {origin}, not from {root}"
assert dr.PACKAGING_AVAILABLE, "packaging was not installed with the module"


class Index:
    dependencies = {
        ("app", "1.0"): [
            {"name": "lib", "version_spec": ">=1.0,<2"},
            {"name": "docs-only", "version_spec": "", "markers": "extra == 'docs'"},
        ],
        ("lib", "1.4"): [{"name": "app", "version_spec": "==1.0"}],
    }
    versions = {"lib": ["2.0", "1.5rc1", "1.4", "1.0"], "app": ["1.0"]}

    async def get_dependencies(self, name, version):
        await asyncio.sleep(0)
        return self.dependencies.get((name, version), [])

    async def get_versions(self, name):
        await asyncio.sleep(0)
        return self.versions.get(name)

    def check_specifier_in_dist(self, name, version_spec, extras):
        return None


resolver = dr.DependencyResolver(settings_manager=None)
resolver.client = Index()
result = asyncio.run(resolver.resolve([dr.PackageSpec("app", "1.0")]))
pins = [(p["spec"]["name"], p["spec"]["version"]) for p in result.to_dict()["packages"]]
assert result.success and pins == [("app", "1.0"), ("lib", "1.4")], result.to_dict()
print(f"wheel-smoke: resolved {pins} with the module from {dr.__file__}")
EOF

installed=$(cd "$work" && "$VPY" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
(cd "$work" && SMOKE_ROOT=$installed "$VPY" smoke.py)
for typed in py.typed dependency_resolver.pyi; do
  [ -f "$installed/tarnwel_master/business_layer/$typed" ] || { echo "wheel-smoke: the wheel lacks $typed" >&2; exit 1; }
done

echo "wheel-smoke: only the compiled module, inside a host's own package"
"$VPY" -m pip uninstall -q -y tarnwel-dependency-resolver
host=$work/host/tarnwel_master
mkdir -p "$host/business_layer/packages"
touch "$host/__init__.py" "$host/business_layer/__init__.py" "$host/business_layer/packages/__init__.py"
cat > "$host/logging_config.py" <<'EOF'
import logging

def get_logger(name):
    return logging.getLogger(name)

def setup_logging_subprocess():
    logging.basicConfig()
EOF
cat > "$host/business_layer/packages/package_index_client.py" <<'EOF'
class PackageIndexClient:
    def __init__(self, settings_manager):
        self.settings_manager = settings_manager
EOF
"$VPY" - "$wheel" "$host/business_layer" <<'EOF'
import sys, zipfile
from pathlib import Path
wheel, target = sys.argv[1], Path(sys.argv[2])
with zipfile.ZipFile(wheel) as archive:
    (member,) = [n for n in archive.namelist() if n.startswith("tarnwel_master/business_layer/dependency_resolver.") and n.endswith(".so")]
    (target / Path(member).name).write_bytes(archive.read(member))
EOF
(cd "$work" && PYTHONPATH=$work/host SMOKE_ROOT=$work/host "$VPY" smoke.py)

echo "wheel-smoke: OK $wheel"
