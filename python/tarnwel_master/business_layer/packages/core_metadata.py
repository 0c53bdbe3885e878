"""Dependency records from the core-metadata files of package releases."""

from email.parser import HeaderParser

from packaging.requirements import InvalidRequirement, Requirement


def read_dependencies(metadata_path):
    """Return one dependency record per ``Requires-Dist`` line of a METADATA file.

    The records keep the order of the lines in the file.
    """
    with open(metadata_path, encoding="utf-8") as metadata_file:
        headers = HeaderParser().parse(metadata_file)
    lines = headers.get_all("Requires-Dist") or []
    return [_dependency_record(line, metadata_path) for line in lines]


def _dependency_record(requirement_text, metadata_path):
    """Turn one requirement such as ``PySocks (>=1.5.6) ; extra == 'socks'`` into a record."""
    try:
        requirement = Requirement(requirement_text)
    except InvalidRequirement as error:
        raise ValueError(
            f"invalid Requires-Dist {requirement_text!r} in {metadata_path}: {error}"
        ) from error
    return {
        "name": requirement.name,
        "version_spec": str(requirement.specifier),
        "extras": sorted(requirement.extras),
        "markers": str(requirement.marker) if requirement.marker else "",
    }
