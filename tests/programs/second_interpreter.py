"""Loads the module in the main interpreter (with `main_fails_first`, a first
load that fails in get_logger), then tries twice to import it in a second
interpreter made with the `config` preset ("legacy" or "isolated"). Reports
how the main load ended, each attempt's error, and a normalisation and a
suspending query of the main interpreter's module afterwards."""

import asyncio
import importlib

import _interpreters

import tarnwel_master.logging_config as logging_config
from programs.channel import arguments, report
from reference import MODULE_NAME


class Client:
    async def get_versions(self, name):
        await asyncio.sleep(0)
        return [name]


def fail_first_get_logger():
    original = logging_config.get_logger

    def get_logger(name):
        logging_config.get_logger = original
        raise LookupError("logging not ready")

    logging_config.get_logger = get_logger


def main(config, main_fails_first):
    if main_fails_first:
        fail_first_get_logger()
    try:
        importlib.import_module(MODULE_NAME)
        report("main loaded")
    except LookupError:
        report("main failed")

    interpreter = _interpreters.create(_interpreters.new_config(config))
    for _ in range(2):
        failure = _interpreters.run_string(interpreter, f"import {MODULE_NAME}")
        report(None if failure is None else [failure.type.__name__, failure.msg])
    _interpreters.destroy(interpreter)

    resolver = importlib.import_module(MODULE_NAME).DependencyResolver(None)
    resolver.client = Client()
    report([resolver._normalize_name("Main_Still"), asyncio.run(resolver._get_all_versions("ok"))])


if __name__ == "__main__":
    main(**arguments())
