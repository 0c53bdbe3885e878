"""Repeats one kind of load of the module many times and reports how much
memory the repetitions left behind (leak_support.measure): a load whose
module body fails, before the classes exist or after two of them (the body
runs again on every attempt), or a load of the module that is already
loaded, by import or by reload."""

import dataclasses
import importlib
import sys

import tarnwel_master.logging_config as logging_config
from leak_support import measure
from programs.channel import arguments, report
from reference import MODULE_NAME


def refused(*args):
    raise LookupError("refused")


def import_fails():
    try:
        importlib.import_module(MODULE_NAME)
    except LookupError:
        assert MODULE_NAME not in sys.modules
    else:
        raise AssertionError("the import succeeded")


def failing_before_the_classes():
    logging_config.get_logger = refused
    return import_fails


def failing_after_two_classes():
    real_dataclass = dataclasses.dataclass
    dataclasses.dataclass = lambda cls: refused() if cls.__name__ == "ResolutionResult" else real_dataclass(cls)
    return import_fails


def imported_again():
    module = importlib.import_module(MODULE_NAME)

    def import_again():
        del sys.modules[MODULE_NAME]
        assert importlib.import_module(MODULE_NAME) is module

    return import_again


def reloaded():
    module = importlib.import_module(MODULE_NAME)
    return lambda: importlib.reload(module)


LOOPS = {
    "failing before the classes": failing_before_the_classes,
    "failing after two classes": failing_after_two_classes,
    "imported again": imported_again,
    "reloaded": reloaded,
}


def main(repeated, iterations):
    action = LOOPS[repeated]()
    report(vars(measure(action, iterations, iterations)))


if __name__ == "__main__":
    main(**arguments())
