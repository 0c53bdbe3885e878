"""Loads the module while `name` is missing from `owner`, a module whose name
the body imports, then again once the name is back. Reports the first
load's ImportError and whether the second bound the very object."""

import importlib

from programs.channel import arguments, report
from reference import MODULE_NAME


def main(owner, name):
    imported_from = importlib.import_module(owner)
    kept = getattr(imported_from, name)
    delattr(imported_from, name)
    try:
        importlib.import_module(MODULE_NAME)
    except ImportError as exc:
        report([type(exc).__name__, str(exc)])
    setattr(imported_from, name, kept)
    report(getattr(importlib.import_module(MODULE_NAME), name) is kept)


if __name__ == "__main__":
    main(**arguments())
