"""The type stubs shipped beside the compiled module.

stubtest compares the stub with the imported module (names, parameter names,
kinds and defaults, async or not); mypy --strict checks a typed host example
against the installed package and must reject typical misuse. Two checks
cover what stubtest cannot see: dataclass field defaults and instance
attributes set by the constructors.
"""

import ast
import dataclasses
import importlib.util
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from support import MODULE_NAME, ROOT

pytest.importorskip("mypy")

PACKAGE_DIR = ROOT / "python" / "tarnwel_master" / "business_layer"
STUB = PACKAGE_DIR / "dependency_resolver.pyi"
TYPED_EXAMPLE = ROOT / "tests" / "typed_example.py"

# Names stubtest may report although the stub is right; each entry needs a
# comment saying why runtime and static view cannot agree. None so far.
STUBTEST_ALLOWLIST: list[str] = []


def run_python(*args, cwd, mypy_path=None):
    env = dict(os.environ)
    env.pop("MYPYPATH", None)
    if mypy_path is not None:
        env["MYPYPATH"] = str(mypy_path)
    return subprocess.run(
        [sys.executable, *args], cwd=cwd, env=env, capture_output=True, text=True, timeout=300
    )


def run_mypy_strict(path, cwd, mypy_path=None):
    return run_python(
        "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull, str(path),
        cwd=cwd, mypy_path=mypy_path,
    )


def installed_package_dir():
    spec = importlib.util.find_spec(MODULE_NAME)
    return Path(spec.origin).parent


def test_installed_package_ships_the_current_stub_and_marker():
    installed = installed_package_dir()
    assert (installed / "py.typed").is_file()
    assert (installed / "dependency_resolver.pyi").read_text() == STUB.read_text(), (
        "the installed stub is stale; run `make build`"
    )


def test_stubtest_finds_no_disagreement(tmp_path):
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text("".join(f"{entry}\n" for entry in STUBTEST_ALLOWLIST))
    # The stub in the working tree is checked (it wins over the installed
    # one through MYPYPATH) against the module that the interpreter imports.
    done = run_python(
        "-m", "mypy.stubtest", "--allowlist", str(allowlist), MODULE_NAME,
        cwd=tmp_path, mypy_path=ROOT / "python",
    )
    assert done.returncode == 0, done.stdout + done.stderr


