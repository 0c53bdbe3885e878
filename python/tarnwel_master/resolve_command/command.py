"""The resolve command: parse the arguments, choose the roots' versions, resolve, print.

Exit status: 0 when the resolution succeeded, 1 when it recorded errors or
no version could be chosen for a requirement, 2 for arguments that cannot
be used (one line on standard error saying which and why).
"""

import argparse
import asyncio
import json
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

from ..business_layer.packages.package_cache import PackageCache
from ..logging_config import setup_logging_subprocess
from .progress import progress_line
from .report import print_problems, print_report
from .requirements import UsageError, parse_requirements
from .roots import RootSelectionError, choose_versions
from .settings import index_settings
from .tree import dependency_edges, tree_lines


@dataclass(frozen=True)
class Example:
    """What the command resolves when given no requirement."""

    request: list  # (name, version, extras)
    cached: list  # (name, version, extras key), put into a temporary package cache first
    index_dir: Path


def argument_parser(description):
    parser = argparse.ArgumentParser(description=description)
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--index-url", metavar="URL", help="a package index over HTTP (Simple API, JSON form)")
    source.add_argument("--index-dir", metavar="DIR", help="a folder index: <name>/<version>.METADATA files")
    shape = parser.add_mutually_exclusive_group()
    shape.add_argument("--json", action="store_true", help="print the result as JSON, nothing else on standard output")
    shape.add_argument("--tree", action="store_true", help="print the result as a dependency tree")
    parser.add_argument("--cache-dir", metavar="DIR", help="HTTP cache folder (default: ~/.cache/tarnwel-host-standin/http)")
    parser.add_argument("--no-cache", action="store_true", help="keep nothing between runs")
    parser.add_argument("--no-fetch-ahead", action="store_true", help="fetch only what the resolver asks for")
    parser.add_argument("requirements", nargs="*", metavar="REQUIREMENT", help='e.g. flask "django>=4" "sqlalchemy[asyncio]"')
    return parser


def main(argv, example, description):
    parser = argument_parser(description)
    args = parser.parse_args(argv)
    try:
        roots, skipped = parse_requirements(args.requirements)
        settings, index = index_settings(args, example.index_dir)
    except UsageError as error:
        print(f"{parser.prog}: error: {error}", file=sys.stderr)
        return 2
    for root in skipped:
        print(f"Ignoring {root.text}: its marker excludes this environment", file=sys.stderr)
    if args.requirements and not (args.index_url or args.index_dir):
        print(f"Resolving against the example index {index}; --index-url URL reads a real one", file=sys.stderr)
    setup_logging_subprocess()
    resolver_module = _load_resolver_module()
    with tempfile.TemporaryDirectory(prefix="package-cache-") as cache_dir:
        cache = None
        if not args.requirements:
            cache = PackageCache(cache_dir)
            for name, version, extras_key in example.cached:
                cache.store(name, version, extras_key, f"{name} {version} [{extras_key}]\n".encode())
        try:
            specs, result, edges = asyncio.run(_resolve(resolver_module, settings, cache, roots, example, args.tree))
        except RootSelectionError as error:
            for line in error.lines:
                print(f"error: {line}", file=sys.stderr)
            return 1
        if args.json:
            print(json.dumps(result.to_dict(), indent=2))
        elif args.tree:
            print("\n".join(tree_lines(result, edges)))
            print()
            print_problems(result)
        else:
            request = ", ".join(_describe(spec) for spec in specs)
            print_report(result, request, index, cache_dir if cache is not None else None)
    return 0 if result.success else 1


async def _resolve(resolver_module, settings, cache, roots, example, with_edges):
    resolver = resolver_module.DependencyResolver(settings, cache)
    client = resolver.client
    try:
        async with progress_line(client):
            if roots:
                specs = await choose_versions(resolver_module, resolver, roots)
            else:
                specs = [resolver_module.PackageSpec(n, v, extras=list(e)) for n, v, e in example.request]
            result = await resolver.resolve(specs)
            edges = await dependency_edges(resolver_module, resolver, result) if with_edges else None
        return specs, result, edges
    finally:
        await client.close()


def _describe(spec):
    extras = f"[{','.join(spec.extras)}]" if spec.extras else ""
    return f"{spec.name}{extras}=={spec.version}"


def _load_resolver_module():
    try:
        from ..business_layer import dependency_resolver
    except ImportError as error:
        sys.exit(f"cannot import the dependency resolver module ({error}); run `make build` first")
    return dependency_resolver
