"""Loads the module's extension file under `other_name`, which must fail,
then imports the module under its real name. Reports how the first load
ended, the new entries of sys.modules it left, and whether the real import
built the module in full."""

import importlib
import importlib.util
import sys

from programs.channel import arguments, report
from reference import MODULE_NAME


def main(other_name):
    origin = importlib.util.find_spec(MODULE_NAME).origin
    before = set(sys.modules)
    spec = importlib.util.spec_from_file_location(other_name, origin)
    try:
        spec.loader.exec_module(importlib.util.module_from_spec(spec))
        report("loaded")
    except ImportError:
        report("ImportError")
    report(sorted(set(sys.modules) - before))
    module = importlib.import_module(MODULE_NAME)
    report(hasattr(module, "DependencyResolver"))


if __name__ == "__main__":
    main(**arguments())
