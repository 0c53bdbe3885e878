"""Resolves with the installed module: through a fake index, and, given
SMOKE_INDEX (a folder of METADATA files), through the host's own index
client. The module and the index client must come from SMOKE_ROOT.
"""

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

if os.environ.get("SMOKE_INDEX"):
    resolver = dr.DependencyResolver({"package_index_dir": os.environ["SMOKE_INDEX"]})
    result = asyncio.run(resolver.resolve([dr.PackageSpec("requests", "2.31.0", ["socks"])]))
    names = [p.spec.name for p in result.packages]
    assert result.success and names[0] == "requests" and "PySocks" in names, result.to_dict()
    print(f"wheel-smoke: resolved requests[socks] to {len(names)} packages through the host's index client")
