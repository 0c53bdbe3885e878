"""Resolve a few well-known packages against the small index in examples/index.

Usage: python examples/resolve_example.py [--json] [--index-url URL]

--index-url resolves against a package index over HTTP (the JSON form of the
Simple API with core-metadata files, such as examples/serve_index.py serves)
instead of the folder examples/index.

The request asks for an HTTP client with an extra, a web framework, a cloud
SDK core and a serialisation library. Between them they show extras,
environment markers, version ranges, an exact pin, a version conflict
between two of the requested packages (both need urllib3, in different
ranges) and dependencies already installed in this environment (packaging
always; others, such as idna or typing-extensions, when present). Two
packages are put into a temporary package cache first, so their cached files
show up in the result. Log lines go to standard error.
"""

import argparse
import asyncio
import json
import sys
import tempfile
from pathlib import Path

from tarnwel_master.business_layer.packages.package_cache import PackageCache
from tarnwel_master.logging_config import setup_logging_subprocess
from tarnwel_master.settings_manager import SettingsManager

INDEX_DIR = Path(__file__).resolve().parent / "index"

# (name, version, extras) of the packages that the user asks for.
REQUEST = [
    ("requests", "2.31.0", ["socks"]),
    ("fastapi", "0.109.0", []),
    ("botocore", "1.34.0", []),
    ("marshmallow", "3.20.2", []),
]

# (name, version, extras key) of the packages already in the package cache.
CACHED = [
    ("requests", "2.31.0", "socks"),
    ("certifi", "2024.2.2", ""),
]


def load_resolver_module():
    try:
        from tarnwel_master.business_layer import dependency_resolver
    except ImportError as error:
        sys.exit(f"cannot import the dependency resolver module ({error}); run `make build` first")
    return dependency_resolver


def fill_cache(cache):
    for name, version, extras_key in CACHED:
        cache.store(name, version, extras_key, f"{name} {version} [{extras_key}]\n".encode())


async def resolve(settings, cache_dir):
    resolver_module = load_resolver_module()
    cache = PackageCache(cache_dir)
    fill_cache(cache)
    resolver = resolver_module.DependencyResolver(settings, cache)
    specs = [resolver_module.PackageSpec(name=n, version=v, extras=list(e)) for n, v, e in REQUEST]
    try:
        return await resolver.resolve(specs)
    finally:
        await resolver.client.close()


def yes_no(flag):
    return "yes" if flag else "no"


def print_table(rows):
    widths = [max(len(row[column]) for row in rows) for column in range(len(rows[0]))]
    for row in rows:
        print("  " + "  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


def print_list(title, lines):
    print(f"{title} ({len(lines)}):" if lines else f"{title}: none")
    for line in lines:
        print(f"  {line}")


def print_report(result, index, cache_dir):
    requested = ", ".join(f"{n}{'[' + ','.join(e) + ']' if e else ''}=={v}" for n, v, e in REQUEST)
    print(f"Request:       {requested}")
    print(f"Package index: {index}")
    print(f"Package cache: {cache_dir}")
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
            yes_no(package.is_direct),
            yes_no(spec.from_dist),
            ", ".join(sorted(package.source)),
            package.path or "-",
        ))
    print_table(rows)
    print("  (direct: asked for in the request; from env: already installed here, its dependencies")
    print("  are not looked up; source: the requested packages whose dependencies lead to it)")
    print()
    print_list("Conflicts", [
        f"{c['package']} {c['requested_version']} requested by {c['requested_by']}, "
        f"but {c['existing_version']} was chosen first and is kept"
        for c in result.conflicts
    ])
    print_list("Errors", result.errors)
    print()
    print("Resolution succeeded." if result.success else "Resolution failed.")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--json", action="store_true", help="print the result as JSON")
    parser.add_argument("--index-url", metavar="URL", help="resolve against this package index over HTTP")
    args = parser.parse_args()
    setup_logging_subprocess()
    if args.index_url:
        settings = SettingsManager({"package_index_url": args.index_url})
    else:
        settings = SettingsManager({"package_index_dir": str(INDEX_DIR)})
    with tempfile.TemporaryDirectory(prefix="package-cache-") as cache_dir:
        result = asyncio.run(resolve(settings, cache_dir))
        if args.json:
            print(json.dumps(result.to_dict(), indent=2))
        else:
            print_report(result, args.index_url or INDEX_DIR, cache_dir)


if __name__ == "__main__":
    main()
