"""Questions about the distributions installed in the running environment."""

import importlib.metadata

from packaging.specifiers import InvalidSpecifier, SpecifierSet
from packaging.version import InvalidVersion

from .names import normalize_name


def installed_version_satisfying(name, version_spec, extras):
    """Return the installed version of ``name`` if it meets ``version_spec`` and offers ``extras``.

    A blank specifier accepts any installed version. An installed
    pre-release counts when it falls inside the specifier: it is already
    there, so there is no reason to pass it over. Returns None when the
    package is not installed, its version falls outside the specifier, the
    specifier cannot be read, or one of the requested extras is not
    declared by the installed distribution.
    """
    try:
        distribution = importlib.metadata.distribution(normalize_name(name))
    except importlib.metadata.PackageNotFoundError:
        return None
    installed_version = distribution.version
    if not installed_version:
        return None
    if version_spec.strip() and not _version_in_spec(installed_version, version_spec):
        return None
    if extras and not _provides_extras(distribution, extras):
        return None
    return installed_version


def _version_in_spec(version, version_spec):
    try:
        return SpecifierSet(version_spec).contains(version, prereleases=True)
    except (InvalidSpecifier, InvalidVersion):
        return False


def _provides_extras(distribution, extras):
    provided = {normalize_name(extra) for extra in distribution.metadata.get_all("Provides-Extra") or []}
    return all(normalize_name(extra) in provided for extra in extras)
