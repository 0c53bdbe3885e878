"""The project page of a package index's Simple API, JSON form.

A project page (``GET <index>/<normalised-name>/`` with the Accept type
``application/vnd.pypi.simple.v1+json``) lists the project's release files.
Each file may offer its core metadata at the file's URL plus ".metadata",
announced by the key "core-metadata" (or its older name
"data-dist-info-metadata") as ``true`` or as the file's hashes. API version
1.1 adds "versions", every version of the project.
"""

from dataclasses import dataclass
from urllib.parse import urldefrag, urljoin

from packaging.utils import InvalidSdistFilename, InvalidWheelFilename, parse_sdist_filename, parse_wheel_filename
from packaging.version import InvalidVersion, Version


class InvalidProjectPage(ValueError):
    """The answer is JSON but not a project page of the Simple API."""


@dataclass(frozen=True)
class ReleaseFile:
    filename: str
    url: str  # absolute
    version: Version
    is_wheel: bool
    yanked: bool
    # None: no core-metadata file; otherwise its hashes (possibly none).
    metadata_hashes: dict | None

    @property
    def metadata_url(self):
        return urldefrag(self.url).url + ".metadata"


@dataclass(frozen=True)
class ProjectPage:
    name: str
    files: tuple
    # The "versions" key (API 1.1), as the index spells them; None without it.
    listed_versions: tuple | None

    def available_versions(self):
        """The versions that have a file which is not yanked, as the index spells them."""
        available = {file.version for file in self.files if not file.yanked}
        if self.listed_versions is None:
            return sorted({str(version) for version in available})
        return [text for text in self.listed_versions if _parse_version(text) in available]

    def metadata_file(self, version):
        """The file whose core metadata describes release ``version``.

        Returns None when no file of that version exists, and raises
        LookupError when files exist but none offers its core metadata.
        A file that is not yanked is preferred, then a wheel.
        """
        wanted = _parse_version(version)
        candidates = [file for file in self.files if wanted is not None and file.version == wanted]
        if not candidates:
            return None
        with_metadata = [file for file in candidates if file.metadata_hashes is not None]
        if not with_metadata:
            raise LookupError(
                f"no file of {self.name} {version} offers its core metadata "
                f"({', '.join(file.filename for file in candidates)})"
            )
        return min(with_metadata, key=lambda file: (file.yanked, not file.is_wheel))


def parse_project_page(data, page_url):
    """Read the decoded JSON of a project page; relative file URLs are resolved against ``page_url``."""
    if not isinstance(data, dict):
        raise InvalidProjectPage(f"expected a JSON object, got {type(data).__name__}")
    meta = data.get("meta")
    api_version = meta.get("api-version") if isinstance(meta, dict) else None
    if not isinstance(api_version, str) or api_version.split(".")[0] != "1":
        raise InvalidProjectPage(f"unsupported Simple API version {api_version!r} (expected 1.x)")
    name = data.get("name")
    files = data.get("files")
    if not isinstance(name, str) or not isinstance(files, list):
        raise InvalidProjectPage("a project page needs a 'name' string and a 'files' list")
    versions = data.get("versions")
    if versions is not None and not (isinstance(versions, list) and all(isinstance(v, str) for v in versions)):
        raise InvalidProjectPage("'versions' is not a list of strings")
    release_files = tuple(
        file for file in (_release_file(entry, page_url) for entry in files) if file is not None
    )
    return ProjectPage(name, release_files, None if versions is None else tuple(versions))


def _release_file(entry, page_url):
    """One entry of "files", or None for a file that is not a wheel or source archive with a readable version."""
    if not isinstance(entry, dict):
        raise InvalidProjectPage("an entry of 'files' is not an object")
    filename, url = entry.get("filename"), entry.get("url")
    if not isinstance(filename, str) or not isinstance(url, str):
        raise InvalidProjectPage("a file needs a 'filename' and a 'url' string")
    version = _file_version(filename)
    if version is None:
        return None
    # yanked: false, true or the reason as a string.
    yanked = entry.get("yanked", False)
    return ReleaseFile(
        filename=filename,
        url=urljoin(page_url, url),
        version=version,
        is_wheel=filename.endswith(".whl"),
        yanked=yanked is not False and yanked is not None,
        metadata_hashes=_metadata_hashes(entry, filename),
    )


def _metadata_hashes(entry, filename):
    # "core-metadata" is the current name; indexes may still send only the older one.
    key = "core-metadata" if "core-metadata" in entry else "data-dist-info-metadata"
    value = entry.get(key, False)
    if value is True:
        return {}
    if value is False or value is None:
        return None
    if isinstance(value, dict) and all(isinstance(k, str) and isinstance(v, str) for k, v in value.items()):
        return dict(value)
    raise InvalidProjectPage(f"{key!r} of {filename} is neither a boolean nor a table of hashes")


def _file_version(filename):
    try:
        if filename.endswith(".whl"):
            return parse_wheel_filename(filename)[1]
        if filename.endswith((".tar.gz", ".zip")):
            return parse_sdist_filename(filename)[1]
    except (InvalidWheelFilename, InvalidSdistFilename, InvalidVersion):
        pass
    return None


def _parse_version(text):
    try:
        return Version(text)
    except InvalidVersion:
        return None
