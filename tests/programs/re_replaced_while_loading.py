"""get_logger runs while the module body runs; here it replaces the module's
`re` with an object that deletes itself from the module at its first
attribute read. A Python module body reads nothing of `re` after binding it;
uses of `re` later look the global up as it is then. Reports the reads during
the load, a name normalised afterwards with the reads by then, and the error
of the next normalisation."""

import importlib
import sys

import tarnwel_master.logging_config as logging_config
from programs.channel import report
from reference import MODULE_NAME

read = []


class Vanishing:
    def __getattr__(self, name):
        read.append(name)
        vars(sys.modules[MODULE_NAME]).pop("re", None)
        return getattr(importlib.import_module("re"), name)


def main():
    original = logging_config.get_logger

    def get_logger(name):
        sys.modules[MODULE_NAME].re = Vanishing()
        return original(name)

    logging_config.get_logger = get_logger
    module = importlib.import_module(MODULE_NAME)
    report(list(read))
    resolver = module.DependencyResolver(None)
    report([resolver._normalize_name("A_b"), read])
    try:
        resolver._normalize_name("C_d")
    except NameError as exc:
        report(str(exc))


if __name__ == "__main__":
    main()
