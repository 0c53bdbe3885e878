"""Helpers that many test files share: a resolver wired to a stand-in index
client, a driver for coroutines that must finish without an event loop, an
awaitable that suspends once, an inner iterator that yields once, a logger that drops everything, and subclasses
of built-in types, which the argument checks refuse."""

import sys
from pathlib import Path

from fakes import FakeIndexClient, Settings

# run_now, the driver for coroutines that must finish at once, lives with the
# benchmarks' graphs, which drive their resolutions with it too.
BENCHMARKS = str(Path(__file__).resolve().parents[1] / "benchmarks")
if BENCHMARKS not in sys.path:
    sys.path.append(BENCHMARKS)

from graphs import run_now  # noqa: E402,F401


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
