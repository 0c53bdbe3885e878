"""The command's REQUIREMENT arguments: PEP 508 strings such as ``flask``, ``django>=4``, ``sqlalchemy[asyncio]``."""

from dataclasses import dataclass

from packaging.requirements import InvalidRequirement, Requirement


class UsageError(Exception):
    """A command-line argument that cannot be used; the command exits with status 2."""


@dataclass(frozen=True)
class Root:
    """One requirement asked for on the command line."""

    text: str
    name: str
    version_spec: str
    extras: tuple


def parse_requirements(texts, environment=None):
    """(roots, skipped): the requirements to resolve, and those whose marker excludes this environment.

    A requirement that does not parse, or one that names a URL instead of
    versions, is a UsageError naming it.
    """
    roots, skipped = [], []
    for text in texts:
        try:
            requirement = Requirement(text)
        except InvalidRequirement as error:
            # packaging adds the text again with a caret under the fault: keep the one line.
            raise UsageError(f"invalid requirement {text!r}: {str(error).splitlines()[0]}") from None
        if requirement.url:
            raise UsageError(f"invalid requirement {text!r}: direct references (name @ URL) are not supported")
        root = Root(text, requirement.name, str(requirement.specifier), tuple(sorted(requirement.extras)))
        if requirement.marker is not None and not requirement.marker.evaluate(environment):
            skipped.append(root)
        else:
            roots.append(root)
    return roots, skipped
