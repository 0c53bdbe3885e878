"""A plain-Python model of the resolver's walk, used as the oracle of the property tests.

It is deliberately naive: a list used as a queue, one method per algorithm, no
shortcuts.  It talks to the same kinds of collaborators as the compiled resolver
(an index client, an optional package cache and a logger object), so the two can
be compared call by call and log line by log line.
"""

import re
from dataclasses import dataclass, field

from packaging.specifiers import SpecifierSet
from packaging.version import Version

EXACT_PIN = r"^\s*==\s*([0-9][0-9a-zA-Z._-]*)"
EXTRA_CONDITION = r"extra\s*==\s*['\"]([^'\"]+)['\"]"


def normalize_name(name):
    check_argument("name", name, str)
    return re.sub(r"[-_.]+", "-", name.lower())


def check_argument(argument, value, expected, allow_none=False):
    """The exact-type check that the resolver's methods apply to their arguments."""
    if value is None and allow_none:
        return
    if type(value) is not expected:
        raise TypeError(f"Argument '{argument}' has incorrect type "
                        f"(expected {expected.__name__}, got {type(value).__name__})")


def check_result(value, expected):
    if value is not None and type(value) is not expected:
        raise TypeError(f"Expected {expected.__name__}, got {type(value).__name__}")
    return value


@dataclass
class ModelSpec:
    name: object
    version: object
    extras: object = field(default_factory=list)
    from_dist: object = False

    def to_dict(self):
        return {"name": self.name, "version": self.version, "extras": self.extras, "from_dist": self.from_dist}


@dataclass
class ModelPackage:
    spec: object
    path: object
    is_direct: bool
    source: set

    def to_dict(self):
        return {"spec": self.spec.to_dict(), "path": self.path, "is_direct": self.is_direct,
                "from_dist": self.spec.from_dist}


@dataclass
class ModelResult:
    success: bool
    packages: list = field(default_factory=list)
    conflicts: list = field(default_factory=list)
    errors: list = field(default_factory=list)

    def to_dict(self):
        return {"success": self.success, "packages": [p.to_dict() for p in self.packages],
                "conflicts": self.conflicts, "errors": self.errors}


