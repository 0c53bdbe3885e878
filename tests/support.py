"""Helpers that many test files share: a resolver wired to a stand-in index
client, a driver for coroutines that must finish without an event loop, an
awaitable that suspends once, an inner iterator that yields once, a logger
that drops everything, subclasses of built-in types, which the argument
checks refuse, a comparable picture of a resolution's outcome, and the rule
for tests whose oracle may be missing."""

import os
import sys
from pathlib import Path

TESTS = Path(__file__).resolve().parent
# The project root holds `reference`, the package that tests and benchmarks
# share. The test run and a child interpreter that has only this folder on
# its path both find it through this module.
ROOT = TESTS.parent
if str(ROOT) not in sys.path:
    sys.path.append(str(ROOT))

from fakes import FakeIndexClient, Settings  # noqa: E402
from reference import MODULE_NAME  # noqa: E402,F401 - the tests take it from here
from reference.graphs import run_now  # noqa: E402,F401 - the benchmarks drive their resolutions with it too

# Set by CI (.ci/run): there a test whose oracle is missing fails, so a green
# run always means that every comparison was made.
REQUIRE_ORACLES = "DR_REQUIRE_ORACLES"


def oracle_missing(reason):
    """Skip the calling test because its oracle (shared data, a packaging
    release) cannot be had here; fail it instead where oracles are required."""
    import pytest  # here: child interpreters import this module without pytest

    if os.environ.get(REQUIRE_ORACLES) == "1":
        pytest.fail(f"{reason} ({REQUIRE_ORACLES}=1: a missing oracle fails)", pytrace=False)
    pytest.skip(reason)


def make_resolver(module, client=None, cache=None, **answers):
    """A DependencyResolver of `module` (the compiled one or a twin) whose
    index client is `client`, or a FakeIndexClient built from `answers`."""
    resolver = module.DependencyResolver(Settings(), cache)
    resolver.client = client if client is not None else FakeIndexClient(**answers)
    return resolver


class Pause:
    """An awaitable that suspends once, yielding None, then returns None."""

    def __await__(self):
        yield


class YieldsOnce:
    """An iterator for `await` that yields "suspended" once, then returns
    ["1.0"]; it has no throw or close of its own. The re-entry scenarios
    subclass it to run Python code at the points where a coroutine works on
    an inner iterator's behalf."""

    def __init__(self):
        self.steps = 0

    def __iter__(self):
        return self

    def __next__(self):
        return self.send(None)

    def send(self, value):
        self.steps += 1
        if self.steps == 1:
            return "suspended"
        raise StopIteration(["1.0"])


class SuspendingClient:
    """An index client whose dependency queries each suspend once (yielding
    None) before they answer with one dependency, "<name>-dep==1.0"; `closed`
    lists the queries that were closed before they answered. `keep` is a
    free slot, for a test that ties a reference cycle through the client."""

    def __init__(self, closed=None):
        self.closed = [] if closed is None else closed
        self.keep = None

    async def get_dependencies(self, name, version):
        try:
            await Pause()
        except GeneratorExit:
            self.closed.append(name)
            raise
        return [{"name": f"{name}-dep", "version_spec": "==1.0"}]

    async def get_versions(self, name):
        return ["1.0"]

    def check_specifier_in_dist(self, name, version_spec, extras):
        return None


class SilentLogger:
    def debug(self, message):
        pass

    info = warning = error = debug


class StrSub(str):
    pass


class ListSub(list):
    pass


class SetSub(set):
    pass


def outcome(result_or_exception):
    """What a resolution produced, in a form that compares by value."""
    if isinstance(result_or_exception, BaseException):
        return ("raised", type(result_or_exception).__name__, str(result_or_exception))
    result = result_or_exception
    sources = [(package.spec.name, sorted(package.source)) for package in result.packages]
    return ("result", result.to_dict(), sources)
