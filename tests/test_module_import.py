"""Loading the module: its namespace, the packaging probe, the module logger,
failed and repeated loads, and the one-interpreter rule. What can happen only
once per process runs in a fresh interpreter."""

import asyncio
import builtins
import dataclasses
import importlib
import logging
import sys
import typing

import pytest

from frame_support import MODULE_NAME, run_program, write_package

MODULE_DOC = "\n" + "\n".join([
    "Dependency Resolver - Resolves package dependencies from configured indexes.",
    "",
    "This module provides:",
    "- Dependency tree building from package metadata",
    "- Version compatibility resolution",
    "- Conflict detection with first-wins strategy",
    "- Ordered installation list generation",
]) + "\n"

# Set by the import system or the create step rather than by the module body.
IMPORT_SYSTEM_NAMES = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__",
                       "__path__", "__cached__"}

BOUND_IN_ORDER = [
    "__builtins__", "asyncio", "logging", "re", "dataclass", "field",
    "List", "Dict", "Set", "Optional", "Tuple", "PackageIndexClient",
    "SpecifierSet", "InvalidSpecifier", "Version", "InvalidVersion", "PACKAGING_AVAILABLE",
    "setup_logging_subprocess", "get_logger", "logger",
    "PackageSpec", "ResolvedPackage", "ResolutionResult", "DependencyResolver", "__test__",
]

PACKAGING_NAMES = ["SpecifierSet", "InvalidSpecifier", "Version", "InvalidVersion"]


def test_module_docstring(dr):
    assert dr.__doc__ == MODULE_DOC


def test_names_are_bound_in_order():
    # in a fresh interpreter: a global deleted and restored by another test moves to the end
    [names] = run_program("module_namespace")
    assert [name for name in names if name not in IMPORT_SYSTEM_NAMES] == BOUND_IN_ORDER


def test_module_attributes_come_from_the_spec(dr):
    assert dr.__name__ == MODULE_NAME and dr.__spec__.name == MODULE_NAME
    assert dr.__file__ == dr.__spec__.origin and dr.__file__.endswith(".so")
    assert dr.__loader__ is dr.__spec__.loader
    assert dr.__package__ == "tarnwel_master.business_layer"
    assert not hasattr(dr, "__path__")
    assert dr.__builtins__ is builtins
    assert type(dr.__test__) is dict and dr.__test__ == {}


def test_bound_names_are_the_imported_objects(dr):
    import packaging.specifiers
    import packaging.version

    import tarnwel_master.logging_config as logging_config
    from tarnwel_master.business_layer.packages import package_index_client

    expected = {
        "asyncio": asyncio, "logging": logging, "re": sys.modules["re"],
        "dataclass": dataclasses.dataclass, "field": dataclasses.field,
        "List": typing.List, "Dict": typing.Dict, "Set": typing.Set,
        "Optional": typing.Optional, "Tuple": typing.Tuple,
        "PackageIndexClient": package_index_client.PackageIndexClient,
        "SpecifierSet": packaging.specifiers.SpecifierSet,
        "InvalidSpecifier": packaging.specifiers.InvalidSpecifier,
        "Version": packaging.version.Version,
        "InvalidVersion": packaging.version.InvalidVersion,
        "setup_logging_subprocess": logging_config.setup_logging_subprocess,
        "get_logger": logging_config.get_logger,
    }
    for name, value in expected.items():
        assert getattr(dr, name) is value, name
    assert dr.PACKAGING_AVAILABLE is True
    assert dr.logger is logging.getLogger(MODULE_NAME)


def test_repeated_import_and_reload_return_the_loaded_module(dr, monkeypatch):
    import tarnwel_master.logging_config as logging_config

    calls = []
    monkeypatch.setattr(logging_config, "get_logger", lambda *args: calls.append(args))
    classes = [dr.PackageSpec, dr.ResolvedPackage, dr.ResolutionResult, dr.DependencyResolver]
    logger = dr.logger

    monkeypatch.delitem(sys.modules, MODULE_NAME)
    again = importlib.import_module(MODULE_NAME)
    assert again is dr and sys.modules[MODULE_NAME] is dr
    assert importlib.reload(dr) is dr
    # the body did not run again: nothing was re-imported, re-created or re-bound
    assert calls == []
    assert [dr.PackageSpec, dr.ResolvedPackage, dr.ResolutionResult, dr.DependencyResolver] == classes
    assert dr.logger is logger and dr.get_logger is not logging_config.get_logger


# --- the module logger ----------------------------------------------------

def test_logger_is_obtained_once_with_the_module_name():
    reports = run_program("logger_on_load")
    assert reports == [dict(calls=[[[MODULE_NAME], {}]], setups=[], logger=True, bound=True)]


# --- the packaging probe --------------------------------------------------

GOOD_SPECIFIERS = "class SpecifierSet: pass\nclass InvalidSpecifier(ValueError): pass\n"
GOOD_VERSION = "class Version: pass\nclass InvalidVersion(ValueError): pass\n"

FALLBACK = dict(flag=False, names=[True] * 4, logged=[], warned=[], works="a-b")


