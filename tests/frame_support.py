"""Shared helpers for the tests of the module frame: the expected face of every
method, plain-Python twins to compare argument binding against, runners for
the programs (tests/programs) that must start in a fresh interpreter, and
awaitables that a test drives step by step."""

import json
import os
import subprocess
import sys
import textwrap
from dataclasses import dataclass

from support import MODULE_NAME, ROOT, TESTS  # noqa: F401 - MODULE_NAME is also imported from here

REQUIRED = object()  # marks a parameter without default in METHODS


@dataclass(frozen=True)
class MethodFace:
    owner: str
    name: str
    params: tuple  # ((name, default or REQUIRED), ...), self included
    annotations: dict
    awaitable: bool
    doc: str

    @property
    def qualname(self):
        return f"{self.owner}.{self.name}"

    @property
    def defaults(self):
        values = tuple(d for _, d in self.params if d is not REQUIRED)
        return values or None


def _doc(*lines):
    return "\n".join(lines)


_DESCRIBED = "Convert to dictionary for serialization."

METHODS = [
    MethodFace(
        "PackageSpec", "__hash__", (("self", REQUIRED),), {}, False,
        _doc("PackageSpec.__hash__(self)", "", "Make PackageSpec hashable for use in sets/dicts."),
    ),
    MethodFace(
        "PackageSpec", "__eq__", (("self", REQUIRED), ("other", REQUIRED)), {}, False,
        _doc("PackageSpec.__eq__(self, other)", "",
             "Compare PackageSpecs by normalized name, version, and extras."),
    ),
    MethodFace(
        "PackageSpec", "to_dict", (("self", REQUIRED),), {"return": "dict"}, False,
        _doc("PackageSpec.to_dict(self) -> dict", "", _DESCRIBED),
    ),
    MethodFace(
        "ResolvedPackage", "__init__",
        (("self", REQUIRED), ("spec", REQUIRED), ("path", None), ("is_direct", False), ("source", None)),
        {"spec": "PackageSpec", "path": "Optional[str]", "is_direct": "bool", "source": "Set[str]"},
        False,
        "ResolvedPackage.__init__(self, spec: PackageSpec, str path: Optional[str] = None, "
        "bool is_direct: bool = False, set source: Set[str] = None)",
    ),
    MethodFace(
        "ResolvedPackage", "to_dict", (("self", REQUIRED),), {"return": "dict"}, False,
        _doc("ResolvedPackage.to_dict(self) -> dict", "", _DESCRIBED),
    ),
    MethodFace(
        "ResolutionResult", "to_dict", (("self", REQUIRED),), {"return": "dict"}, False,
        _doc("ResolutionResult.to_dict(self) -> dict", "", _DESCRIBED),
    ),
    MethodFace(
        "DependencyResolver", "__init__",
        (("self", REQUIRED), ("settings_manager", REQUIRED), ("package_cache", None)), {}, False,
        _doc(
            "DependencyResolver.__init__(self, settings_manager, package_cache=None)",
            "",
            "Initialize the DependencyResolver.",
            "",
            "Args:",
            "    settings_manager: Settings manager instance for configuration",
            "    package_cache: Optional PackageCache instance to check for cached packages",
        ),
    ),
    MethodFace(
        "DependencyResolver", "resolve", (("self", REQUIRED), ("package_specs", REQUIRED)),
        {"package_specs": "List[PackageSpec]", "return": "ResolutionResult"}, True,
        _doc(
            "DependencyResolver.resolve(self, list package_specs: List[PackageSpec]) -> ResolutionResult",
            "",
            "Resolve dependencies for a list of package specifications.",
            "",
            "Args:",
            "    package_specs: List of PackageSpec objects to resolve",
            "    ",
            "Returns:",
            "    ResolutionResult with resolved packages, conflicts, and errors",
        ),
    ),
    MethodFace(
        "DependencyResolver", "get_package_dependencies",
        (("self", REQUIRED), ("package_name", REQUIRED), ("version", REQUIRED),
         ("extras", None), ("from_dist", False)),
        {"package_name": "str", "version": "str", "extras": "List[str]", "from_dist": "bool",
         "return": "List[PackageSpec]"},
        True,
        _doc(
            "DependencyResolver.get_package_dependencies(self, str package_name: str, str version: str, "
            "list extras: List[str] = None, bool from_dist: bool = False) -> List[PackageSpec]",
            "",
            "Fetch package dependencies from configured indexes.",
            "",
            "Args:",
            "    package_name: Package name",
            "    version: Package version",
            "    extras: Optional list of extras to include",
            "    from_dist: If True, skip fetching dependencies (package from current dist)",
            "    ",
            "Returns:",
            "    List of PackageSpec objects for dependencies",
        ),
    ),
    MethodFace(
        "DependencyResolver", "_resolve_best_version",
        (("self", REQUIRED), ("package_name", REQUIRED), ("version_spec", REQUIRED), ("extras", None)),
        {"package_name": "str", "version_spec": "str", "extras": "List[str]",
         "return": "Tuple[Optional[str], bool]"},
        True,
        _doc(
            "DependencyResolver._resolve_best_version(self, str package_name: str, str version_spec: str, "
            "list extras: List[str] = None) -> Tuple[Optional[str], bool]",
            "",
            "Resolve the best version for a package given a version specifier.",
            "",
            "First checks current Python distribution, then falls back to package index.",
            "",
            "Uses packaging library for proper version constraint handling.",
            "Supports: ==, >=, <=, >, <, !=, ~=, and compound specifiers.",
            "",
            "Args:",
            "    package_name: Package name to query",
            '    version_spec: Version specifier (e.g., ">=1.0.0,<2.0.0")',
            "    extras: Optional list of extras to check. Used when checking current",
            "            environment to verify extras are available. Not used for",
            "            package index lookups as those don't validate extras.",
            "    ",
            "Returns:",
            "    Tuple of (version_string, from_dist) where from_dist is True if version",
            "    came from current distribution, False if from package index.",
            "    Returns (None, False) if no match found.",
        ),
    ),
    MethodFace(
        "DependencyResolver", "_get_latest_version", (("self", REQUIRED), ("package_name", REQUIRED)),
        {"package_name": "str", "return": "Optional[str]"}, True,
        _doc("DependencyResolver._get_latest_version(self, str package_name: str) -> Optional[str]", "",
             "Get the latest stable version of a package."),
    ),
    MethodFace(
        "DependencyResolver", "_get_all_versions", (("self", REQUIRED), ("package_name", REQUIRED)),
        {"package_name": "str", "return": "List[str]"}, True,
        _doc("DependencyResolver._get_all_versions(self, str package_name: str) -> List[str]", "",
             "Get all available versions of a package."),
    ),
    MethodFace(
        "DependencyResolver", "_normalize_name", (("self", REQUIRED), ("name", REQUIRED)),
        {"name": "str", "return": "str"}, False,
        _doc(
            "DependencyResolver._normalize_name(self, str name: str) -> str",
            "",
            "Normalize package name according to PEP 503.",
            "",
            "Args:",
            "    name: Package name",
            "    ",
            "Returns:",
            "    Normalized package name (lowercase, [-_.] replaced with hyphens)",
        ),
    ),
]

