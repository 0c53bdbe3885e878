"""Package index client of the host application (stand-in).

The resolver builds it as ``PackageIndexClient(settings_manager)``. Each
index query reads the settings manager (with ``settings_manager.get``, or a
plain dict) and answers from one of two sources:

- ``package_index_url`` set: a package index over HTTP that speaks the JSON
  form of the Simple API (simple_api_index); ``package_index_timeout``
  bounds each request, in seconds (default 30); ``package_index_cache_dir``,
  when set, keeps its answers between runs; ``package_index_fetch_ahead``
  (default true) lets it fetch what the resolver will probably ask next;
- otherwise ``package_index_dir``: a local folder of METADATA files
  (folder_index).

Questions about the installed environment go to importlib.metadata.

Both sources, and packaging, are imported on first use: the resolver loads
this module before it checks whether packaging is installed at all.
"""

INDEX_URL_SETTING = "package_index_url"
INDEX_DIR_SETTING = "package_index_dir"
TIMEOUT_SETTING = "package_index_timeout"
CACHE_DIR_SETTING = "package_index_cache_dir"
FETCH_AHEAD_SETTING = "package_index_fetch_ahead"
DEFAULT_TIMEOUT = 30.0


class PackageIndexClient:
    """Answers index queries for the dependency resolver."""

    def __init__(self, settings_manager):
        # Nothing is read here: a client built from an incomplete settings
        # manager only fails when it is actually asked something.
        self.settings_manager = settings_manager
        self._http_index = None
        self._http_settings = None
        # Dependency lists handed out, for progress lines.
        self.releases_read = 0
        # normalised name -> extras the host will request; lets fetch-ahead follow those records.
        self._expected_extras = {}

    async def get_versions(self, name):
        """Return the versions of ``name`` in the index, newest first."""
        index = await self._index()
        return await index.get_versions(name)

    async def get_dependencies(self, name, version):
        """Return the dependency records of release ``version`` of ``name``."""
        index = await self._index()
        records = await index.get_dependencies(name, version)
        self.releases_read += 1
        return records

    def check_specifier_in_dist(self, name, version_spec, extras):
        """Return the installed version of ``name`` when it meets ``version_spec`` and ``extras``, else None."""
        from .installed_distributions import installed_version_satisfying

        return installed_version_satisfying(name, version_spec, extras)

    def expect_extras(self, name, extras):
        """Say that ``name`` will be resolved with ``extras``, so fetching ahead follows their records too.

        Only a hint: answers are the same with or without it.
        """
        from .names import normalize_name

        self._expected_extras.setdefault(normalize_name(name), set()).update(extras)

    @property
    def stats(self):
        """Request counts of the index over HTTP (a FetchStats), or None before it is used."""
        return self._http_index.stats if self._http_index is not None else None

    async def close(self):
        """Stop fetching ahead and close the HTTP connections of the index over HTTP, if one was used.

        Without it they are closed when the event loop that opened them shuts
        down its asynchronous generators (``asyncio.run`` does).
        """
        index, self._http_index = self._http_index, None
        if index is not None:
            await index.close()

    async def __aenter__(self):
        return self

    async def __aexit__(self, *exc_info):
        await self.close()

    async def _index(self):
        url = self._setting(INDEX_URL_SETTING)
        if not url:
            index_dir = self._setting(INDEX_DIR_SETTING)
            if not index_dir:
                raise LookupError(
                    f"no package index configured (set {INDEX_URL_SETTING!r} or {INDEX_DIR_SETTING!r})"
                )
            from .folder_index import FolderIndex

            return FolderIndex(index_dir)
        timeout = float(self._setting(TIMEOUT_SETTING) or DEFAULT_TIMEOUT)
        cache_dir = self._setting(CACHE_DIR_SETTING) or None
        fetch_ahead = self._setting(FETCH_AHEAD_SETTING)
        http_settings = (url, timeout, cache_dir, fetch_ahead is None or bool(fetch_ahead))
        if self._http_index is None or self._http_settings != http_settings:
            from .simple_api_index import SimpleApiIndex

            await self.close()
            self._http_index = SimpleApiIndex(*http_settings, expected_extras=self._expected_extras)
            self._http_settings = http_settings
        return self._http_index

    def _setting(self, key):
        get_setting = getattr(self.settings_manager, "get", None)
        return get_setting(key) if get_setting is not None else None