class WalkModel:
    def __init__(self, client, package_cache, logger, packaging_available=True):
        self.client = client
        self.package_cache = package_cache
        self.logger = logger
        self.packaging_available = packaging_available

    async def resolve(self, package_specs):
        result = ModelResult(success=True)
        resolved = {}
        queue = [(spec, True, None) for spec in package_specs]
        visited = set()

        while queue:
            spec, is_direct, parent = queue.pop(0)
            normalized_name = normalize_name(spec.name)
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
                    self.logger.warning(
                        f"Conflict: {spec.name} version {spec.version} requested by {requester}, "
                        f"but version {existing.spec.version} already resolved. "
                        f"Using {existing.spec.version}.")
                continue

            path = None
            if self.package_cache:
                extras_key = ",".join(sorted(spec.extras)) if spec.extras else ""
                cached_path = self.package_cache.get_cached_package(spec.name, spec.version, extras_key)
                if cached_path:
                    path = cached_path
            check_argument("path", path, str, allow_none=True)
            resolved[normalized_name] = ModelPackage(
                spec=spec, path=path, is_direct=bool(is_direct), source={parent if parent else spec.name})

            try:
                deps = await self.get_package_dependencies(
                    spec.name, spec.version, spec.extras, from_dist=spec.from_dist)
                for dep_spec in deps:
                    queue.append((dep_spec, False, parent if parent else spec.name))
            except Exception as e:
                error = f"Failed to fetch dependencies for {spec.name}=={spec.version}: {e}"
                result.errors.append(error)
                self.logger.error(error)
                result.success = False

        direct_packages = [p for p in resolved.values() if p.is_direct]
        indirect_packages = [p for p in resolved.values() if not p.is_direct]
        result.packages = direct_packages + indirect_packages
        self.logger.info(f"Resolved {len(result.packages)} packages "
                         f"({len(direct_packages)} direct, {len(indirect_packages)} dependencies)")
        if result.conflicts:
            self.logger.warning(f"Found {len(result.conflicts)} version conflicts")
        return result

    async def get_package_dependencies(self, package_name, version, extras=None, from_dist=False):
        from_dist = bool(from_dist)
        check_argument("package_name", package_name, str)
        check_argument("version", version, str)
        check_argument("extras", extras, list, allow_none=True)

        if from_dist:
            self.logger.debug(f"Skipping dependency resolution for {package_name} (from current dist)")
            return []
        data = await self.client.get_dependencies(package_name, version)
        if not data:
            return []
        found = []
        requested_extras = set(extras) if extras else set()
        for record in data:
            markers = record.get("markers", "")
            if markers and "extra ==" in markers:
                match = re.search(EXTRA_CONDITION, markers)
                if match and match.group(1) not in requested_extras:
                    continue
            name = record["name"]
            version_spec = record["version_spec"]
            pkg_extras = record.get("extras", [])
            chosen, from_current_dist = await self._resolve_best_version(name, version_spec, pkg_extras)
            if chosen:
                found.append(ModelSpec(name=name, version=chosen, extras=pkg_extras,
                                       from_dist=bool(from_current_dist)))
            else:
                self.logger.debug(f"Could not resolve version for {name} with spec {version_spec}")
        self.logger.debug(f"Found {len(found)} dependencies for {package_name}=={version}")
        return found

    async def _resolve_best_version(self, package_name, version_spec, extras=None):
        check_argument("package_name", package_name, str)
        check_argument("version_spec", version_spec, str)
        check_argument("extras", extras, list, allow_none=True)

        dist_version = self.client.check_specifier_in_dist(package_name, version_spec, extras)
        if dist_version:
            self.logger.info(f"Package {package_name} satisfied by current distribution: {dist_version}")
            return (dist_version, True)
        if not version_spec or not version_spec.strip():
            return (await self._get_latest_version(package_name), False)
        if not self.packaging_available:
            self.logger.warning("packaging library not available, falling back to exact version matching")
            match = re.match(EXACT_PIN, version_spec)
            if match:
                return (match.group(1), False)
            self.logger.debug(f"Non-exact version spec '{version_spec}' for {package_name}, using latest")
            return (await self._get_latest_version(package_name), False)
        try:
            specifier = SpecifierSet(version_spec)
        except Exception as e:
            self.logger.warning(f"Invalid version specifier '{version_spec}' for {package_name}: {e}")
            return (await self._get_latest_version(package_name), False)

        versions = await self._get_all_versions(package_name)
        if not versions:
            return (None, False)
        matching_versions = []
        for element in versions:
            try:
                parsed = Version(element)
                if parsed.is_prerelease or parsed.is_devrelease:
                    continue
                if parsed in specifier:
                    matching_versions.append((parsed, element))
            except Exception:
                continue
        if not matching_versions:
            self.logger.warning(f"No stable versions of {package_name} match specifier {version_spec}")
            return (None, False)
        matching_versions.sort(key=lambda pair: pair[0], reverse=True)
        return (matching_versions[0][1], False)

    async def _get_latest_version(self, package_name):
        check_argument("package_name", package_name, str)
        versions = await self._get_all_versions(package_name)
        if not versions:
            return None
        if self.packaging_available:
            stable_versions = []
            for element in versions:
                try:
                    parsed = Version(element)
                    if not parsed.is_prerelease and not parsed.is_devrelease:
                        stable_versions.append((parsed, element))
                except Exception:
                    continue
            if stable_versions:
                stable_versions.sort(key=lambda pair: pair[0], reverse=True)
                return check_result(stable_versions[0][1], str)
        return check_result(versions[0], str)

    async def _get_all_versions(self, package_name):
        check_argument("package_name", package_name, str)
        versions = await self.client.get_versions(package_name)
        return check_result(versions, list)


def outcome(result_or_exception):
    """What a resolution produced, in a form that compares by value."""
    if isinstance(result_or_exception, BaseException):
        return ("raised", type(result_or_exception).__name__, str(result_or_exception))
    result = result_or_exception
    sources = [(package.spec.name, sorted(package.source)) for package in result.packages]
    return ("result", result.to_dict(), sources)
