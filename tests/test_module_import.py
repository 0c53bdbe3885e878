"""Loading the module: its namespace, the packaging probe, the module logger,
failed and repeated loads, and the one-interpreter rule. What can happen only
once per process runs in a fresh interpreter."""

import asyncio
import builtins
import dataclasses
import importlib
import logging
import pathlib
import sys
import textwrap
import typing

import pytest

from frame_support import MODULE_NAME, run_fresh, write_package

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
    names = run_fresh(f"""
        import {MODULE_NAME} as module
        report(list(vars(module)))
    """)[0]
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
    reports = run_fresh(f"""
        import importlib, sys
        import tarnwel_master.logging_config as logging_config
        calls, setups = [], []
        made = object()

        def get_logger(*args, **kwargs):
            calls.append([list(args), kwargs])
            return made

        logging_config.get_logger = get_logger
        logging_config.setup_logging_subprocess = lambda *a, **k: setups.append(a)
        module = importlib.import_module("{MODULE_NAME}")
        del sys.modules["{MODULE_NAME}"]
        importlib.import_module("{MODULE_NAME}")
        importlib.reload(module)
        report(dict(calls=calls, setups=setups, logger=module.logger is made,
                    bound=module.get_logger is get_logger))
    """)
    assert reports == [dict(calls=[[[MODULE_NAME], {}]], setups=[], logger=True, bound=True)]


# --- the packaging probe --------------------------------------------------

PROBE_REPORT = f"""
    import logging, warnings
    messages = []

    class Keep(logging.Handler):
        def emit(self, record):
            messages.append(record.getMessage())

    logging.getLogger().addHandler(Keep())
    logging.getLogger().setLevel(logging.DEBUG)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        try:
            import {MODULE_NAME} as module
        except BaseException as exc:
            report(dict(error=[type(exc).__name__, str(exc)]))
            raise SystemExit(0)
    report(dict(
        flag=module.PACKAGING_AVAILABLE,
        names=[getattr(module, name) is None for name in {PACKAGING_NAMES!r}],
        logged=messages,
        warned=[str(w.message) for w in seen],
        works=module.DependencyResolver(None)._normalize_name("A_B"),
    ))
"""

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
    assert run_fresh(PROBE_REPORT, pythonpath=[tmp_path]) == [outcome]


# --- failed loads ---------------------------------------------------------

SIBLING = "tarnwel_master.business_layer.packages.package_index_client"

RETRY_AFTER_FAILURE = f"""
    import importlib, sys
    import tarnwel_master.logging_config as logging_config

    class Blocker:
        def find_spec(self, name, path=None, target=None):
            if name == "{SIBLING}":
                raise ModuleNotFoundError(f"No module named {{name!r}}", name=name)
            return None

    calls = []
    original = logging_config.get_logger

    def get_logger(name):
        calls.append(name)
        if FAIL_LOGGER and len(calls) == 1:
            raise LookupError("logging not ready")
        return original(name)

    logging_config.get_logger = get_logger
    if BLOCK_SIBLING:
        sys.meta_path.insert(0, Blocker())
    try:
        importlib.import_module("{MODULE_NAME}")
        first = None
    except Exception as exc:
        first = [type(exc).__name__, str(exc)]
    left_behind = "{MODULE_NAME}" in sys.modules
    if BLOCK_SIBLING:
        sys.meta_path.pop(0)
    module = importlib.import_module("{MODULE_NAME}")
    report(dict(first=first, left_behind=left_behind, calls=calls,
                works=module.DependencyResolver(None)._normalize_name("A.b"),
                client=module.PackageIndexClient.__module__))
"""


@pytest.mark.parametrize("block_sibling, fail_logger, first, calls", [
    (True, False, ["ModuleNotFoundError", f"No module named '{SIBLING}'"], [MODULE_NAME]),
    (False, True, ["LookupError", "logging not ready"], [MODULE_NAME, MODULE_NAME]),
], ids=["sibling-missing", "get-logger-raises"])
def test_failed_load_is_retried_in_full(block_sibling, fail_logger, first, calls):
    assert run_fresh(RETRY_AFTER_FAILURE, BLOCK_SIBLING=block_sibling, FAIL_LOGGER=fail_logger) == [dict(first=first, left_behind=False, calls=calls, works="a-b", client=SIBLING)]