METHODS_BY_QUALNAME = {face.qualname: face for face in METHODS}


def method_of(module, face):
    """The function as stored in its class's namespace."""
    return vars(getattr(module, face.owner))[face.name]


def plain_twin(face):
    """A plain Python function with the face's parameters, defaults, string
    annotations and qualified name; its binding errors are the reference."""
    params = []
    for name, default in face.params:
        text = name
        if name in face.annotations:
            text += f": {face.annotations[name]!r}"
        if default is not REQUIRED:
            text += f" = {default!r}"
        params.append(text)
    returns = f" -> {face.annotations['return']!r}" if "return" in face.annotations else ""
    keyword = "async def" if face.awaitable else "def"
    namespace = {}
    exec(f"{keyword} {face.name}({', '.join(params)}){returns}:\n    pass\n", namespace)
    twin = namespace[face.name]
    twin.__qualname__ = face.qualname
    return twin


# --- fresh interpreters ---------------------------------------------------

def run_program(name, /, *, pythonpath=(), timeout=60, **arguments):
    """Run tests/programs/<name>.py in a new interpreter of the same
    environment with `arguments` (JSON-able values), and return what it
    reported, in order. Folders in `pythonpath` come first on the child's
    path, before the tests and the installed packages. A non-zero exit fails
    with the child's output. `name` is positional-only, so that a program
    may take an argument called name."""
    return reports_of(program_output(name, pythonpath=pythonpath, timeout=timeout, **arguments))


def program_output(name, /, *, pythonpath=(), options=(), environment=None, timeout=60, **arguments):
    """run_program for a test that reads more than the reports: the child
    also gets interpreter `options` (such as ("-X", "dev")) and the
    `environment` variables added to this one's. Returns the finished
    process, whose exit status was 0."""
    env = {**os.environ, **(environment or {})}
    env["PYTHONPATH"] = os.pathsep.join([*map(str, (*pythonpath, TESTS, ROOT)), env.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, *options, "-m", f"programs.{name}", json.dumps(arguments)],
                          capture_output=True, text=True, env=env, timeout=timeout)
    assert done.returncode == 0, f"child failed ({done.returncode}):\n{done.stdout}\n{done.stderr}"
    return done


def reports_of(done):
    """The values a child reported, one `REPORT <json>` line each, in order."""
    return [json.loads(line[len("REPORT "):]) for line in done.stdout.splitlines()
            if line.startswith("REPORT ")]


def write_package(root, package, files):
    """Create a package directory under root with the given {file name: source}."""
    directory = root / package
    directory.mkdir(parents=True)
    for name, source in files.items():
        (directory / name).write_text(textwrap.dedent(source))
    return root


# --- awaitables driven by hand --------------------------------------------

class Scripted:
    """An awaitable whose ``__await__`` is the generator made by ``steps()``;
    the test writes the generator to yield, receive, catch or return."""

    def __init__(self, steps):
        self.steps = steps

    def __await__(self):
        return self.steps()


class VersionsClient:
    """Index client stand-in: ``get_versions`` records its arguments and
    returns whatever ``answer(name)`` gives, awaitable or not."""

    def __init__(self, answer):
        self.answer = answer
        self.calls = []

    def get_versions(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.answer(*args)


async def reference_get_all_versions(client, package_name):
    """What an ``async def`` with the same body does, for side-by-side checks."""
    versions = await client.get_versions(package_name)
    if versions is not None and type(versions) is not list:
        raise TypeError(f"Expected list, got {type(versions).__name__:.200}")
    return versions
