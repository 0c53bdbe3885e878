"""A first load of the module that fails, with `sibling` (a module the body
imports) not to be found or with get_logger raising at its first call, and
a second load once the cause is gone. Reports how the first load ended,
whether it left the module in sys.modules, every get_logger call, and what
the second load built."""

import importlib
import sys

import tarnwel_master.logging_config as logging_config
from programs.channel import arguments, report
from reference import MODULE_NAME


class Blocker:
    def __init__(self, blocked):
        self.blocked = blocked

    def find_spec(self, name, path=None, target=None):
        if name == self.blocked:
            raise ModuleNotFoundError(f"No module named {name!r}", name=name)
        return None


def main(sibling, block_sibling, fail_logger):
    calls = []
    original = logging_config.get_logger

    def get_logger(name):
        calls.append(name)
        if fail_logger and len(calls) == 1:
            raise LookupError("logging not ready")
        return original(name)

    logging_config.get_logger = get_logger
    if block_sibling:
        sys.meta_path.insert(0, Blocker(sibling))
    try:
        importlib.import_module(MODULE_NAME)
        first = None
    except Exception as exc:
        first = [type(exc).__name__, str(exc)]
    left_behind = MODULE_NAME in sys.modules
    if block_sibling:
        sys.meta_path.pop(0)
    module = importlib.import_module(MODULE_NAME)
    report(dict(first=first, left_behind=left_behind, calls=calls,
                works=module.DependencyResolver(None)._normalize_name("A.b"),
                client=module.PackageIndexClient.__module__))


if __name__ == "__main__":
    main(**arguments())
