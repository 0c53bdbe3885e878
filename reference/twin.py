"""Plain-Python twin of the compiled dependency resolver.

This is the same breadth-first, first-wins resolver written as ordinary
Python: what a host would run if the extension were not compiled. It makes
the same collaborator calls and writes the same log lines in the same order,
so it serves both as the baseline of the benchmarks and as a reference model
in tests.

Differences from the compiled module, on purpose:
- no argument type checks (plain Python does not enforce annotations);
  `checked.py` adds them for the tests that compare results call by call;
- the two result checks that decide outcomes are kept (a version list that
  is not a list, a latest version that is not a str), because they turn a
  misbehaving index client into a recorded fetch error.

Like the compiled module, every module-level name (``logger``, ``re``,
``PACKAGING_AVAILABLE``, ``PackageIndexClient``, the ``packaging`` names) is
looked up when used, so tests and benchmarks may replace them; the patterns
go through ``re``'s own cache of compiled patterns.
"""

import re
from collections import deque
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Set, Tuple

from tarnwel_master.business_layer.packages.package_index_client import PackageIndexClient
from tarnwel_master.logging_config import get_logger

try:
    from packaging.specifiers import InvalidSpecifier, SpecifierSet
    from packaging.version import InvalidVersion, Version

    PACKAGING_AVAILABLE = True
except ImportError:
    SpecifierSet = None
    InvalidSpecifier = None
    Version = None
    InvalidVersion = None
    PACKAGING_AVAILABLE = False

logger = get_logger(__name__)

_EXTRA_MARKER = r"extra\s*==\s*['\"]([^'\"]+)['\"]"
_EXACT_PIN = r"^\s*==\s*([0-9][0-9a-zA-Z._-]*)"
_NAME_SEPARATORS = r"[-_.]+"

# Returned whenever the indexes offer nothing that fits; one shared tuple.
_NO_VERSION = (None, False)


def _check_result(value, expected):
    """Refuse a result that is neither None nor exactly of type `expected`."""
    if value is not None and type(value) is not expected:
        raise TypeError(f"Expected {expected.__name__}, got {type(value).__name__}")
    return value


def _parsed_version(pair):
    return pair[0]


@dataclass
class PackageSpec:
    """Specification for a package with version and extras."""

    name: str
    version: str
    extras: List[str] = field(default_factory=list)
    from_dist: bool = False

    def __hash__(self):
        """Make PackageSpec hashable for use in sets/dicts."""
        return hash((self.name.lower(), self.version, tuple(sorted(self.extras))))

    def __eq__(self, other):
        """Compare PackageSpecs by normalized name, version, and extras."""
        if not isinstance(other, PackageSpec):
            return False
        return (
            self.name.lower() == other.name.lower()
            and self.version == other.version
            and sorted(self.extras) == sorted(other.extras)
        )

    def to_dict(self) -> dict:
        """Convert to dictionary for serialization."""
        return {
            "name": self.name,
            "version": self.version,
            "extras": self.extras,
            "from_dist": self.from_dist,
        }


class ResolvedPackage:
    """A resolved package with its spec and metadata."""

    spec: "PackageSpec"
    path: Optional[str] = None
    is_direct: bool = False
    source: set = set()
    is_error = False

    def __init__(self, spec, path=None, is_direct=False, source=None):
        self.spec = spec
        self.path = path
        self.is_direct = bool(is_direct)
        self.source = source if source is not None else set()

    def to_dict(self) -> dict:
        """Convert to dictionary for serialization."""
        return {
            "spec": self.spec.to_dict(),
            "path": self.path,
            "is_direct": self.is_direct,
            "from_dist": self.spec.from_dist,
        }


@dataclass
class ResolutionResult:
    """Result of dependency resolution."""

    success: bool
    packages: List[ResolvedPackage] = field(default_factory=list)
    conflicts: List[Dict[str, str]] = field(default_factory=list)
    errors: List[str] = field(default_factory=list)

    def to_dict(self) -> dict:
        """Convert to dictionary for serialization."""
        return {
            "success": self.success,
            "packages": [p.to_dict() for p in self.packages],
            "conflicts": self.conflicts,
            "errors": self.errors,
        }


