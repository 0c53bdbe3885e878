"""Package index client of the host application (stand-in).

Instead of a remote index it answers from a local index directory, named by
the setting ``package_index_dir`` of the settings manager (read with
``settings_manager.get``) each time the index is queried. The directory
holds one folder per package, named by the normalised package name, and in
it one core-metadata file per release, named by the version:

    <index>/<normalised-name>/<version>.METADATA

Each file carries the ``Name``, ``Version``, ``Requires-Dist`` and
``Provides-Extra`` lines of that release.
"""

from pathlib import Path

from .names import normalize_name

INDEX_DIR_SETTING = "package_index_dir"
METADATA_SUFFIX = ".METADATA"


class PackageIndexClient:
    """Answers index queries for the dependency resolver."""

    def __init__(self, settings_manager):
        # Nothing is read here: a client built from an incomplete settings
        # manager only fails when it is actually asked something.
        self.settings_manager = settings_manager

    async def get_versions(self, name):
        """Return the versions of ``name`` in the index, newest first."""
        # packaging is imported on use: the resolver loads this module before
        # it checks whether packaging is installed at all.
        from .release_order import newest_first

        package_dir = self._package_dir(name)
        versions = [
            entry.name.removesuffix(METADATA_SUFFIX)
            for entry in package_dir.iterdir()
            if entry.name.endswith(METADATA_SUFFIX) and entry.is_file()
        ]
        return newest_first(versions)

    async def get_dependencies(self, name, version):
        """Return the dependency records of release ``version`` of ``name``."""
        from .core_metadata import read_dependencies

        package_dir = self._package_dir(name)
        metadata_path = package_dir / f"{version}{METADATA_SUFFIX}"
        if not _is_plain_file_name(version) or not metadata_path.is_file():
            raise LookupError(
                f"version {version!r} of package {name!r} not found in the package index {package_dir.parent}"
            )
        return read_dependencies(metadata_path)

    def check_specifier_in_dist(self, name, version_spec, extras):
        """Return the installed version of ``name`` when it meets ``version_spec`` and ``extras``, else None."""
        from .installed_distributions import installed_version_satisfying

        return installed_version_satisfying(name, version_spec, extras)

    def _index_dir(self):
        get_setting = getattr(self.settings_manager, "get", None)
        index_dir = get_setting(INDEX_DIR_SETTING) if get_setting is not None else None
        if not index_dir:
            raise LookupError(f"no package index configured (setting {INDEX_DIR_SETTING!r} is not set)")
        index_dir = Path(index_dir)
        if not index_dir.is_dir():
            raise LookupError(f"package index {index_dir} is not a directory")
        return index_dir

    def _package_dir(self, name):
        index_dir = self._index_dir()
        folder = normalize_name(name)
        package_dir = index_dir / folder
        if not _is_plain_file_name(folder) or not package_dir.is_dir():
            raise LookupError(f"package {name!r} not found in the package index {index_dir}")
        return package_dir


def _is_plain_file_name(text):
    """True when ``text`` names an entry of a folder and cannot lead out of it."""
    return text not in ("", ".", "..") and "/" not in text and "\\" not in text
