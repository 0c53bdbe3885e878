"""Imports the module and reports the names of its namespace in the order in
which they were bound."""

import importlib

from programs.channel import report
from reference import MODULE_NAME


def main():
    report(list(vars(importlib.import_module(MODULE_NAME))))


if __name__ == "__main__":
    main()
