"""Settings manager of the host application (stand-in)."""


class SettingsManager:
    """Holds the application's settings as named values.

    The package index client reads the setting ``package_index_dir``: the
    directory of the local package index that it answers from.
    """

    def __init__(self, values=None):
        self._values = dict(values or {})

    def get(self, key, default=None):
        """Return the value of setting ``key``, or ``default`` when it is not set."""
        return self._values.get(key, default)

    def set(self, key, value):
        """Set ``key`` to ``value``."""
        self._values[key] = value
