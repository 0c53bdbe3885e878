"""Loads the module with get_logger and setup_logging_subprocess of the host's
logging configuration replaced by recorders, then imports it again after
dropping it from sys.modules, and reloads it. Reports every call each got,
and whether the module's logger and get_logger are the recorder's."""

import importlib
import sys

import tarnwel_master.logging_config as logging_config
from programs.channel import report
from reference import MODULE_NAME


def main():
    calls, setups = [], []
    made = object()

    def get_logger(*args, **kwargs):
        calls.append([list(args), kwargs])
        return made

    logging_config.get_logger = get_logger
    logging_config.setup_logging_subprocess = lambda *args, **kwargs: setups.append(args)
    module = importlib.import_module(MODULE_NAME)
    del sys.modules[MODULE_NAME]
    importlib.import_module(MODULE_NAME)
    importlib.reload(module)
    report(dict(calls=calls, setups=setups, logger=module.logger is made, bound=module.get_logger is get_logger))


if __name__ == "__main__":
    main()
