"""The PKG-INFO of a source archive, when it can stand for the release's metadata.

A source archive's PKG-INFO lists the release's requirements reliably only
when it says so: Metadata-Version 2.2 or later, and ``Requires-Dist`` not
declared ``Dynamic`` (then the build backend cannot change them). Anything
else would need a build, which this client never runs.
"""

import io
import tarfile
import zipfile
from email.parser import HeaderParser

from packaging.version import InvalidVersion, Version

STATIC_METADATA_VERSION = Version("2.2")


class DynamicMetadata(LookupError):
    """The archive's PKG-INFO may not list the release's requirements."""


def pkg_info_text(archive, filename):
    """The text of ``<top folder>/PKG-INFO`` in the bytes of a .tar.gz or .zip source archive."""
    try:
        if filename.endswith(".zip"):
            with zipfile.ZipFile(io.BytesIO(archive)) as opened:
                names = [name for name in opened.namelist() if _is_top_pkg_info(name)]
                data = opened.read(min(names, key=len)) if names else None
        else:
            with tarfile.open(fileobj=io.BytesIO(archive), mode="r:*") as opened:
                members = [member for member in opened.getmembers() if member.isfile() and _is_top_pkg_info(member.name)]
                data = opened.extractfile(min(members, key=lambda m: len(m.name))).read() if members else None
    except (tarfile.TarError, zipfile.BadZipFile, EOFError, OSError) as error:
        raise ValueError(f"{filename} is not a readable archive ({error})") from error
    if data is None:
        raise ValueError(f"{filename} has no PKG-INFO in its top folder")
    return data.decode("utf-8", "replace")


def static_requirements_text(pkg_info, release):
    """``pkg_info`` itself when its requirements are static; DynamicMetadata naming ``release`` and why otherwise."""
    headers = HeaderParser().parsestr(pkg_info)
    declared = headers.get("Metadata-Version", "")
    try:
        metadata_version = Version(declared.strip())
    except InvalidVersion:
        metadata_version = None
    if metadata_version is None or metadata_version < STATIC_METADATA_VERSION:
        raise DynamicMetadata(
            f"cannot read the requirements of {release}: it has only a source archive, whose PKG-INFO "
            f"(Metadata-Version {declared.strip() or 'missing'}) predates static metadata (2.2); "
            "reading them would take a build, which is never run"
        )
    dynamic = {field.strip().lower() for field in headers.get_all("Dynamic") or []}
    if "requires-dist" in dynamic:
        raise DynamicMetadata(
            f"cannot read the requirements of {release}: it has only a source archive, whose PKG-INFO "
            "declares Requires-Dist dynamic; reading them would take a build, which is never run"
        )
    return pkg_info


def _is_top_pkg_info(name):
    parts = name.strip("/").split("/")
    return len(parts) == 2 and parts[1] == "PKG-INFO"
