"""The resolver awaits what the index client returns the way Python's `await`
does: it accepts what `await` accepts, refuses what `await` refuses with the
interpreter's own words, and unpacks a selection result with the
interpreter's own words. Each answer is resolved by the compiled module and
by its plain-Python twin; the failures land in result.errors, which must
read alike."""

import types

import pytest

from hostile import load_module
from support import Pause, SilentLogger


@types.coroutine
def generator_based():
    yield "from the generator"
    return []


def plain_generator():
    yield "from the generator"
    return []


async def native():
    await Pause()
    return []


async def returning(value):
    return value


def finished_coroutine(keep):
    coroutine = native()
    coroutine.send(None)
    try:
        coroutine.send(None)
    except StopIteration:
        return coroutine
    raise AssertionError("the coroutine did not finish")


def coroutine_awaited_elsewhere(keep):
    """A native coroutine that another coroutine is suspended in awaiting."""
    coroutine = native()

    async def other():
        return await coroutine

    holder = other()
    holder.send(None)
    keep.append(holder)
    return coroutine


def kept_coroutine(keep):
    """A native coroutine that is closed after the test, awaited or not."""
    coroutine = native()
    keep.append(coroutine)
    return coroutine


class AwaitReturns:
    def __init__(self, make):
        self.make = make

    def __await__(self):
        return self.make()


# What get_dependencies returns for the root package A.
ANSWERS = {
    "generator-based-coroutine": lambda keep: generator_based(),
    "plain-generator": lambda keep: plain_generator(),
    "int": lambda keep: 3,
    "none": lambda keep: None,
    "coroutine-function": lambda keep: native,
    "finished-coroutine": finished_coroutine,
    "coroutine-awaited-elsewhere": coroutine_awaited_elsewhere,
    "__await__-returns-coroutine": lambda keep: AwaitReturns(lambda: kept_coroutine(keep)),
    "__await__-returns-non-iterator": lambda keep: AwaitReturns(lambda: 7),
}


class Client:
    def __init__(self, answer, keep):
        self.answer = answer
        self.keep = keep

    def get_dependencies(self, name, version):
        if name == "A":
            return self.answer(self.keep)
        return native()

    async def get_versions(self, name):
        return ["1.0"]

    def check_specifier_in_dist(self, *args):
        return None


def drive(coroutine, limit=10):
    """What the coroutine yields, and the dictionary form of its result."""
    yielded = []
    for _ in range(limit):
        try:
            yielded.append(repr(coroutine.send(None)))
        except StopIteration as finished:
            return yielded, finished.value.to_dict()
    coroutine.close()
    raise AssertionError(f"still suspended after {limit} steps: {yielded}")


NO_SELECTION = object()


def resolve_with(kind, monkeypatch, answer=None, selection=NO_SELECTION):
    module = load_module(kind)
    monkeypatch.setattr(module, "logger", SilentLogger())
    keep = []
    resolver = module.DependencyResolver(None)
    resolver.client = Client(answer or (lambda keep: returning([{"name": "B", "version_spec": ""}])), keep)
    if selection is not NO_SELECTION:
        async def select(name, version_spec, extras):
            return selection

        resolver._resolve_best_version = select
    try:
        return drive(resolver.resolve([module.PackageSpec("A", "1.0")]))
    finally:
        for holder in keep:
            holder.close()


@pytest.mark.parametrize("answer", list(ANSWERS))
def test_awaiting_the_clients_answer(answer, monkeypatch):
    expected = resolve_with("twin", monkeypatch, ANSWERS[answer])
    assert resolve_with("compiled", monkeypatch, ANSWERS[answer]) == expected


@pytest.mark.parametrize("selection", [("1.0", False, "extra"), ("1.0",), 5, "abc", None],
                         ids=["three-items", "one-item", "not-iterable", "three-characters", "none"])
def test_unpacking_the_selection(selection, monkeypatch):
    expected = resolve_with("twin", monkeypatch, selection=selection)
    assert expected[1]["errors"]  # every row is a failure of the unpacking
    assert resolve_with("compiled", monkeypatch, selection=selection) == expected
