"""Helpers that many test files share: a resolver wired to a stand-in index
client, a driver for coroutines that must finish without an event loop, an
awaitable that suspends once, a logger that drops everything, and subclasses
of built-in types, which the argument checks refuse."""

from fakes import FakeIndexClient, Settings


def make_resolver(module, client=None, cache=None, **answers):
    """A DependencyResolver of `module` (the compiled one or a twin) whose
    index client is `client`, or a FakeIndexClient built from `answers`."""
    resolver = module.DependencyResolver(Settings(), cache)
    resolver.client = client if client is not None else FakeIndexClient(**answers)
    return resolver


def run_now(coroutine):
    """Drive a coroutine that never suspends and return its value; its
    exception, if any, escapes. Suspending is a test failure."""
    try:
        coroutine.send(None)
    except StopIteration as finished:
        return finished.value
    coroutine.close()
    raise AssertionError("the coroutine suspended")


class Pause:
    """An awaitable that suspends once, yielding None, then returns None."""

    def __await__(self):
        yield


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
