"""Dependency records from the core-metadata files of package releases."""

from email.parser import HeaderParser

from packaging.requirements import InvalidRequirement, Requirement


def read_dependencies(metadata_path):
    """Return one dependency record per ``Requires-Dist`` line of a METADATA file."""
    with open(metadata_path, encoding="utf-8") as metadata_file:
        return dependency_records(metadata_file.read(), metadata_path)


def dependency_records(metadata_text, origin):
    """Return one dependency record per ``Requires-Dist`` line of core-metadata text.

    The records keep the order of the lines; ``origin`` (a path or URL) names
    the file in error messages.
    """
    headers = HeaderParser().parsestr(metadata_text)
    lines = headers.get_all("Requires-Dist") or []
    return [_dependency_record(str(line), origin) for line in lines]


def _dependency_record(requirement_text, origin):
    """Turn one requirement such as ``PySocks (>=1.5.6) ; extra == 'socks'`` into a record."""
    try:
        requirement = Requirement(requirement_text)
    except InvalidRequirement as error:
        raise ValueError(f"invalid Requires-Dist {requirement_text!r} in {origin}: {error}") from error
    return {
        "name": requirement.name,
        "version_spec": str(requirement.specifier),
        "extras": sorted(requirement.extras),
        "markers": _marker_text(requirement_text, requirement),
    }


def _marker_text(requirement_text, requirement):
    """The environment marker exactly as the file writes it, or "".

    Rendering the parsed marker again would normalise it (``extra ==
    'use_chardet_on_py3'`` becomes ``extra == "use-chardet-on-py3"``), and the
    resolver compares extra names exactly as they are written.
    """
    if requirement.marker is None:
        return ""
    # A URL may itself hold ";": the marker starts after the URL.
    start = 0
    if requirement.url:
        start = requirement_text.index(requirement.url) + len(requirement.url)
    return requirement_text[requirement_text.index(";", start) + 1 :].strip()
