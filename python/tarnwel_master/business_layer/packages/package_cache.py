"""Package cache of the host application (stand-in).

Downloaded package files are kept in one directory, one file per package
version and set of extras, named

    <normalised-name>-<version>.pkg            (no extras)
    <normalised-name>[<extras-key>]-<version>.pkg

where the extras key is the extras sorted and joined with ",".
"""

from pathlib import Path

from .names import normalize_name


class PackageCache:
    """Looks up and stores package files in a local cache directory."""

    def __init__(self, directory):
        self.directory = Path(directory)

    def get_cached_package(self, name, version, extras_key):
        """Return the path of the cached file for this package, or None when it is not cached."""
        file_name = self.file_name(name, version, extras_key)
        if file_name is None:
            return None
        path = self.directory / file_name
        return str(path) if path.is_file() else None

    def store(self, name, version, extras_key, content):
        """Write ``content`` (bytes) as the cached file of this package and return its path."""
        file_name = self.file_name(name, version, extras_key)
        if file_name is None:
            raise ValueError(f"cannot cache {name!r} version {version!r}: not usable in a file name")
        self.directory.mkdir(parents=True, exist_ok=True)
        path = self.directory / file_name
        path.write_bytes(content)
        return str(path)

    @staticmethod
    def file_name(name, version, extras_key):
        """Return the cache file name for a package, or None when the parts would leave the directory."""
        extras = f"[{extras_key}]" if extras_key else ""
        file_name = f"{normalize_name(name)}{extras}-{version}.pkg"
        if "/" in file_name or "\\" in file_name:
            return None
        return file_name
