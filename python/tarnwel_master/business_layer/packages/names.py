"""Package and extra names in their normalised form."""

import re

_SEPARATOR_RUNS = re.compile(r"[-_.]+")


def normalize_name(name):
    """Lower-case ``name`` and fold every run of "-", "_" and "." into one "-".

    Package names that differ only in case and separators (``PySocks``,
    ``pysocks``; ``typing_extensions``, ``typing-extensions``) name the same
    package; extra names compare the same way.
    """
    return _SEPARATOR_RUNS.sub("-", name.lower())