@pytest.mark.parametrize("owner, name", [
    ("tarnwel_master.logging_config", "get_logger"),
    ("tarnwel_master.logging_config", "setup_logging_subprocess"),
    (SIBLING, "PackageIndexClient"),
])
def test_missing_imported_name(owner, name):
    reports = run_fresh(f"""
        import importlib
        owner = importlib.import_module("{owner}")
        kept = getattr(owner, "{name}")
        delattr(owner, "{name}")
        try:
            importlib.import_module("{MODULE_NAME}")
        except ImportError as exc:
            report([type(exc).__name__, str(exc)])
        setattr(owner, "{name}", kept)
        report(importlib.import_module("{MODULE_NAME}").{name} is kept)
    """)
    assert reports == [["ImportError", f"cannot import name {name}"], True]


# The extension's init function is found by the last part of the name, so
# another name ends in "dependency_resolver" too; without the real parent
# package the body's relative import fails.
LOAD_UNDER_ANOTHER_NAME = f"""
    import importlib, importlib.util, pathlib, shutil, sys
    origin = pathlib.Path(importlib.util.find_spec("{MODULE_NAME}").origin)

    if HOW == "top-level":
        sys.path.insert(0, str(origin.parent))
        load = lambda: importlib.import_module("dependency_resolver")
    elif HOW == "copied-file":
        package = pathlib.Path(TMP) / "elsewhere"
        package.mkdir()
        (package / "__init__.py").write_text("")
        shutil.copy(origin, package / origin.name)
        sys.path.insert(0, TMP)
        load = lambda: importlib.import_module("elsewhere.dependency_resolver")
    else:
        spec = importlib.util.spec_from_file_location("elsewhere.dependency_resolver", origin)
        load = lambda: spec.loader.exec_module(importlib.util.module_from_spec(spec))

    if HOW == "real-name-imported-mid-load":
        class ImportsTheRealName:
            def find_spec(self, name, path=None, target=None):
                if name == "elsewhere":
                    sys.meta_path.remove(self)
                    # the module being loaded, as a circular import gets it
                    importlib.import_module("{MODULE_NAME}")
                return None
        sys.meta_path.insert(0, ImportsTheRealName())

    try:
        load()
        report("loaded")
    except Exception as exc:
        report(type(exc).__name__)
    report(sorted(name for name, value in sys.modules.items()
                  if str(getattr(value, "__file__", "")).endswith(origin.name)))
    module = importlib.import_module("{MODULE_NAME}")
    report([module.__name__, module.DependencyResolver(None)._normalize_name("A_b")])
"""


@pytest.mark.parametrize("how, error", [
    ("top-level", "ImportError"),
    ("spec-from-file", "ModuleNotFoundError"),
    ("copied-file", "ModuleNotFoundError"),
    ("real-name-imported-mid-load", "ModuleNotFoundError"),
])
def test_failed_load_under_another_name_leaves_nothing_registered(tmp_path, how, error):
    assert run_fresh(LOAD_UNDER_ANOTHER_NAME, HOW=how, TMP=str(tmp_path)) == [error, [], [MODULE_NAME, "a-b"]]


# --- one interpreter per process ------------------------------------------

REFUSED = "Interpreter change detected - this module can only be loaded into one interpreter per process."

SECOND_INTERPRETER = f"""
    import asyncio, importlib, _interpreters
    import tarnwel_master.logging_config as logging_config

    if MAIN_FAILS_FIRST:
        original = logging_config.get_logger
        def get_logger(name):
            logging_config.get_logger = original
            raise LookupError("logging not ready")
        logging_config.get_logger = get_logger
    try:
        importlib.import_module("{MODULE_NAME}")
        report("main loaded")
    except LookupError:
        report("main failed")

    interpreter = _interpreters.create(_interpreters.new_config(CONFIG))
    for attempt in range(2):
        failure = _interpreters.run_string(interpreter, "import {MODULE_NAME}")
        report(None if failure is None else [failure.type.__name__, failure.msg])
    _interpreters.destroy(interpreter)

    module = importlib.import_module("{MODULE_NAME}")

    class Client:
        async def get_versions(self, name):
            await asyncio.sleep(0)
            return [name]

    resolver = module.DependencyResolver(None)
    resolver.client = Client()
    report([resolver._normalize_name("Main_Still"), asyncio.run(resolver._get_all_versions("ok"))])
"""


@pytest.mark.parametrize("config, main_fails_first, refusal", [
    ("legacy", False, REFUSED),
    ("legacy", True, REFUSED),
    ("isolated", False, f"module {MODULE_NAME} does not support loading in subinterpreters"),
], ids=["shared-gil", "shared-gil-after-failed-load", "own-gil"])
def test_second_interpreter_is_refused(config, main_fails_first, refusal):
    assert run_fresh(SECOND_INTERPRETER, CONFIG=config, MAIN_FAILS_FIRST=main_fails_first) == [
        "main failed" if main_fails_first else "main loaded",
        ["ImportError", refusal],
        ["ImportError", refusal],
        ["main-still", ["ok"]],
    ]


