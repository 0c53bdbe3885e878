"""Ordering of the release versions that an index lists."""

from packaging.version import InvalidVersion, Version


def newest_first(versions):
    """Return ``versions`` from the newest to the oldest release.

    Versions that do not parse come last, in text order. Versions that
    compare equal (1.0 and 1.0.0) keep their text order too, so the listing
    does not depend on the order in which the files were found.
    """
    releases, unparseable = [], []
    for text in sorted(versions):
        try:
            releases.append((Version(text), text))
        except InvalidVersion:
            unparseable.append(text)
    releases.sort(key=lambda release: release[0], reverse=True)
    return [text for _, text in releases] + unparseable
