"""The resolution as a human-readable report: the packages in discovery order, conflicts, errors."""


def print_report(result, request_text, index, cache_dir):
    print(f"Request:       {request_text}")
    print(f"Package index: {index}")
    print(f"Package cache: {cache_dir or 'none'}")
    print()
    print(f"Discovery order ({len(result.packages)} packages):")
    rows = [("#", "package", "version", "extras", "direct", "from env", "source", "cached file")]
    for number, package in enumerate(result.packages, start=1):
        spec = package.spec
        rows.append((
            str(number),
            spec.name,
            spec.version,
            ",".join(spec.extras) or "-",
            _yes_no(package.is_direct),
            _yes_no(spec.from_dist),
            ", ".join(sorted(package.source)),
            package.path or "-",
        ))
    _print_table(rows)
    print("  (direct: asked for in the request; from env: already installed here, its dependencies")
    print("  are not looked up; source: the requested packages whose dependencies lead to it)")
    print()
    print_problems(result)


def print_problems(result):
    _print_list("Conflicts", [
        f"{c['package']} {c['requested_version']} requested by {c['requested_by']}, "
        f"but {c['existing_version']} was chosen first and is kept"
        for c in result.conflicts
    ])
    _print_list("Errors", result.errors)
    print()
    print("Resolution succeeded." if result.success else "Resolution failed.")


def _yes_no(flag):
    return "yes" if flag else "no"


def _print_table(rows):
    widths = [max(len(row[column]) for row in rows) for column in range(len(rows[0]))]
    for row in rows:
        print("  " + "  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


def _print_list(title, lines):
    print(f"{title} ({len(lines)}):" if lines else f"{title}: none")
    for line in lines:
        print(f"  {line}")
