"""A package index kept as a local folder of core-metadata files.

The folder holds one sub-folder per package, named by the normalised package
name, and in it one core-metadata file per release, named by the version:

    <index>/<normalised-name>/<version>.METADATA

Each file carries at least the ``Requires-Dist`` lines of that release.
"""

from pathlib import Path

from .core_metadata import read_dependencies
from .names import normalize_name
from .release_order import newest_first

METADATA_SUFFIX = ".METADATA"


class FolderIndex:
    """Answers index queries from one index folder."""

    def __init__(self, index_dir):
        self.index_dir = Path(index_dir)

    async def get_versions(self, name):
        """Return the versions of ``name`` in the index, newest first."""
        package_dir = self._package_dir(name)
        versions = [
            entry.name.removesuffix(METADATA_SUFFIX)
            for entry in package_dir.iterdir()
            if entry.name.endswith(METADATA_SUFFIX) and entry.is_file()
        ]
        return newest_first(versions)

    async def get_dependencies(self, name, version):
        """Return the dependency records of release ``version`` of ``name``."""
        package_dir = self._package_dir(name)
        metadata_path = package_dir / f"{version}{METADATA_SUFFIX}"
        if not _is_plain_file_name(version) or not metadata_path.is_file():
            raise LookupError(
                f"version {version!r} of package {name!r} not found in the package index {self.index_dir}"
            )
        return read_dependencies(metadata_path)

    def _package_dir(self, name):
        if not self.index_dir.is_dir():
            raise LookupError(f"package index {self.index_dir} is not a directory")
        folder = normalize_name(name)
        package_dir = self.index_dir / folder
        if not _is_plain_file_name(folder) or not package_dir.is_dir():
            raise LookupError(f"package {name!r} not found in the package index {self.index_dir}")
        return package_dir


def _is_plain_file_name(text):
    """True when ``text`` names an entry of a folder and cannot lead out of it."""
    return text not in ("", ".", "..") and "/" not in text and "\\" not in text
