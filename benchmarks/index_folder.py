"""A snapshot of real package metadata as a folder index (<name>/<version>.METADATA).

The snapshots stay outside the repository (../shared/data/index-snapshots,
``{name: {version: {"dependencies": [requirement strings]}}}``); they are
turned into a folder in a temporary directory at run time. Versions that do
not parse are left out: the served index names its files by version.
"""

import json
import re
from pathlib import Path

from packaging.version import InvalidVersion, Version

_EXTRA = re.compile(r"""extra\s*==\s*['"]([^'"]+)['"]""")
SNAPSHOT_DIR = Path(__file__).resolve().parents[2] / "shared" / "data" / "index-snapshots"

# (snapshot file, requirement to resolve)
WORKLOADS = [
    ("pypi-2020-02-13-chalice.json", "chalice"),
    ("pypi-2020-02-13-dask.json", "dask[complete]"),
    ("pypi-2020-02-15-pandas.json", "pandas"),
]


def available_workloads():
    return [(SNAPSHOT_DIR / file, requirement) for file, requirement in WORKLOADS if (SNAPSHOT_DIR / file).is_file()]


def write_folder_index(snapshot_path, index_dir):
    """Write the snapshot as a folder index under ``index_dir``; returns the number of releases."""
    releases = 0
    for name, versions in json.loads(Path(snapshot_path).read_text()).items():
        folder = Path(index_dir) / re.sub(r"[-_.]+", "-", name).lower()
        for version, release in versions.items():
            try:
                Version(version)
            except InvalidVersion:
                continue
            folder.mkdir(parents=True, exist_ok=True)
            lines = ["Metadata-Version: 2.1", f"Name: {name}", f"Version: {version}"]
            # Installers honour only the extras a release declares.
            extras = sorted({match for line in release["dependencies"] for match in _EXTRA.findall(line)})
            lines += [f"Provides-Extra: {extra}" for extra in extras]
            lines += [f"Requires-Dist: {requirement}" for requirement in release["dependencies"]]
            (folder / f"{version}.METADATA").write_text("\n".join(lines) + "\n", encoding="utf-8")
            releases += 1
    return releases