# --- loading from a bare spec ---------------------------------------------

BARE_SPEC = f"""
    import _imp, importlib.util, sys, warnings
    warnings.simplefilter("ignore", ImportWarning)  # no parent package named: falls back on __name__
    path = importlib.util.find_spec("{MODULE_NAME}").origin

    class Spec:
        name = "{MODULE_NAME}"
        origin_reads = 0

        @property
        def origin(self):
            # the extension loader itself reads origin once to find the file
            Spec.origin_reads += 1
            if ORIGIN_MISSING and Spec.origin_reads > 1:
                raise AttributeError("origin")
            return path

    for key in FAILING:
        setattr(Spec, key, property(lambda self: 1 / 0))
    spec = Spec()
    for key, value in ATTRIBUTES.items():
        setattr(spec, key, value)
    try:
        module = _imp.create_dynamic(spec)
        _imp.exec_dynamic(module)
    except Exception as exc:
        report(dict(error=[type(exc).__name__, str(exc)]))
        raise SystemExit(0)
    report(dict(
        file=module.__dict__.get("__file__") == path if "__file__" in vars(module) else "absent",
        path=module.__dict__.get("__path__", "absent"),
        package=module.__dict__.get("__package__"),
        loader=repr(module.__dict__.get("__loader__")),
        registered=sys.modules.get("{MODULE_NAME}") is module,
        works=module.DependencyResolver(None)._normalize_name("X_Y"),
    ))
"""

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
    assert run_fresh(BARE_SPEC, ATTRIBUTES=attributes, FAILING=failing, ORIGIN_MISSING=origin_missing) == [outcome]


# --- the module's re --------------------------------------------------------

RE_CHILD = f"""
    import asyncio, importlib, pathlib, re as standard, sys, types
    sys.path.insert(0, TESTS)
    from fakes import FakeIndexClient, Settings
    calls = []

    def recording(name):
        function = getattr(standard, name)
        def call(*args, **kwargs):
            calls.append(name)
            return function(*args, **kwargs)
        return call

    def load():
        return importlib.import_module("{MODULE_NAME}")

    {{setup}}

    resolver = module.DependencyResolver(Settings())
    resolver.client = FakeIndexClient(versions={{"pkg": ["1.0", "2.0"]}})
    module.PACKAGING_AVAILABLE = False  # exact pins are then matched through re.match
    module.logger = types.SimpleNamespace(warning=print, debug=print)
    report([resolver._normalize_name("Foo_Bar"), asyncio.run(resolver._resolve_best_version("pkg", "==1.5")),
            sorted(set(calls))])
"""

# (setup that loads the module as `module`, what the resolver then calls)
RE_SETUPS = {
    # The standard module: the native patterns answer, nothing is called.
    "standard re": ("module = load()", []),
    # A stand-in put in sys.modules before the load is the module's `re`,
    # though the standard one is back by the time the resolver runs.
    "stand-in in sys.modules at load": (
        """
        stand_in = types.ModuleType("re")
        vars(stand_in).update({key: value for key, value in vars(standard).items() if not key.startswith("__")})
        for name in ("sub", "match", "search"):
            setattr(stand_in, name, recording(name))
        sys.modules["re"] = stand_in
        module = load()
        sys.modules["re"] = standard
        """,
        ["match", "sub"],
    ),
    # The standard module's own function changed in place after the load.
    "standard re.sub with its code swapped": (
        """
        module = load()
        sub = standard.sub
        def replacement(pattern, repl, string, *args, count=0, flags=0):
            return "swapped"
        sub.__code__ = replacement.__code__
        """,
        [],
    ),
    # A helper of the standard functions rebound in the standard module.
    "standard re._compile rebound": (
        """
        module = load()
        compile_ = standard._compile
        def counting(*args):
            calls.append("_compile")
            return compile_(*args)
        standard._compile = counting
        """,
        ["_compile"],
    ),
}


@pytest.mark.parametrize("name", RE_SETUPS)
def test_the_module_calls_re_unless_it_is_the_standard_module_untouched(name):
    setup, called = RE_SETUPS[name]
    child = RE_CHILD.replace("{setup}", textwrap.indent(textwrap.dedent(setup).strip(), " " * 4).lstrip())
    [(normalised, pinned, seen)] = run_fresh(child, TESTS=str(pathlib.Path(__file__).parent))
    assert seen == called
    assert pinned == ["1.5", False]
    assert normalised == ("swapped" if "swapped" in name else "foo-bar")
