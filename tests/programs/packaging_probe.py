"""Imports the module with whatever `packaging` comes first on the path (the
test puts a fake one there), recording log records and warnings. Reports
the import's error, or the module's PACKAGING_AVAILABLE, which of the
`names` it bound to None, what was logged and warned, and a normalised name
as proof that the module works."""

import importlib
import logging
import warnings

from programs.channel import arguments, report
from reference import MODULE_NAME


class Keep(logging.Handler):
    def __init__(self):
        super().__init__()
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


def main(names):
    kept = Keep()
    logging.getLogger().addHandler(kept)
    logging.getLogger().setLevel(logging.DEBUG)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        try:
            module = importlib.import_module(MODULE_NAME)
        except BaseException as exc:  # noqa: B036 - whatever the fake packaging raises is the outcome
            report(dict(error=[type(exc).__name__, str(exc)]))
            return
    report(dict(
        flag=module.PACKAGING_AVAILABLE,
        names=[getattr(module, name) is None for name in names],
        logged=kept.messages,
        warned=[str(w.message) for w in seen],
        works=module.DependencyResolver(None)._normalize_name("A_B"),
    ))


if __name__ == "__main__":
    main(**arguments())
