"""Fetching what the resolver will probably ask for next, while it works on what it has.

The resolver asks one question at a time. When it receives a release's
dependency records it will next ask for the version list of each of them
and, later, for the dependencies of the version it picks: most often the
newest stable release that the record's specifier admits. FetchAhead starts
those requests at once, a bounded number at a time, and follows the
guessed releases' own records the same way.

It only warms the index's caches through the index's own fetch functions,
so an answer is the same whether it was fetched ahead or on demand; a
wrong guess costs a request and nothing else. Records that apply only to an
extra are followed only when that extra is expected for the package (the
resolver drops them unless it was asked for): from ``expected_extras``,
which a host fills for the packages it requests, and from the extras that
records ask of their dependencies. Packages whose installed version
already satisfies the record are not followed (the resolver takes that one
and walks no further).
"""

import asyncio
import re

from packaging.specifiers import InvalidSpecifier, SpecifierSet
from packaging.version import InvalidVersion, Version

from .core_metadata import dependency_records
from .installed_distributions import installed_version_satisfying
from .names import normalize_name

# The extra that the resolver checks: the first "extra == '...'" of a marker.
_EXTRA_CONDITION = re.compile(r"""extra\s*==\s*['"]([^'"]*)['"]""")
CONCURRENCY = 12
# At most this many projects are fetched ahead per client, whatever the index holds.
PROJECT_LIMIT = 2000


class FetchAhead:
    def __init__(self, index, expected_extras=None, concurrency=CONCURRENCY, project_limit=PROJECT_LIMIT):
        self._index = index
        # normalised name -> extras expected for it
        self.expected_extras = expected_extras if expected_extras is not None else {}
        self._concurrency = concurrency
        self._project_limit = project_limit
        self._loop = None
        self._slots = None
        self._seen = set()
        self._tasks = set()

    def after(self, name, records):
        """Start fetching ahead for the dependency ``records`` of ``name`` just handed to the resolver."""
        extras = self.expected_extras.get(normalize_name(name), ())
        loop = asyncio.get_running_loop()
        if loop is not self._loop:
            # A new event loop: the old one's tasks died with it.
            self._loop, self._slots = loop, asyncio.Semaphore(self._concurrency)
            self._tasks = set()
        for record in records:
            if "extra ==" in record["markers"]:
                condition = _EXTRA_CONDITION.search(record["markers"])
                if condition is None or condition.group(1) not in extras:
                    continue
            key = normalize_name(record["name"])
            if record["extras"]:
                self.expected_extras.setdefault(key, set()).update(record["extras"])
            if key in self._seen or len(self._seen) >= self._project_limit:
                continue
            self._seen.add(key)
            if installed_version_satisfying(record["name"], record["version_spec"], record["extras"]):
                continue
            task = loop.create_task(self._fetch(record))
            self._tasks.add(task)
            task.add_done_callback(self._landed)

    async def cancel(self):
        """Stop everything still being fetched ahead."""
        tasks, self._tasks = self._tasks, set()
        for task in tasks:
            task.cancel()
        if tasks and self._loop is asyncio.get_running_loop():
            await asyncio.gather(*tasks, return_exceptions=True)

    async def _fetch(self, record):
        name = record["name"]
        async with self._slots:
            page = await self._index.project_page(name)
        version = likely_version(page.available_versions(self._index.python_version), record["version_spec"])
        if version is None:
            return
        async with self._slots:
            text, origin = await self._index.release_metadata(page, name, version)
        self.after(name, dependency_records(text, origin))

    def _landed(self, task):
        self._tasks.discard(task)
        if not task.cancelled():
            task.exception()  # a failed guess is dropped; the resolver's own query reports failures


def likely_version(versions, version_spec):
    """The newest stable version of ``versions`` that ``version_spec`` admits, or None."""
    try:
        specifier = SpecifierSet(version_spec)
    except InvalidSpecifier:
        return None
    best = None
    for text in versions:
        try:
            version = Version(text)
        except InvalidVersion:
            continue
        if version.is_prerelease or not specifier.contains(version, prereleases=True):
            continue
        if best is None or version > best[0]:
            best = (version, text)
    return best[1] if best else None
