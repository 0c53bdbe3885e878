"""Choosing one exact version per requirement with the resolver's own version selection."""

import asyncio


class RootSelectionError(Exception):
    """No version could be chosen for one or more requirements; one line each."""

    def __init__(self, lines):
        super().__init__("\n".join(lines))
        self.lines = lines


async def choose_versions(resolver_module, resolver, roots):
    """One PackageSpec per root, its version chosen as the resolver chooses a dependency's.

    The roots' version lists are fetched together. The installed version
    wins when it satisfies the requirement, as it does for dependencies:
    the spec is then marked ``from_dist`` and its dependencies are not walked.
    """
    expect_extras = getattr(resolver.client, "expect_extras", None)
    for root in roots:
        if root.extras and expect_extras is not None:
            expect_extras(root.name, root.extras)
    choices = await asyncio.gather(
        *(resolver._resolve_best_version(root.name, root.version_spec, list(root.extras) or None) for root in roots),
        return_exceptions=True,
    )
    specs, problems = [], []
    for root, choice in zip(roots, choices):
        if isinstance(choice, BaseException):
            if not isinstance(choice, Exception):
                raise choice
            problems.append(f"cannot choose a version of {root.text}: {choice}")
            continue
        version, from_dist = choice
        if version is None:
            problems.append(f"no stable release of {root.name} matches {root.version_spec or 'any version'}")
            continue
        specs.append(resolver_module.PackageSpec(root.name, version, extras=list(root.extras), from_dist=from_dist))
    if problems:
        raise RootSelectionError(problems)
    return specs
