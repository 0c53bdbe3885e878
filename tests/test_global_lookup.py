"""Module-level names are read at each use: every change to the module's
namespace or to the builtins between two calls is seen by the second, and
a namespace whose look-ups run Python code runs it on every look-up."""

import asyncio
import builtins

import pytest

from fakes import RecordingLogger
from support import make_resolver

SATISFIED = ("info", "Package pkg satisfied by current distribution: 2.1.0")


def log_once(dr):
    """One call that reads the module's `logger` and logs one line through it."""
    resolver = make_resolver(dr, dist={("pkg", ">=1.0"): "2.1.0"})
    return asyncio.run(resolver._resolve_best_version("pkg", ">=1.0"))


def in_module(dr, monkeypatch, logger):
    monkeypatch.setattr(dr, "logger", logger, raising=False)


def in_builtins(dr, monkeypatch, logger):
    monkeypatch.setattr(builtins, "logger", logger, raising=False)


def only_in_builtins(dr, monkeypatch, logger):
    monkeypatch.delattr(dr, "logger")
    in_builtins(dr, monkeypatch, logger)


# (where the first logger is, where the second one goes): the second call
# must log through the second logger.
CHANGES = [
    pytest.param(in_module, in_module, id="module-name-replaced"),
    pytest.param(only_in_builtins, in_builtins, id="builtin-replaced"),
    pytest.param(only_in_builtins, in_module, id="module-name-shadows-builtin"),
    pytest.param(in_module, only_in_builtins, id="module-name-deleted"),
]


@pytest.mark.parametrize("first_place, second_place", CHANGES)
def test_a_changed_name_is_seen_by_the_next_call(dr, monkeypatch, first_place, second_place):
    first, second = RecordingLogger(), RecordingLogger()
    first_place(dr, monkeypatch, first)
    for _ in range(2):  # read twice, so that a remembered answer would be used
        log_once(dr)
    second_place(dr, monkeypatch, second)
    log_once(dr)
    assert first.lines() == [SATISFIED, SATISFIED]
    assert second.lines() == [SATISFIED]


def test_a_name_gone_everywhere_raises(dr, monkeypatch):
    in_module(dr, monkeypatch, RecordingLogger())
    log_once(dr)
    monkeypatch.delattr(dr, "logger")
    with pytest.raises(NameError, match="name 'logger' is not defined"):
        log_once(dr)


class CollidingKey:
    """A key with the hash of the name `logger`, counting the comparisons
    that a look-up of that name makes with it."""

    def __init__(self):
        self.comparisons = 0

    def __hash__(self):
        return hash("logger")

    def __eq__(self, other):
        self.comparisons += 1
        return False


def test_look_ups_that_run_python_code_run_it_every_time(dr, monkeypatch):
    logger = RecordingLogger()
    monkeypatch.delattr(dr, "logger")
    key = CollidingKey()
    # Inserted before the name, so that a look-up of the name meets it first.
    vars(dr)[key] = None
    try:
        in_module(dr, monkeypatch, logger)
        log_once(dr)  # the first call reads more than the later ones
        counts = []
        for _ in range(3):
            log_once(dr)
            counts.append(key.comparisons)
    finally:
        del vars(dr)[key]
    assert logger.lines() == [SATISFIED] * 4
    assert counts[1] - counts[0] == counts[2] - counts[1] > 0