@pytest.mark.parametrize("files, outcome", [
    pytest.param({"__init__.py": "raise ModuleNotFoundError(\"No module named 'packaging'\", name='packaging')\n"},
                 FALLBACK, id="missing"),
    pytest.param({"__init__.py": "", "specifiers.py": GOOD_SPECIFIERS,
                  "version.py": "raise ImportError('version support is broken')\n"},
                 FALLBACK, id="version-fails-after-specifiers"),
    pytest.param({"__init__.py": "", "specifiers.py": GOOD_SPECIFIERS, "version.py": "class Version: pass\n"},
                 FALLBACK, id="name-missing"),
    pytest.param({"__init__.py": "", "specifiers.py": GOOD_SPECIFIERS, "version.py": GOOD_VERSION},
                 dict(FALLBACK, flag=True, names=[False] * 4), id="complete"),
    pytest.param({"__init__.py": "def broken(:\n"},
                 dict(error=["SyntaxError", "invalid syntax (__init__.py, line 1)"]), id="syntax-error"),
    pytest.param({"__init__.py": "", "specifiers.py": "raise RuntimeError('unusable')\n"},
                 dict(error=["RuntimeError", "unusable"]), id="other-exception"),
])
def test_packaging_probe(tmp_path, files, outcome):
    write_package(tmp_path, "packaging", files)
    assert run_program("packaging_probe", pythonpath=[tmp_path], names=PACKAGING_NAMES) == [outcome]


# --- failed loads ---------------------------------------------------------

SIBLING = "tarnwel_master.business_layer.packages.package_index_client"

@pytest.mark.parametrize("block_sibling, fail_logger, first, calls", [
    (True, False, ["ModuleNotFoundError", f"No module named '{SIBLING}'"], [MODULE_NAME]),
    (False, True, ["LookupError", "logging not ready"], [MODULE_NAME, MODULE_NAME]),
], ids=["sibling-missing", "get-logger-raises"])
def test_failed_load_is_retried_in_full(block_sibling, fail_logger, first, calls):
    reports = run_program("retry_after_failure", sibling=SIBLING, block_sibling=block_sibling, fail_logger=fail_logger)
    assert reports == [dict(first=first, left_behind=False, calls=calls, works="a-b", client=SIBLING)]


@pytest.mark.parametrize("owner, name", [
    ("tarnwel_master.logging_config", "get_logger"),
    ("tarnwel_master.logging_config", "setup_logging_subprocess"),
    (SIBLING, "PackageIndexClient"),
])
def test_missing_imported_name(owner, name):
    reports = run_program("missing_imported_name", owner=owner, name=name)
    assert reports == [["ImportError", f"cannot import name {name}"], True]


@pytest.mark.parametrize("how, error", [
    ("top-level", "ImportError"),
    ("spec-from-file", "ModuleNotFoundError"),
    ("copied-file", "ModuleNotFoundError"),
    ("real-name-imported-mid-load", "ModuleNotFoundError"),
])
def test_failed_load_under_another_name_leaves_nothing_registered(tmp_path, how, error):
    # The init function is found by the last part of the name, so each of
    # these reaches it; without the real parent package the body's relative
    # import fails.
    reports = run_program("load_outside_its_package", how=how, folder=str(tmp_path))
    assert reports == [error, [], [MODULE_NAME, "a-b"]]


# --- one interpreter per process ------------------------------------------

REFUSED = "Interpreter change detected - this module can only be loaded into one interpreter per process."

@pytest.mark.parametrize("config, main_fails_first, refusal", [
    ("legacy", False, REFUSED),
    ("legacy", True, REFUSED),
    ("isolated", False, f"module {MODULE_NAME} does not support loading in subinterpreters"),
], ids=["shared-gil", "shared-gil-after-failed-load", "own-gil"])
def test_second_interpreter_is_refused(config, main_fails_first, refusal):
    assert run_program("second_interpreter", config=config, main_fails_first=main_fails_first) == [
        "main failed" if main_fails_first else "main loaded",
        ["ImportError", refusal],
        ["ImportError", refusal],
        ["main-still", ["ok"]],
    ]


# --- loading from a bare spec ---------------------------------------------

LOADED = dict(file=True, path="absent", package=None, loader="None", registered=True, works="x-y")


@pytest.mark.parametrize("attributes, failing, origin_missing, outcome", [
    ({}, [], False, LOADED),
    ({"submodule_search_locations": None, "parent": "tarnwel_master.business_layer", "loader": "a loader"},
     [], False, dict(LOADED, package="tarnwel_master.business_layer", loader="'a loader'")),
    # with a __path__ the module counts as a package, so its parent must be named for the relative imports
    ({"submodule_search_locations": ["/somewhere"], "parent": "tarnwel_master.business_layer"}, [], False,
     dict(LOADED, path=["/somewhere"], package="tarnwel_master.business_layer")),
    ({}, [], True, dict(LOADED, file="absent")),
    ({}, ["parent"], False, dict(error=["ZeroDivisionError", "division by zero"])),
], ids=["nothing-but-name-and-origin", "no-search-locations", "search-locations", "origin-missing",
        "attribute-fails"])
def test_load_from_a_bare_spec(attributes, failing, origin_missing, outcome):
    reports = run_program("bare_spec", attributes=attributes, failing=failing, origin_missing=origin_missing)
    assert reports == [outcome]


# --- the module's re --------------------------------------------------------

# (how the module's `re` is set up, see programs/re_in_use.py: what the resolver then calls)
RE_SETUPS = {
    "standard re": [],
    "stand-in in sys.modules at load": ["match", "sub"],
    "standard re.sub with its code swapped": [],
    "standard re._compile rebound": ["_compile"],
}


@pytest.mark.parametrize("setup, called", RE_SETUPS.items(), ids=list(RE_SETUPS))
def test_the_module_calls_re_unless_it_is_the_standard_module_untouched(setup, called):
    [(normalised, pinned, seen)] = run_program("re_in_use", setup=setup)
    assert seen == called
    assert pinned == ["1.5", False]
    assert normalised == ("swapped" if "swapped" in setup else "foo-bar")
