import importlib

import pytest

MODULE_NAME = "tarnwel_master.business_layer.dependency_resolver"


@pytest.fixture(scope="session")
def dr():
    """The compiled module, imported once for the whole session."""
    return importlib.import_module(MODULE_NAME)