def test_typed_host_example_passes_mypy_strict_against_the_installed_package(tmp_path):
    # No MYPYPATH: mypy has to find the stub through the py.typed marker.
    done = run_mypy_strict(TYPED_EXAMPLE, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def test_typed_host_example_runs():
    done = run_python(str(TYPED_EXAMPLE), cwd=ROOT)
    assert done.returncode == 0, done.stderr
    # The docs extra was not requested, 3.0 is outside <3 and 2.5b1 is a
    # pre-release; the blank specifier of certs takes its latest release.
    assert done.stdout.splitlines()[0] == "ok: webapp==1.0 (cached), http-lib[socks]==2.4, certs==2024.1"


MISUSE = '''
import asyncio
from collections.abc import Hashable
from tarnwel_master.business_layer.dependency_resolver import (
    DependencyResolver, PackageSpec, ResolutionResult, ResolvedPackage,
)

class NotAClient:
    def get_versions(self, name: str) -> list[str]:
        return []

class Cache:
    def get_cached_package(self, name: str, version: str, extras_key: str) -> str | None:
        return None

async def host(resolver: DependencyResolver, spec: PackageSpec) -> None:
    await resolver.resolve([spec])
    await resolver.resolve((spec,))  # E: a tuple is not a list
    unawaited: ResolutionResult = resolver.resolve([spec])  # E: coroutine, not result
    await resolver._normalize_name("x")  # E: plain method
    chosen: str = (await resolver._resolve_best_version("a", ">=1"))[0]  # E: may be None
    versions: list[str] = await resolver._get_all_versions("a")  # E: may be None
    await resolver.get_package_dependencies("a", "1", extras=("x",))  # E: tuple extras
    resolver.client = NotAClient()  # E: misses two client methods

PackageSpec("a")  # E: version is required
PackageSpec("a", "1", ["x"], True)
ResolvedPackage(PackageSpec("a", "1"), path=b"/p")  # E: path is str or None
ResolvedPackage(PackageSpec("a", "1"), source=frozenset())  # E: source is a set
unhashable: Hashable = ResolutionResult(True)  # E: generated equality, no hash
hashable: Hashable = PackageSpec("a", "1")
DependencyResolver(None, package_cache=Cache())
DependencyResolver(None, package_cache=object())  # E: not a package cache
'''


def test_mypy_rejects_misuse_and_only_misuse(tmp_path):
    source = tmp_path / "misuse.py"
    source.write_text(textwrap.dedent(MISUSE))
    expected = {
        number for number, line in enumerate(source.read_text().splitlines(), start=1)
        if "# E:" in line
    }
    done = run_mypy_strict(source, cwd=tmp_path)
    reported = {int(number) for number in re.findall(r"^misuse\.py:(\d+): error", done.stdout, re.M)}
    assert reported == expected, done.stdout


def stub_classes():
    tree = ast.parse(STUB.read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def annotated_attributes(class_node):
    """(name, annotation text, default node) for each annotated class-body name."""
    return [
        (node.target.id, ast.unparse(node.annotation), node.value)
        for node in class_node.body
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name)
    ]


def describe_stub_default(node):
    if node is None:
        return "required"
    if isinstance(node, ast.Call):  # field(default_factory=...)
        (keyword,) = node.keywords
        return f"{keyword.arg}={ast.unparse(keyword.value)}"
    return f"default={ast.unparse(node)}"


def describe_runtime_default(field):
    if field.default_factory is not dataclasses.MISSING:
        return f"default_factory={field.default_factory.__name__}"
    if field.default is not dataclasses.MISSING:
        return f"default={field.default!r}"
    return "required"


@pytest.mark.parametrize("class_name", ["PackageSpec", "ResolutionResult"])
def test_stub_dataclass_fields_match_runtime_fields(dr, class_name):
    stub_fields = [
        (name, annotation, describe_stub_default(default))
        for name, annotation, default in annotated_attributes(stub_classes()[class_name])
        if not annotation.startswith("ClassVar")
    ]
    runtime_fields = [
        (field.name, field.type, describe_runtime_default(field))
        for field in dataclasses.fields(getattr(dr, class_name))
    ]
    assert stub_fields == runtime_fields


def stub_methods(class_node):
    return {node.name for node in class_node.body if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))}


@pytest.mark.parametrize("class_name", ["PackageSpec", "ResolvedPackage", "ResolutionResult", "DependencyResolver"])
def test_stub_declares_exactly_the_methods_the_module_defines(dr, class_name):
    # stubtest passes over a private method the stub leaves out; this
    # compares every method of the module's own function type, private ones
    # included, with the stub's defs. Methods that `dataclass` generates are
    # Python functions and stand in the stub as the decorator.
    own_function = type(dr.PackageSpec.to_dict)
    runtime_methods = {name for name, value in vars(getattr(dr, class_name)).items() if type(value) is own_function}
    assert runtime_methods, "no method of the module's function type was found"
    assert stub_methods(stub_classes()[class_name]) == runtime_methods


def test_stub_instance_attributes_match_what_the_constructors_set(dr):
    classes = stub_classes()
    instances = {
        "ResolvedPackage": dr.ResolvedPackage(dr.PackageSpec("a", "1")),
        "DependencyResolver": dr.DependencyResolver(object()),
    }
    for class_name, instance in instances.items():
        stub_names = [
            name for name, annotation, _ in annotated_attributes(classes[class_name])
            if not annotation.startswith("ClassVar")
        ]
        assert stub_names == list(vars(instance)), class_name
