import importlib
import sys
from pathlib import Path

import pytest

# The project root holds `reference`, the package that tests and benchmarks share.
ROOT = str(Path(__file__).resolve().parents[1])
if ROOT not in sys.path:
    sys.path.append(ROOT)

from fakes import RecordingLogger  # noqa: E402
from support import MODULE_NAME  # noqa: E402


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
