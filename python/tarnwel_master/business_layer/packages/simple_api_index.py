"""A package index over HTTP: the Simple API in its JSON form, with core-metadata files.

``get_versions`` reads the project page; ``get_dependencies`` reads the
project page, then the core-metadata file of one file of that release (a
wheel when there is one) and turns its ``Requires-Dist`` lines into
dependency records, marker text exactly as the file writes it.

Every failure becomes an ordinary exception with a message that names the
URL: LookupError for a package or version the index does not have,
PackageIndexError for everything else (HTTP errors, no answer in time, an
answer cut short, an answer that is not a project page). The resolver
records either as the error of the package whose dependencies it fetched.

Project pages and metadata files are kept for the lifetime of the index
object, and queries that need the same one at the same time share one
request: resolutions on one resolver ask for each at most once (failures are
not kept, a later query asks again).
"""

import asyncio
import hashlib
import json
import re

import aiohttp

from .core_metadata import dependency_records
from .names import normalize_name
from .release_order import newest_first
from .simple_api_project import InvalidProjectPage, parse_project_page

JSON_CONTENT_TYPE = "application/vnd.pypi.simple.v1+json"
# Accepted answers to a project page request; a static file server may say plain JSON.
JSON_CONTENT_TYPES = (JSON_CONTENT_TYPE, "application/json")
USER_AGENT = "tarnwel-host-standin/0.1"

_PROJECT_NAME = re.compile(r"[a-z0-9]([a-z0-9-]*[a-z0-9])?")


class PackageIndexError(Exception):
    """The index failed to answer, or answered something that cannot be used."""


