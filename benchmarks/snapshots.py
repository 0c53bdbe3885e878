"""Real-data workloads: resolutions over snapshots of real package metadata.

The snapshots live outside the repository, in <repo>/../shared/data/index-snapshots/
(`{name: {version: {"dependencies": [requirement strings]}}}`); they are read
at run time and nothing of them is committed. Each snapshot is one package
index; the root is the newest stable release of one project.
"""

import json
import re
from dataclasses import dataclass
from pathlib import Path

from packaging.version import InvalidVersion, Version

SNAPSHOT_DIR = Path(__file__).resolve().parents[2] / "shared" / "data" / "index-snapshots"

# (workload name, snapshot file, root project, requested extras)
ROOTS = [
    ("chalice", "pypi-2020-02-13-chalice.json", "chalice", []),
    ("dask[complete]", "pypi-2020-02-13-dask.json", "dask", ["complete"]),
    ("pandas", "pypi-2020-02-15-pandas.json", "pandas", []),
]

# name [extras] (specifier) ; markers   -- the parentheses are optional
_REQUIREMENT = re.compile(
    r"^\s*(?P<name>[A-Za-z0-9][A-Za-z0-9._-]*)\s*(?:\[(?P<extras>[^\]]*)\])?\s*"
    r"(?:\((?P<paren_spec>[^)]*)\)|(?P<spec>[^;]*?))\s*(?:;\s*(?P<markers>.*))?$"
)


def canonical(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def dependency_record(requirement):
    """A requirement string as the dependency record an index client returns."""
    match = _REQUIREMENT.match(requirement)
    if not match:
        raise ValueError(f"unreadable requirement {requirement!r}")
    spec = match["paren_spec"] if match["paren_spec"] is not None else match["spec"]
    record = {"name": match["name"], "version_spec": spec.strip()}
    if match["markers"]:
        record["markers"] = match["markers"].strip()
    if match["extras"]:
        record["extras"] = [extra.strip() for extra in match["extras"].split(",") if extra.strip()]
    return record


@dataclass
class Snapshot:
    """One snapshot as a package index: listed versions and dependency records per project."""

    roots: list  # (name, version, extras)
    versions: dict  # canonical name -> list of version strings, in the snapshot's order
    dependencies: dict  # (canonical name, version) -> list of dependency records
    spellings: dict  # every spelling of a name met -> canonical name


class SnapshotClient:
    """Index client over a Snapshot whose awaitables finish at once. Nothing is installed."""

    def __init__(self, snapshot):
        self._versions = snapshot.versions
        self._dependencies = snapshot.dependencies
        self._spellings = snapshot.spellings

    def _name(self, name):
        found = self._spellings.get(name)
        return found if found is not None else canonical(name)

    async def get_dependencies(self, name, version):
        return self._dependencies.get((self._name(name), version))

    async def get_versions(self, name):
        return self._versions.get(self._name(name))

    def check_specifier_in_dist(self, name, version_spec, extras):
        return None


def newest_stable(versions):
    stable = []
    for text in versions:
        try:
            parsed = Version(text)
        except InvalidVersion:
            continue
        if not parsed.is_prerelease:
            stable.append(parsed)
    return str(max(stable))


def load(file_name, root, extras):
    data = json.loads((SNAPSHOT_DIR / file_name).read_text())
    versions = {canonical(name): list(releases) for name, releases in data.items()}
    dependencies = {}
    spellings = {}
    for name, releases in data.items():
        for version, release in releases.items():
            records = [dependency_record(text) for text in release["dependencies"]]
            for record in records:
                spellings.setdefault(record["name"], canonical(record["name"]))
            dependencies[(canonical(name), version)] = records
    top = [text for text in data[root]]
    return Snapshot(roots=[(root, newest_stable(top), extras)], versions=versions, dependencies=dependencies,
                    spellings=spellings)


def available():
    return all((SNAPSHOT_DIR / file_name).exists() for _, file_name, _, _ in ROOTS)


def workloads():
    """(name, Snapshot) per root; empty when the snapshot folder is absent."""
    if not available():
        return []
    return [(name, load(file_name, root, extras)) for name, file_name, root, extras in ROOTS]
