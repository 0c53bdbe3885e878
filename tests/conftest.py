import importlib

import pytest

from fakes import RecordingLogger
from support import MODULE_NAME  # also puts the project root, home of `reference`, on sys.path


@pytest.fixture(scope="session")
def dr():
    """The compiled module, imported once for the whole session."""
    return importlib.import_module(MODULE_NAME)


@pytest.fixture
def log(dr, monkeypatch):
    """A RecordingLogger in place of the module logger, for one test."""
    logger = RecordingLogger()
    monkeypatch.setattr(dr, "logger", logger)
    return logger
