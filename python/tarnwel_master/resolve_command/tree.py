"""A resolution as a dependency tree: who asked for what.

The result lists packages, not the edges between them, so each resolved
package's dependencies are asked for again with the resolver's own
``get_package_dependencies`` (answered from the client's memory, not the
network). A child whose chosen version differs from the one kept is a
conflict; a package whose dependencies could not be read is marked with
its error; a package met again is not expanded twice.
"""

from ..business_layer.packages.names import normalize_name


class _Silent:
    """Stands in for the module's logger while the edges are read again: the run already logged."""

    def debug(self, message):
        pass

    info = warning = error = debug


async def dependency_edges(resolver_module, resolver, result):
    """{normalised name: list of PackageSpec or the exception text} for every resolved package."""
    edges = {}
    logger, resolver_module.logger = resolver_module.logger, _Silent()
    try:
        for package in result.packages:
            spec = package.spec
            if spec.from_dist:
                edges[normalize_name(spec.name)] = []
                continue
            try:
                edges[normalize_name(spec.name)] = await resolver.get_package_dependencies(
                    spec.name, spec.version, list(spec.extras) or None, False
                )
            except Exception as error:  # noqa: BLE001 - shown in the tree, as the run recorded it
                # The first line is enough in a tree; the summary below it has the whole text.
                edges[normalize_name(spec.name)] = (str(error).splitlines() or [type(error).__name__])[0]
    finally:
        resolver_module.logger = logger
    return edges


def tree_lines(result, edges):
    """The tree as text lines, one root per requested package."""
    kept = {normalize_name(package.spec.name): package.spec for package in result.packages}
    lines, expanded = [], set()

    def label(spec):
        extras = f"[{','.join(spec.extras)}]" if spec.extras else ""
        text = f"{spec.name}{extras} {spec.version}"
        held = kept.get(normalize_name(spec.name))
        if held is not None and held.version != spec.version:
            text += f"  ✗ conflict: {held.version} kept"
        elif held is not None and held.from_dist:
            text += "  (installed)"
        return text

    def walk(spec, prefix, child_prefix):
        key = normalize_name(spec.name)
        held = kept.get(key)
        children = edges.get(key, [])
        if held is None or held.version != spec.version or key in expanded:
            suffix = "  (see above)" if key in expanded and held is not None and held.version == spec.version and children else ""
            lines.append(prefix + label(spec) + suffix)
            return
        expanded.add(key)
        if isinstance(children, str):
            lines.append(prefix + label(spec) + f"  ✗ error: {children}")
            return
        lines.append(prefix + label(spec))
        for number, child in enumerate(children):
            last = number == len(children) - 1
            walk(child, child_prefix + ("└── " if last else "├── "), child_prefix + ("    " if last else "│   "))

    for package in result.packages:
        if package.is_direct:
            walk(package.spec, "", "")
    return lines
