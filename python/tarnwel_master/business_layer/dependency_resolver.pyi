"""Type stubs for the compiled dependency_resolver extension module.

The module is written in C++, so type checkers cannot read its source; this
file describes what it binds and what its classes and methods accept. The
collaborators that the resolver talks to (index client and package cache)
are described as protocols: any object with these methods will do.
"""

import asyncio as asyncio
import logging as logging
import re as re
from collections.abc import Awaitable, Callable, Iterable, Mapping
from dataclasses import dataclass as dataclass, field as field
from typing import Any, ClassVar, Dict as Dict, List as List, Optional as Optional, Protocol
from typing import Set as Set, Tuple as Tuple

import packaging.specifiers
import packaging.version

# --- collaborators ----------------------------------------------------------
# The resolver passes every argument by position, so the protocols use
# positional-only parameters: an implementation may name them as it likes.

class _IndexClient(Protocol):
    """What the resolver asks of the object that ``PackageIndexClient`` builds."""

    def get_dependencies(
        self, package_name: str, version: str, /
    ) -> Awaitable[Iterable[Mapping[str, Any]] | None]:
        """Dependency records of one release: mappings with the keys
        "name" and "version_spec" and optionally "markers" and "extras"."""

    def get_versions(self, package_name: str, /) -> Awaitable[list[str] | None]:
        """Listed versions, in the index's order (a list, exactly, or None)."""

    def check_specifier_in_dist(
        self, package_name: str, version_spec: str, extras: list[str] | None, /
    ) -> str | None:
        """Installed version that satisfies the specifier; falsy when none does."""

class _PackageCache(Protocol):
    def get_cached_package(self, name: str, version: str, extras_key: str, /) -> str | None:
        """Path of the cached file (exactly a str), or a falsy value."""

# --- module-level names -----------------------------------------------------

PackageIndexClient: Callable[[Any], _IndexClient]

# Either all four are the packaging library's objects and the flag is True,
# or all four are None and the flag is False.
SpecifierSet: type[packaging.specifiers.SpecifierSet] | None
InvalidSpecifier: type[packaging.specifiers.InvalidSpecifier] | None
Version: type[packaging.version.Version] | None
InvalidVersion: type[packaging.version.InvalidVersion] | None
PACKAGING_AVAILABLE: bool

get_logger: Callable[[str], logging.Logger]
setup_logging_subprocess: Callable[[], object]
logger: logging.Logger

__test__: dict[str, Any]

# --- records ----------------------------------------------------------------

@dataclass
class PackageSpec:
    """Specification for a package with version and extras."""

    name: str
    version: str
    extras: List[str] = field(default_factory=list)
    from_dist: bool = False
    def __hash__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def to_dict(self) -> dict[str, Any]: ...

class ResolvedPackage:
    """A resolved package with its spec and metadata."""

    spec: PackageSpec
    path: Optional[str]
    is_direct: bool
    source: Set[str]
    is_error: ClassVar[bool]
    def __init__(
        self,
        spec: PackageSpec,
        path: Optional[str] = None,
        is_direct: bool = False,
        source: Optional[Set[str]] = None,
    ) -> None: ...
    def to_dict(self) -> dict[str, Any]: ...

@dataclass
class ResolutionResult:
    """Result of dependency resolution."""

    success: bool
    packages: List[ResolvedPackage] = field(default_factory=list)
    conflicts: List[Dict[str, str]] = field(default_factory=list)
    errors: List[str] = field(default_factory=list)
    # Generated equality without freezing leaves instances unhashable.
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def to_dict(self) -> dict[str, Any]: ...

# --- the service ------------------------------------------------------------

class DependencyResolver:
    """Resolves package dependencies using configured package indexes."""

    settings_manager: Any
    package_cache: Optional[_PackageCache]
    client: _IndexClient
    def __init__(self, settings_manager: Any, package_cache: Optional[_PackageCache] = None) -> None: ...
    async def resolve(self, package_specs: List[PackageSpec]) -> ResolutionResult: ...
    async def get_package_dependencies(
        self,
        package_name: str,
        version: str,
        extras: Optional[List[str]] = None,
        from_dist: bool = False,
    ) -> List[PackageSpec]: ...
    async def _resolve_best_version(
        self, package_name: str, version_spec: str, extras: Optional[List[str]] = None
    ) -> Tuple[Optional[str], bool]: ...
    async def _get_latest_version(self, package_name: str) -> Optional[str]: ...
    async def _get_all_versions(self, package_name: str) -> Optional[List[str]]: ...
    def _normalize_name(self, name: str) -> str: ...
