"""The project page of a package index's Simple API, JSON form.

A project page (``GET <index>/<normalised-name>/`` with the Accept type
``application/vnd.pypi.simple.v1+json``) lists the project's release files.
Each file may offer its core metadata at the file's URL plus ".metadata",
announced by the key "core-metadata" (or its older name
"data-dist-info-metadata") as ``true`` or as the file's hashes. API version
1.1 adds "versions", every version of the project.

Each file may also carry "requires-python", the interpreter versions it
supports, and "hashes" of the file itself.
"""

from dataclasses import dataclass, field
from urllib.parse import urldefrag, urljoin

from packaging.specifiers import InvalidSpecifier, SpecifierSet
from packaging.tags import sys_tags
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
    hashes: dict = field(default_factory=dict)
    requires_python: str | None = None
    # The wheel's tags, empty for a source archive.
    tags: frozenset = frozenset()

    def supports_python(self, python_version):
        """False only when the file's requires-python excludes ``python_version``.

        A specifier that does not parse excludes nothing: a broken field on
        one file must not hide a release that installers still offer.
        """
        if not self.requires_python:
            return True
        try:
            specifier = SpecifierSet(self.requires_python)
        except InvalidSpecifier:
            return True
        return specifier.contains(python_version, prereleases=True)

    @property
    def metadata_url(self):
        return urldefrag(self.url).url + ".metadata"


@dataclass(frozen=True)
class ProjectPage:
    name: str
    files: tuple
    # The "versions" key (API 1.1), as the index spells them; None without it.
    listed_versions: tuple | None

    def available_versions(self, python_version):
        """The versions that have a file which is neither yanked nor excludes ``python_version``, as the index spells them."""
        available = {file.version for file in self.files if not file.yanked and file.supports_python(python_version)}
        if self.listed_versions is None:
            return sorted({str(version) for version in available})
        return [text for text in self.listed_versions if _parse_version(text) in available]

    def metadata_file(self, version):
        """The file whose metadata describes release ``version``, or None when the release has no file.

        Preferred, in this order: a file that is not yanked; one whose core
        metadata the index serves on its own (one small request); a wheel
        for the running interpreter, best tag first; any other wheel; a
        source archive.
        """
        wanted = _parse_version(version)
        candidates = [file for file in self.files if wanted is not None and file.version == wanted]
        if not candidates:
            return None
        return min(candidates, key=_file_preference)


def _file_preference(file):
    return (file.yanked, file.metadata_hashes is None, not file.is_wheel, _tag_rank(file.tags))


def _tag_rank(tags):
    """Position of the best of ``tags`` among the running interpreter's tags; incompatible wheels last."""
    ranks = _interpreter_tag_ranks()
    return min((ranks[tag] for tag in tags if tag in ranks), default=len(ranks))


_TAG_RANKS = None


def _interpreter_tag_ranks():
    global _TAG_RANKS
    if _TAG_RANKS is None:
        _TAG_RANKS = {tag: rank for rank, tag in reversed(list(enumerate(sys_tags())))}
    return _TAG_RANKS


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
    requires_python = entry.get("requires-python")
    if requires_python is not None and not isinstance(requires_python, str):
        raise InvalidProjectPage(f"'requires-python' of {filename} is not a string")
    return ReleaseFile(
        filename=filename,
        url=urljoin(page_url, url),
        version=version,
        is_wheel=filename.endswith(".whl"),
        yanked=yanked is not False and yanked is not None,
        metadata_hashes=_metadata_hashes(entry, filename),
        hashes=_file_hashes(entry, filename),
        requires_python=requires_python,
        tags=_wheel_tags(filename),
    )


def _file_hashes(entry, filename):
    hashes = entry.get("hashes", {})
    if hashes is None:
        return {}
    if isinstance(hashes, dict) and all(isinstance(k, str) and isinstance(v, str) for k, v in hashes.items()):
        return dict(hashes)
    raise InvalidProjectPage(f"'hashes' of {filename} is not a table of hashes")


def _wheel_tags(filename):
    if not filename.endswith(".whl"):
        return frozenset()
    return frozenset(parse_wheel_filename(filename)[3])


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
