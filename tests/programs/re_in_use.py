"""Loads the module with the `re` it will use set up as `setup` names, then
normalises a name and selects an exact pin with PACKAGING_AVAILABLE off (the
pin is then matched through re.match). Reports the normalised name, the
selection, and which `re` functions were called on the way (recorded by
the setups that replace them)."""

import asyncio
import importlib
import re as standard
import sys
import types

from fakes import FakeIndexClient, Settings
from programs.channel import arguments, report
from reference import MODULE_NAME

calls = []


def recording(name):
    function = getattr(standard, name)

    def call(*args, **kwargs):
        calls.append(name)
        return function(*args, **kwargs)

    return call


def load():
    return importlib.import_module(MODULE_NAME)


def standard_re():
    """The standard module: the native patterns answer, nothing is called."""
    return load()


def stand_in_at_load():
    """A stand-in put in sys.modules before the load is the module's `re`,
    though the standard one is back by the time the resolver runs."""
    stand_in = types.ModuleType("re")
    vars(stand_in).update({key: value for key, value in vars(standard).items() if not key.startswith("__")})
    for name in ("sub", "match", "search"):
        setattr(stand_in, name, recording(name))
    sys.modules["re"] = stand_in
    module = load()
    sys.modules["re"] = standard
    return module


def sub_code_swapped():
    """The standard module's own function changed in place after the load."""
    module = load()

    def replacement(pattern, repl, string, *args, count=0, flags=0):
        return "swapped"

    standard.sub.__code__ = replacement.__code__
    return module


def compile_rebound():
    """A helper of the standard functions rebound in the standard module."""
    module = load()
    compile_ = standard._compile

    def counting(*args):
        calls.append("_compile")
        return compile_(*args)

    standard._compile = counting
    return module


SETUPS = {
    "standard re": standard_re,
    "stand-in in sys.modules at load": stand_in_at_load,
    "standard re.sub with its code swapped": sub_code_swapped,
    "standard re._compile rebound": compile_rebound,
}


def main(setup):
    module = SETUPS[setup]()
    resolver = module.DependencyResolver(Settings())
    resolver.client = FakeIndexClient(versions={"pkg": ["1.0", "2.0"]})
    module.PACKAGING_AVAILABLE = False  # exact pins are then matched through re.match
    module.logger = types.SimpleNamespace(warning=print, debug=print)
    report([resolver._normalize_name("Foo_Bar"), asyncio.run(resolver._resolve_best_version("pkg", "==1.5")),
            sorted(set(calls))])


if __name__ == "__main__":
    main(**arguments())
