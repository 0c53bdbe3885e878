"""The resolver awaits what the index client returns the way Python's `await`
does: it accepts what `await` accepts, refuses what `await` refuses with the
interpreter's own words, and unpacks a selection result with the
interpreter's own words. Each answer is resolved by the compiled module and
by its plain-Python twin; the failures land in result.errors, which must
read alike. The same answers awaited by `_get_all_versions` must give a
driver what an `async def` doing the same await gives, step by step."""

import gc
import types

import pytest

from frame_support import VersionsClient, reference_get_all_versions
from hostile import load_module
from support import Pause, SilentLogger, run_now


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
            return selection()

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


# What _resolve_best_version returns in place of a (version, from_dist) pair;
# made afresh for each use, since an iterator is spent by one unpacking.
SELECTIONS = {
    "three-items": lambda: ("1.0", False, "extra"),
    "one-item": lambda: ("1.0",),
    "one-item-list": lambda: ["1.0"],
    "no-items": lambda: (),
    "iterator-of-three": lambda: iter(["1.0", False, None]),
    "dict-of-three": lambda: {"a": 1, "b": 2, "c": 3},
    "not-iterable": lambda: 5,
    "three-characters": lambda: "abc",
    "none": lambda: None,
}


@pytest.mark.parametrize("selection", SELECTIONS.values(), ids=SELECTIONS.keys())
def test_unpacking_the_selection(selection, monkeypatch):
    expected = resolve_with("twin", monkeypatch, selection=selection)
    assert expected[1]["errors"]  # every row is a failure of the unpacking
    assert resolve_with("compiled", monkeypatch, selection=selection) == expected


@pytest.mark.parametrize("selection", SELECTIONS.values(), ids=SELECTIONS.keys())
def test_a_selection_that_is_not_a_pair_fails_as_unpacking_does(dr, selection):
    """Called directly, the error escapes with the class and the words of
    Python's own unpacking."""
    class Resolver(dr.DependencyResolver):
        async def _resolve_best_version(self, *args):
            return selection()

    class OneDependency:
        async def get_dependencies(self, name, version):
            return [{"name": "dep", "version_spec": "==1.0"}]

    resolver = Resolver(object())
    resolver.client = OneDependency()
    with pytest.raises((ValueError, TypeError)) as raised:
        run_now(resolver.get_package_dependencies("pkg", "1.0"))
    with pytest.raises(type(raised.value)) as expected:
        first, second = selection()
    assert str(raised.value) == str(expected.value)


# --- the same answers awaited by _get_all_versions, beside an async def ------

@types.coroutine
def generator_based_with_versions():
    yield "from a generator-based coroutine"
    return ["2.0"]


def started_elsewhere(keep):
    """A native coroutine suspended in its own await, driven by someone else."""
    coroutine = kept_coroutine(keep)
    coroutine.send(None)
    return coroutine


# What get_versions returns.
VERSION_ANSWERS = {
    "generator-based-coroutine": lambda keep: generator_based_with_versions(),
    "plain-generator": lambda keep: plain_generator(),
    "int": lambda keep: 7,
    "__await__-returns-coroutine": lambda keep: AwaitReturns(generator_based_with_versions),
    "__await__-returns-list": lambda keep: AwaitReturns(list),
    "native-coroutine-started-elsewhere": started_elsewhere,
}


def trace(coroutine):
    """Everything a driver sees: yielded values, then the end."""
    seen = []
    try:
        while True:
            seen.append(("yielded", coroutine.send(None)))
    except StopIteration as stop:
        seen.append(("returned", stop.value))
    except Exception as exc:
        seen.append((type(exc).__name__, str(exc)))
    return seen


def traced_with(make_coroutine, answer):
    keep = []
    try:
        return trace(make_coroutine(VersionsClient(lambda name: answer(keep))))
    finally:
        for coroutine in keep:
            coroutine.close()


@pytest.mark.parametrize("answer", VERSION_ANSWERS.values(), ids=VERSION_ANSWERS.keys())
def test_await_accepts_and_refuses_what_python_does(dr, answer):
    def module_coroutine(client):
        resolver = dr.DependencyResolver(object())
        resolver.client = client
        return resolver._get_all_versions("pkg")

    module = traced_with(module_coroutine, answer)
    reference = traced_with(lambda client: reference_get_all_versions(client, "pkg"), answer)
    gc.collect()
    assert module == reference


def test_a_module_coroutine_awaited_elsewhere_is_refused(dr):
    resolver = dr.DependencyResolver(object())
    resolver.client = VersionsClient(lambda name: Pause())
    first = resolver._get_all_versions("pkg")
    first.send(None)
    resolver.client = VersionsClient(lambda name: first)
    assert trace(resolver._get_all_versions("pkg")) == [
        ("RuntimeError", "coroutine is being awaited already")]
    first.close()
