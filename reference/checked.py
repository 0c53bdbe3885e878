"""The twin with the compiled module's type checks, as the oracle of the tests
that compare whole resolutions call by call and log line by log line.

The compiled methods refuse an argument that is not exactly of the annotated
type, and a resolved package refuses a path that is neither None nor a str;
a resolution turns such a refusal inside a fetch into a recorded error. The
twin leaves them out (plain Python does not enforce annotations, and the
benchmarks time the twin as a host would run it), so this module puts them
back in front of its methods.

Each `walk_model` runs in a private copy of the twin module, with its own
logger and packaging switch: several models may be suspended side by side,
each writing to its own log, and no test's replacement of a twin global
leaks into another."""

import importlib.util
from pathlib import Path

TWIN_SOURCE = Path(__file__).with_name("twin.py")


def check_argument(argument, value, expected, allow_none=False):
    """The exact-type check that the compiled methods apply to their arguments."""
    if value is None and allow_none:
        return
    if type(value) is not expected:
        raise TypeError(f"Argument '{argument}' has incorrect type "
                        f"(expected {expected.__name__}, got {type(value).__name__})")


def _private_twin():
    spec = importlib.util.spec_from_file_location("reference.private_twin", TWIN_SOURCE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def _with_checks(twin):
    """Subclasses of the twin's resolver and resolved package that check types first."""

    class CheckedPackage(twin.ResolvedPackage):
        def __init__(self, spec, path=None, is_direct=False, source=None):
            check_argument("path", path, str, allow_none=True)
            super().__init__(spec, path, is_direct, source)

    class CheckedResolver(twin.DependencyResolver):
        def __init__(self, client, package_cache):
            # No settings manager: the index client is given.
            self.client = client
            self.package_cache = package_cache

        async def get_package_dependencies(self, package_name, version, extras=None, from_dist=False):
            from_dist = bool(from_dist)
            check_argument("package_name", package_name, str)
            check_argument("version", version, str)
            check_argument("extras", extras, list, allow_none=True)
            return await super().get_package_dependencies(package_name, version, extras, from_dist)

        async def _resolve_best_version(self, package_name, version_spec, extras=None):
            check_argument("package_name", package_name, str)
            check_argument("version_spec", version_spec, str)
            check_argument("extras", extras, list, allow_none=True)
            return await super()._resolve_best_version(package_name, version_spec, extras)

        async def _get_latest_version(self, package_name):
            check_argument("package_name", package_name, str)
            return await super()._get_latest_version(package_name)

        async def _get_all_versions(self, package_name):
            check_argument("package_name", package_name, str)
            return await super()._get_all_versions(package_name)

        def _normalize_name(self, name):
            check_argument("name", name, str)
            return super()._normalize_name(name)

    twin.ResolvedPackage = CheckedPackage
    return CheckedResolver


def walk_model(client, package_cache, logger, packaging_available=True):
    """A checked twin resolver over `client` and `package_cache` that logs to
    `logger` and runs with PACKAGING_AVAILABLE set to `packaging_available`."""
    twin = _private_twin()
    twin.logger = logger
    twin.PACKAGING_AVAILABLE = packaging_available
    return _with_checks(twin)(client, package_cache)