class DependencyResolver:
    """Resolves package dependencies, first version met wins."""

    def __init__(self, settings_manager, package_cache=None):
        self.settings_manager = settings_manager
        self.package_cache = package_cache
        self.client = PackageIndexClient(settings_manager)

    async def resolve(self, package_specs: List[PackageSpec]) -> ResolutionResult:
        """Walk the dependency trees of `package_specs` breadth-first."""
        result = ResolutionResult(success=True)
        resolved: Dict[str, ResolvedPackage] = {}
        # Entries are (spec, is_direct, root name); the root is None for the caller's own.
        queue = deque((spec, True, None) for spec in package_specs)
        visited: Set[Tuple[str, str]] = set()

        while queue:
            spec, is_direct, parent = queue.popleft()
            normalized_name = self._normalize_name(spec.name)
            visit_key = (normalized_name, spec.version)
            if visit_key in visited:
                continue
            visited.add(visit_key)

            if normalized_name in resolved:
                existing = resolved[normalized_name]
                existing.source.add(parent if parent else spec.name)
                if existing.spec.version != spec.version:
                    requester = parent if parent else "direct"
                    result.conflicts.append({
                        "package": spec.name,
                        "existing_version": existing.spec.version,
                        "requested_version": spec.version,
                        "requested_by": requester,
                    })
                    logger.warning(
                        f"Conflict: {spec.name} version {spec.version} requested by {requester}, "
                        f"but version {existing.spec.version} already resolved. "
                        f"Using {existing.spec.version}."
                    )
                continue

            path = None
            if self.package_cache:
                extras_key = ",".join(sorted(spec.extras)) if spec.extras else ""
                cached_path = self.package_cache.get_cached_package(spec.name, spec.version, extras_key)
                if cached_path:
                    path = cached_path

            resolved[normalized_name] = ResolvedPackage(
                spec=spec,
                path=path,
                is_direct=is_direct,
                source={parent if parent else spec.name},
            )

            try:
                deps = await self.get_package_dependencies(
                    spec.name, spec.version, spec.extras, from_dist=spec.from_dist
                )
                for dep_spec in deps:
                    queue.append((dep_spec, False, parent if parent else spec.name))
            except Exception as e:
                error = f"Failed to fetch dependencies for {spec.name}=={spec.version}: {e!s}"
                result.errors.append(error)
                logger.error(error)
                result.success = False

        direct_packages = [p for p in resolved.values() if p.is_direct]
        indirect_packages = [p for p in resolved.values() if not p.is_direct]
        result.packages = direct_packages + indirect_packages

        logger.info(
            f"Resolved {len(result.packages)} packages "
            f"({len(direct_packages)} direct, {len(indirect_packages)} dependencies)"
        )
        if result.conflicts:
            logger.warning(f"Found {len(result.conflicts)} version conflicts")
        return result

    async def get_package_dependencies(
        self, package_name: str, version: str, extras: List[str] = None, from_dist: bool = False
    ) -> List[PackageSpec]:
        """Return the dependencies of one package version, each pinned to a chosen version."""
        if from_dist:
            logger.debug(f"Skipping dependency resolution for {package_name} (from current dist)")
            return []

        deps_data = await self.client.get_dependencies(package_name, version)
        if not deps_data:
            return []

        dependencies = []
        requested_extras = set(extras) if extras else set()
        for dep in deps_data:
            markers = dep.get("markers", "")
            # Only the extra condition of a marker is honoured; the substring
            # test decides whether the pattern runs at all.
            if markers and "extra ==" in markers:
                match = re.search(_EXTRA_MARKER, markers)
                if match and match.group(1) not in requested_extras:
                    continue

            name = dep["name"]
            version_spec = dep["version_spec"]
            pkg_extras = dep.get("extras", [])
            best_version, dist_flag = await self._resolve_best_version(name, version_spec, pkg_extras)
            if best_version:
                dependencies.append(
                    PackageSpec(name=name, version=best_version, extras=pkg_extras, from_dist=bool(dist_flag))
                )
            else:
                logger.debug(f"Could not resolve version for {name} with spec {version_spec}")

        logger.debug(f"Found {len(dependencies)} dependencies for {package_name}=={version}")
        return dependencies

    async def _resolve_best_version(
        self, package_name: str, version_spec: str, extras: List[str] = None
    ) -> Tuple[Optional[str], bool]:
        """Pick a version: the installed one when it fits, else the newest stable match."""
        dist_version = self.client.check_specifier_in_dist(package_name, version_spec, extras)
        if dist_version:
            logger.info(f"Package {package_name} satisfied by current distribution: {dist_version}")
            return dist_version, True

        if not version_spec or not version_spec.strip():
            return await self._get_latest_version(package_name), False

        if not PACKAGING_AVAILABLE:
            logger.warning("packaging library not available, falling back to exact version matching")
            match = re.match(_EXACT_PIN, version_spec)
            if match:
                return match.group(1), False
            logger.debug(f"Non-exact version spec '{version_spec}' for {package_name}, using latest")
            return await self._get_latest_version(package_name), False

        try:
            specifier = SpecifierSet(version_spec)
        except (InvalidSpecifier, Exception) as e:
            logger.warning(f"Invalid version specifier '{version_spec}' for {package_name}: {e}")
            return await self._get_latest_version(package_name), False

        versions = await self._get_all_versions(package_name)
        if not versions:
            return _NO_VERSION

        matching_versions = []
        for listed in versions:
            try:
                parsed = Version(listed)
                if parsed.is_prerelease or parsed.is_devrelease:
                    continue
                if parsed in specifier:
                    matching_versions.append((parsed, listed))
            except (InvalidVersion, Exception):
                continue

        if not matching_versions:
            logger.warning(f"No stable versions of {package_name} match specifier {version_spec}")
            return _NO_VERSION

        # Stable sort: equal versions keep their listing order.
        matching_versions.sort(key=_parsed_version, reverse=True)
        return matching_versions[0][1], False

    async def _get_latest_version(self, package_name: str) -> Optional[str]:
        """Get the latest stable version of a package."""
        versions = await self._get_all_versions(package_name)
        if not versions:
            return None

        if PACKAGING_AVAILABLE:
            stable_versions = []
            for listed in versions:
                try:
                    parsed = Version(listed)
                    if not parsed.is_prerelease and not parsed.is_devrelease:
                        stable_versions.append((parsed, listed))
                except (InvalidVersion, Exception):
                    continue
            if stable_versions:
                stable_versions.sort(key=_parsed_version, reverse=True)
                return _check_result(stable_versions[0][1], str)

        # Without packaging, or with no stable release, the index's first entry counts as latest.
        return _check_result(versions[0], str)

    async def _get_all_versions(self, package_name: str) -> List[str]:
        """Get all available versions of a package."""
        return _check_result(await self.client.get_versions(package_name), list)

    def _normalize_name(self, name: str) -> str:
        """Normalize package name according to PEP 503."""
        return re.sub(_NAME_SEPARATORS, "-", name.lower())