class SimpleApiIndex:
    """Answers index queries from one package index over HTTP."""

    def __init__(self, url, timeout):
        self.url = url if url.endswith("/") else url + "/"
        self.timeout = timeout
        self._pages = {}  # normalised name -> ProjectPage
        self._metadata = {}  # metadata URL -> text
        self._in_flight = {}  # (cache id, key) -> task fetching it
        self._session = None
        self._session_loop = None
        self._session_keeper = None

    async def get_versions(self, name):
        """Return the versions of ``name`` that have a file which is not yanked, newest first."""
        page = await self._project_page(name)
        return newest_first(page.available_versions())

    async def get_dependencies(self, name, version):
        """Return the dependency records of release ``version`` of ``name``."""
        page = await self._project_page(name)
        release_file = page.metadata_file(version)
        if release_file is None:
            raise LookupError(f"version {version!r} of package {name!r} not found in the package index {self.url}")
        text = await self._metadata_text(release_file)
        return dependency_records(text, release_file.metadata_url)

    async def close(self):
        """Close the HTTP session; a later query opens a new one."""
        keeper, self._session_keeper, self._session = self._session_keeper, None, None
        if keeper is not None:
            await keeper.aclose()

    async def _project_page(self, name):
        key = normalize_name(name)
        if not _PROJECT_NAME.fullmatch(key):
            raise LookupError(f"package {name!r} not found in the package index {self.url}")
        return await self._fetch_once(self._pages, key, lambda: self._fetch_project_page(name, key))

    async def _fetch_project_page(self, name, key):
        url = self.url + key + "/"
        body, content_type = await self._get(url, JSON_CONTENT_TYPE)
        if body is None:
            raise LookupError(f"package {name!r} not found in the package index {self.url}")
        try:
            return parse_project_page(_decode_json(url, body, content_type), url)
        except InvalidProjectPage as error:
            raise PackageIndexError(f"GET {url}: not a project page of the Simple API: {error}") from error

    async def _metadata_text(self, release_file):
        url = release_file.metadata_url
        return await self._fetch_once(self._metadata, url, lambda: self._fetch_metadata_text(release_file))

    async def _fetch_metadata_text(self, release_file):
        url = release_file.metadata_url
        body, _ = await self._get(url, "*/*")
        if body is None:
            raise PackageIndexError(f"GET {url}: the core metadata of {release_file.filename} is missing (HTTP 404)")
        for algorithm, expected in release_file.metadata_hashes.items():
            if algorithm in hashlib.algorithms_available and hashlib.new(algorithm, body).hexdigest() != expected.lower():
                raise PackageIndexError(f"GET {url}: the core metadata does not match its {algorithm} hash")
        try:
            return body.decode("utf-8")
        except UnicodeDecodeError as error:
            raise PackageIndexError(f"GET {url}: the core metadata is not UTF-8 text ({error})") from error

    async def _fetch_once(self, cache, key, fetch):
        """``cache[key]``, fetched by ``fetch()`` when missing; concurrent callers share one fetch."""
        if key in cache:
            return cache[key]
        flight = (id(cache), key)
        task = self._in_flight.get(flight)
        if task is None or task.get_loop() is not asyncio.get_running_loop():
            task = asyncio.ensure_future(fetch())
            self._in_flight[flight] = task
            task.add_done_callback(lambda done: self._landed(flight, done))
        # A caller that is cancelled leaves the fetch running for the others.
        value = await asyncio.shield(task)
        cache[key] = value
        return value

    def _landed(self, flight, task):
        if self._in_flight.get(flight) is task:
            del self._in_flight[flight]
        if not task.cancelled():
            task.exception()  # retrieved here, so a fetch whose callers all left logs nothing

    async def _get(self, url, accept):
        """Return (body, content type) of a 200 answer, (None, None) for 404; raise PackageIndexError otherwise."""
        session = await self._open_session()
        try:
            async with session.get(url, headers={"Accept": accept}) as response:
                if response.status == 404:
                    return None, None
                if response.status != 200:
                    raise PackageIndexError(f"GET {url}: HTTP {response.status} {response.reason or ''}".rstrip())
                return await response.read(), response.content_type
        # aiohttp's timeouts derive from TimeoutError, some also from ClientError.
        except TimeoutError as error:
            raise PackageIndexError(f"GET {url}: no answer within {self.timeout:g} seconds") from error
        except aiohttp.ClientPayloadError as error:
            raise PackageIndexError(f"GET {url}: the answer was cut short ({error})") from error
        except aiohttp.ClientError as error:
            raise PackageIndexError(f"GET {url}: {error}") from error

    async def _open_session(self):
        """The HTTP session of the running event loop, opened on first use."""
        loop = asyncio.get_running_loop()
        session = self._session
        if session is not None and not session.closed:
            if self._session_loop is loop:
                return session
            if not self._session_loop.is_closed():
                raise RuntimeError("the index client's HTTP session belongs to another event loop that is still open")
            # Its loop is gone, and its connections with it.
            session.detach()
        keeper = _session_keeper(
            aiohttp.ClientSession(
                timeout=aiohttp.ClientTimeout(total=self.timeout),
                headers={"User-Agent": USER_AGENT},
            )
        )
        # The generator runs to its yield without suspending, so no other
        # task can open a second session meanwhile.
        session = await anext(keeper)
        self._session, self._session_loop, self._session_keeper = session, loop, keeper
        return session


async def _session_keeper(session):
    """Hands out ``session`` once and closes it when the generator is closed.

    An asynchronous generator started on an event loop is closed by that
    loop's ``shutdown_asyncgens`` (``asyncio.run`` calls it before it closes
    the loop), so the session's connections are closed on their own loop even
    when the host never calls ``close``.
    """
    try:
        yield session
    finally:
        await session.close()


def _decode_json(url, body, content_type):
    if content_type not in JSON_CONTENT_TYPES:
        raise PackageIndexError(
            f"GET {url}: the answer is {content_type or 'untyped'}, not the JSON form of the Simple API ({JSON_CONTENT_TYPE})"
        )
    try:
        return json.loads(body)
    except ValueError as error:
        raise PackageIndexError(f"GET {url}: the answer is not valid JSON ({error})") from error
