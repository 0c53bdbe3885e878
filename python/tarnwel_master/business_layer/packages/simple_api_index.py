"""A package index over HTTP: the Simple API, in its JSON form or its HTML form.

``get_versions`` reads the project page and lists the versions that have a
file which is neither yanked nor excludes the running interpreter by its
requires-python; ``get_dependencies`` reads the project page, then the
metadata of the best file of that release (release_metadata) and turns its
``Requires-Dist`` lines into dependency records, marker text exactly as the
file writes it.

Every failure becomes an ordinary exception with a message that names the
URL: LookupError for a package or version the index does not have (or a
release whose requirements cannot be read without a build),
PackageIndexError for everything else (HTTP errors, no answer in time, an
answer cut short, an answer that is not a project page). The resolver
records either as the error of the package whose dependencies it fetched.

Project pages and metadata are kept for the lifetime of the index object,
and queries that need the same one at the same time share one request:
resolutions on one resolver ask for each at most once (failures are not
kept, a later query asks again). With a cache folder they are also kept
between runs (http_cache). With fetch-ahead on, each answer of
``get_dependencies`` starts fetching what the resolver is likely to ask
next (fetch_ahead); the answers themselves never depend on it.
"""

import asyncio
import json
import re
import sys

from .core_metadata import dependency_records
from .fetch_ahead import FetchAhead
from .http_cache import HttpCache
from .http_fetcher import HttpFetcher, PackageIndexError
from .names import normalize_name
from .release_metadata import release_metadata_text
from .release_order import newest_first
from .simple_api_html import HTML_CONTENT_TYPES, json_form
from .simple_api_project import InvalidProjectPage, parse_project_page

JSON_CONTENT_TYPE = "application/vnd.pypi.simple.v1+json"
# Accepted answers to a project page request; a static file server may say plain JSON.
JSON_CONTENT_TYPES = (JSON_CONTENT_TYPE, "application/json")
# The JSON form if the index has it, else HTML.
PAGE_ACCEPT = f"{JSON_CONTENT_TYPE}, application/vnd.pypi.simple.v1+html;q=0.2, text/html;q=0.01"

_PROJECT_NAME = re.compile(r"[a-z0-9]([a-z0-9-]*[a-z0-9])?")

__all__ = ["PackageIndexError", "SimpleApiIndex"]


class SimpleApiIndex:
    """Answers index queries from one package index over HTTP."""

    def __init__(self, url, timeout, cache_dir=None, fetch_ahead=True, expected_extras=None):
        self.url = url if url.endswith("/") else url + "/"
        self.timeout = timeout
        self.fetcher = HttpFetcher(timeout, HttpCache(cache_dir) if cache_dir else None)
        # Not platform.python_version(): "3.13.0+" of a development build is no version to compare.
        self.python_version = "{}.{}.{}".format(*sys.version_info[:3])
        self._pages = {}  # normalised name -> ProjectPage
        self._metadata = {}  # release file URL -> metadata text
        self._in_flight = {}  # (cache id, key) -> task fetching it
        self._ahead = FetchAhead(self, expected_extras) if fetch_ahead else None

    @property
    def stats(self):
        return self.fetcher.stats

    async def get_versions(self, name):
        """Return the versions of ``name`` that have a file for this interpreter which is not yanked, newest first."""
        page = await self._project_page(name)
        return newest_first(page.available_versions(self.python_version))

    async def get_dependencies(self, name, version):
        """Return the dependency records of release ``version`` of ``name``."""
        page = await self._project_page(name)
        text, origin = await self.release_metadata(page, name, version)
        records = dependency_records(text, origin)
        if self._ahead is not None:
            self._ahead.after(name, records)
        return records

    async def close(self):
        """Stop fetching ahead and close the HTTP session; a later query opens a new one."""
        if self._ahead is not None:
            await self._ahead.cancel()
        flights = [task for task in self._in_flight.values() if task.get_loop() is asyncio.get_running_loop()]
        for task in flights:
            task.cancel()
        await asyncio.gather(*flights, return_exceptions=True)
        await self.fetcher.close()

    async def project_page(self, name):
        """The parsed project page of ``name``; LookupError when the index does not have it."""
        return await self._project_page(name)

    async def _project_page(self, name):
        key = normalize_name(name)
        if not _PROJECT_NAME.fullmatch(key):
            raise LookupError(f"package {name!r} not found in the package index {self.url}")
        return await self._fetch_once(self._pages, key, lambda: self._fetch_project_page(name, key))

    async def _fetch_project_page(self, name, key):
        url = self.url + key + "/"
        answer = await self.fetcher.page(url, PAGE_ACCEPT)
        if answer is None:
            raise LookupError(f"package {name!r} not found in the package index {self.url}")
        body, content_type = answer
        try:
            if content_type in HTML_CONTENT_TYPES:
                return parse_project_page(json_form(body.decode("utf-8", "replace"), url, key), url)
            return parse_project_page(_decode_json(url, body, content_type), url)
        except InvalidProjectPage as error:
            raise PackageIndexError(f"GET {url}: not a project page of the Simple API: {error}") from error

    async def release_metadata(self, page, name, version):
        """(metadata text, where it came from) of release ``version`` on ``page``."""
        release_file = page.metadata_file(version)
        if release_file is None:
            raise LookupError(f"version {version!r} of package {name!r} not found in the package index {self.url}")
        origin = release_file.metadata_url if release_file.metadata_hashes is not None else release_file.url
        text = await self._fetch_once(
            self._metadata, release_file.url, lambda: self._fetch_release_metadata(page.name, release_file)
        )
        return text, origin

    async def _fetch_release_metadata(self, project_name, release_file):
        cache = self.fetcher.cache
        # A release file never changes; its hashes make the key safe against a re-uploaded URL.
        key = json.dumps([release_file.url, release_file.hashes, release_file.metadata_hashes], sort_keys=True)
        if cache is not None:
            text = cache.immutable(key)
            if text is not None:
                self.fetcher.stats.cache_hits += 1
                return text
        text = await release_metadata_text(self.fetcher, project_name, release_file)
        if cache is not None:
            cache.store_immutable(key, text)
        return text

    async def _fetch_once(self, cache, key, fetch):
        """``cache[key]``, fetched by ``fetch()`` when missing; concurrent callers share one fetch."""
        if key in cache:
            return cache[key]
        flight = (id(cache), key)
        task = self._in_flight.get(flight)
        if task is None or task.get_loop() is not asyncio.get_running_loop():
            task = asyncio.ensure_future(_fetch_and_keep(cache, key, fetch))
            self._in_flight[flight] = task
            task.add_done_callback(lambda done: self._landed(flight, done))
        # A caller that is cancelled leaves the fetch running for the others.
        return await asyncio.shield(task)

    def _landed(self, flight, task):
        if self._in_flight.get(flight) is task:
            del self._in_flight[flight]
        if not task.cancelled():
            task.exception()  # retrieved here, so a fetch whose callers all left logs nothing


async def _fetch_and_keep(cache, key, fetch):
    # Kept before the task ends: a caller arriving between the end of the
    # task and the wake-up of its waiters finds the value instead of
    # starting the fetch again.
    value = await fetch()
    cache[key] = value
    return value


def _decode_json(url, body, content_type):
    if content_type not in JSON_CONTENT_TYPES:
        raise PackageIndexError(
            f"GET {url}: the answer is {content_type or 'untyped'}, not a page of the Simple API ({JSON_CONTENT_TYPE} or HTML)"
        )
    try:
        return json.loads(body)
    except ValueError as error:
        raise PackageIndexError(f"GET {url}: the answer is not valid JSON ({error})") from error
