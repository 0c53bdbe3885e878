"""Python code that the module runs on its way (attribute getters, the
logger) changes the very objects the module is working on. The module must
then do what the same code written in Python does: see the change, or raise
the interpreter's own error, never read an object it no longer owns.

Each case runs in a fresh interpreter, so that a module that does read freed
memory fails as a crashed child instead of taking the test run down."""


import pytest

from frame_support import MODULE_NAME, run_fresh
from support import ROOT


# Resolves root (asked for) -> dep-a, dep-b with the module and with the
# plain-Python twin, both using a ResolvedPackage whose is_direct getter runs
# MUTATE on the dict that holds the package, at the STRIKE-th read of the
# attribute. The twin reads is_direct once per package in each of its two
# comprehensions (direct ones, then the others).
RESOLVED_DICT_CHANGED_BY_GETTER = """
    import asyncio, gc, importlib
    from reference import twin
    module = importlib.import_module(MODULE_NAME)

    class Client:
        async def get_dependencies(self, name, version):
            return [{"name": "dep-a", "version_spec": "==1.0"},
                    {"name": "dep-b", "version_spec": "==1.0"}] if name == "root" else []
        async def get_versions(self, name):
            return ["1.0"]
        def check_specifier_in_dist(self, name, version_spec, extras):
            return None

    def mutate(holder, package):
        if MUTATE == "clear":
            holder.clear()
        elif MUTATE == "delete-last":
            del holder[list(holder)[-1]]
        elif MUTATE == "replace-own-entry":
            key = next(k for k, v in holder.items() if v is package)
            holder[key] = Replacement(package)
        elif MUTATE == "swap-last-key":
            value = holder.pop(list(holder)[-1])
            holder["swapped-in"] = value

    class Replacement:
        # takes the place of a package: its is_direct, another name
        def __init__(self, package):
            self.spec, self.direct = type(package.spec)("replacement", "9.9"), package.direct
        @property
        def is_direct(self):
            return self.direct

    def outcome(implementation):
        reads = []

        class Hostile:
            def __init__(self, spec, path=None, is_direct=False, source=None):
                self.spec, self.path, self.direct, self.source = spec, path, is_direct, source

            @property
            def is_direct(self):
                reads.append(self.spec.name)
                if len(reads) == STRIKE:
                    for holder in gc.get_referrers(self):
                        if type(holder) is dict and any(value is self for value in holder.values()):
                            mutate(holder, self)
                return self.direct

        implementation.ResolvedPackage = Hostile
        resolver = implementation.DependencyResolver(None)
        resolver.client = Client()
        try:
            result = asyncio.run(resolver.resolve([implementation.PackageSpec("root", "1.0")]))
        except Exception as exc:
            return dict(raised=[type(exc).__name__, str(exc)], reads=reads)
        gc.collect()
        return dict(packages=[p.spec.name for p in result.packages], reads=reads)

    report(dict(module=outcome(module), twin=outcome(twin)))
"""

CHANGED_SIZE = ["RuntimeError", "dictionary changed size during iteration"]


@pytest.mark.parametrize("mutate, strike, expected", [
    ("clear", 1, dict(raised=CHANGED_SIZE, reads=["root"])),
    ("clear", 2, dict(raised=CHANGED_SIZE, reads=["root", "dep-a"])),
    # the first read of the second comprehension
    ("clear", 4, dict(raised=CHANGED_SIZE, reads=["root", "dep-a", "dep-b", "root"])),
    ("delete-last", 1, dict(raised=CHANGED_SIZE, reads=["root"])),
    # same size: no error, and each comprehension sees the dict as it is when it gets there
    ("replace-own-entry", 1,
     dict(packages=["root", "dep-a", "dep-b"], reads=["root", "dep-a", "dep-b", "dep-a", "dep-b"])),
    ("replace-own-entry", 2,
     dict(packages=["root", "replacement", "dep-b"], reads=["root", "dep-a", "dep-b", "root", "dep-b"])),
    ("swap-last-key", 1,
     dict(packages=["root", "dep-a", "dep-b"], reads=["root", "dep-a", "dep-b", "root", "dep-a", "dep-b"])),
], ids=["cleared-at-first-read", "cleared-mid-walk", "cleared-in-second-pass", "entry-deleted",
        "own-entry-replaced", "own-entry-replaced-mid-walk", "last-key-swapped"])
def test_resolved_packages_changed_by_an_is_direct_getter(mutate, strike, expected):
    reports = run_fresh(RESOLVED_DICT_CHANGED_BY_GETTER, pythonpath=[ROOT], MODULE_NAME=MODULE_NAME,
                        MUTATE=mutate, STRIKE=strike)
    assert reports == [dict(module=expected, twin=expected)]


# get_logger runs while the module body runs; it replaces the module's `re`
# with an object that deletes itself from the module at its first attribute
# read. A Python module body reads nothing of `re` after binding it; uses of
# `re` later look the global up as it is then.
RE_REPLACED_WHILE_LOADING = """
    import importlib, sys
    import tarnwel_master.logging_config as logging_config
    original = logging_config.get_logger
    read = []

    class Vanishing:
        def __getattr__(self, name):
            read.append(name)
            vars(sys.modules[MODULE_NAME]).pop("re", None)
            return getattr(importlib.import_module("re"), name)

    def get_logger(name):
        sys.modules[MODULE_NAME].re = Vanishing()
        return original(name)

    logging_config.get_logger = get_logger
    module = importlib.import_module(MODULE_NAME)
    report(list(read))
    resolver = module.DependencyResolver(None)
    report([resolver._normalize_name("A_b"), read])
    try:
        resolver._normalize_name("C_d")
    except NameError as exc:
        report(str(exc))
"""


def test_re_replaced_while_the_module_loads():
    assert run_fresh(RE_REPLACED_WHILE_LOADING, MODULE_NAME=MODULE_NAME) == [
        [], ["a-b", ["sub"]], "name 're' is not defined"]
