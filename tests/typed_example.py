"""A small host application that uses the resolver with full type checking.

`mypy --strict tests/typed_example.py` must accept this file; running it
resolves a tiny in-memory index and prints the result as JSON.
"""

import asyncio
import json
from typing import Any

from tarnwel_master.business_layer import dependency_resolver
from tarnwel_master.business_layer.dependency_resolver import (
    DependencyResolver,
    PackageSpec,
    ResolutionResult,
    ResolvedPackage,
)

DependencyRecord = dict[str, Any]


class InMemoryIndex:
    """Index client answering from dictionaries; nothing is installed."""

    def __init__(
        self,
        dependencies: dict[tuple[str, str], list[DependencyRecord]],
        versions: dict[str, list[str]],
    ) -> None:
        self.dependencies = dependencies
        self.versions = versions

    async def get_dependencies(self, name: str, version: str) -> list[DependencyRecord]:
        await asyncio.sleep(0)
        return self.dependencies.get((name, version), [])

    async def get_versions(self, name: str) -> list[str] | None:
        await asyncio.sleep(0)
        return self.versions.get(name)

    def check_specifier_in_dist(
        self, name: str, version_spec: str, extras: list[str] | None
    ) -> str | None:
        return None


class DictCache:
    """Package cache keyed by (name, version, extras key)."""

    def __init__(self, paths: dict[tuple[str, str, str], str]) -> None:
        self.paths = paths

    def get_cached_package(self, name: str, version: str, extras_key: str) -> str | None:
        return self.paths.get((name, version, extras_key))


INDEX = InMemoryIndex(
    dependencies={
        ("webapp", "1.0"): [
            {"name": "http-lib", "version_spec": ">=2.0,<3", "extras": ["socks"]},
            {"name": "docs-tool", "version_spec": "==0.5", "markers": "extra == 'docs'"},
        ],
        ("http-lib", "2.4"): [{"name": "certs", "version_spec": ""}],
    },
    versions={"http-lib": ["3.0", "2.4", "2.5b1", "2.0"], "certs": ["2024.1", "2023.7"]},
)


def summarise(result: ResolutionResult) -> str:
    match result:
        case ResolutionResult(True, packages, [], []):
            return "ok: " + ", ".join(describe(package) for package in packages)
        case ResolutionResult(_, _, conflicts, errors):
            return f"{len(conflicts)} conflicts, {len(errors)} errors"
    return "unreachable"


def describe(package: ResolvedPackage) -> str:
    match package.spec:
        case PackageSpec(name, version, [], _):
            text = f"{name}=={version}"
        case PackageSpec(name, version, extras, _):
            text = f"{name}[{','.join(extras)}]=={version}"
    return text + (" (cached)" if package.path is not None else "")


async def resolve(request: list[PackageSpec]) -> ResolutionResult:
    cache = DictCache({("webapp", "1.0", ""): "/cache/webapp-1.0.pkg"})
    resolver = DependencyResolver(settings_manager=None, package_cache=cache)
    resolver.client = INDEX
    return await resolver.resolve(request)


def main() -> None:
    if not dependency_resolver.PACKAGING_AVAILABLE:
        raise SystemExit("this example needs the packaging library")
    result = asyncio.run(resolve([PackageSpec("webapp", "1.0")]))
    print(summarise(result))
    serialised: dict[str, Any] = result.to_dict()
    print(json.dumps(serialised, sort_keys=True))


if __name__ == "__main__":
    main()
