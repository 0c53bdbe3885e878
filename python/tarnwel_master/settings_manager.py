"""Settings manager of the host application (stand-in)."""


class SettingsManager:
    """Holds the application's settings as named values.

    The package index client reads ``package_index_url`` (an index over
    HTTP) or ``package_index_dir`` (a folder index), and for the former
    ``package_index_timeout``, ``package_index_cache_dir`` and
    ``package_index_fetch_ahead``; see package_index_client.
    """

    def __init__(self, values=None):
        self._values = dict(values or {})

    def get(self, key, default=None):
        """Return the value of setting ``key``, or ``default`` when it is not set."""
        return self._values.get(key, default)

    def set(self, key, value):
        """Set ``key`` to ``value``."""
        self._values[key] = value
