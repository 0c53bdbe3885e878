"""HTTP requests of the index client: one keep-alive session, counted, with an optional cache folder.

Every failure becomes a PackageIndexError whose message starts with the
method and URL; a 404 is an answer of its own (None), so that callers can
say what was missing.
"""

import asyncio
import re
from dataclasses import dataclass

import aiohttp

from .http_cache import page_from_answer

USER_AGENT = "tarnwel-host-standin/0.1"
_CONTENT_RANGE = re.compile(r"bytes (\d+)-(\d+)/(\d+|\*)")


class PackageIndexError(Exception):
    """The index failed to answer, or answered something that cannot be used."""


@dataclass
class FetchStats:
    """What the client has asked the network for, for progress lines and benchmarks."""

    requests: int = 0
    in_flight: int = 0
    cache_hits: int = 0
    revalidated: int = 0
    bytes_read: int = 0


@dataclass(frozen=True)
class RangeAnswer:
    """Bytes ``start`` to ``start + len(body)`` of a file of ``total`` bytes.

    A server that ignores ranges sends the whole file: ``start`` 0 and
    ``whole`` true.
    """

    body: bytes
    start: int
    total: int
    whole: bool


class HttpFetcher:
    """GET requests through one session per event loop."""

    def __init__(self, timeout, cache=None):
        self.timeout = timeout
        self.cache = cache
        self.stats = FetchStats()
        self._session = None
        self._session_loop = None
        self._session_keeper = None

    async def page(self, url, accept):
        """(body, content type) of a page that may change, or None for 404.

        With a cache folder, a fresh cached page is used without a request
        and a stale one is revalidated.
        """
        cached = self.cache.page(url) if self.cache is not None else None
        if cached is not None and cached.is_fresh():
            self.stats.cache_hits += 1
            return cached.body, cached.content_type
        headers = {"Accept": accept, **(cached.validators() if cached is not None else {})}
        async with self._request(url, headers) as response:
            if response.status == 304 and cached is not None:
                self.stats.revalidated += 1
                refreshed = page_from_answer(cached.body, cached.content_type, response.headers)
                self.cache.store_page(url, refreshed)
                return cached.body, cached.content_type
            if response.status == 404:
                return None
            self._expect(response, 200)
            body = await self._body(response)
            if self.cache is not None:
                self.cache.store_page(url, page_from_answer(body, response.content_type, response.headers))
            return body, response.content_type

    async def file(self, url):
        """The body of a file that never changes, or None for 404."""
        async with self._request(url, {"Accept": "*/*"}) as response:
            if response.status == 404:
                return None
            self._expect(response, 200)
            return await self._body(response)

    async def range(self, url, first=None, last=None, suffix=None):
        """Bytes ``first``..``last`` (inclusive) of a file, or its last ``suffix`` bytes; None for 404."""
        wanted = f"bytes=-{suffix}" if suffix is not None else f"bytes={first}-{last}"
        async with self._request(url, {"Accept": "*/*", "Range": wanted, "Accept-Encoding": "identity"}) as response:
            if response.status == 404:
                return None
            if response.status == 200:
                body = await self._body(response)
                return RangeAnswer(body, 0, len(body), whole=True)
            self._expect(response, 206)
            match = _CONTENT_RANGE.fullmatch(response.headers.get("Content-Range", "").strip())
            if match is None or match.group(3) == "*":
                raise PackageIndexError(f"GET {url}: a partial answer without a usable Content-Range")
            body = await self._body(response)
            start, end, total = int(match.group(1)), int(match.group(2)), int(match.group(3))
            if end - start + 1 != len(body):
                raise PackageIndexError(f"GET {url}: the partial answer does not hold the bytes it names")
            return RangeAnswer(body, start, total, whole=start == 0 and len(body) == total)

    async def close(self):
        """Close the session; a later request opens a new one."""
        keeper, self._session_keeper, self._session = self._session_keeper, None, None
        if keeper is not None:
            await keeper.aclose()

    def _request(self, url, headers):
        return _Request(self, url, headers)

    def _expect(self, response, status):
        if response.status != status:
            raise PackageIndexError(f"GET {response.url}: HTTP {response.status} {response.reason or ''}".rstrip())

    async def _body(self, response):
        body = await response.read()
        self.stats.bytes_read += len(body)
        return body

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
                connector=aiohttp.TCPConnector(limit_per_host=16),
            )
        )
        # The generator runs to its yield without suspending, so no other
        # task can open a second session meanwhile.
        session = await anext(keeper)
        self._session, self._session_loop, self._session_keeper = session, loop, keeper
        return session


class _Request:
    """``async with``: one GET, counted, with aiohttp's failures turned into PackageIndexError."""

    def __init__(self, fetcher, url, headers):
        self.fetcher, self.url, self.headers = fetcher, url, headers
        self._context = None

    async def __aenter__(self):
        stats = self.fetcher.stats
        stats.requests += 1
        stats.in_flight += 1
        try:
            session = await self.fetcher._open_session()
            self._context = session.get(self.url, headers=self.headers)
            return _Guarded(await self._guard(self._context.__aenter__()), self)
        except BaseException:
            stats.in_flight -= 1
            raise

    async def __aexit__(self, kind, error, traceback):
        self.fetcher.stats.in_flight -= 1
        if self._context is not None:
            return await self._context.__aexit__(kind, error, traceback)
        return False

    async def _guard(self, awaitable):
        timeout = self.fetcher.timeout
        try:
            return await awaitable
        # aiohttp's timeouts derive from TimeoutError, some also from ClientError.
        except TimeoutError as error:
            raise PackageIndexError(f"GET {self.url}: no answer within {timeout:g} seconds") from error
        except aiohttp.ClientPayloadError as error:
            raise PackageIndexError(f"GET {self.url}: the answer was cut short ({error})") from error
        except aiohttp.ClientError as error:
            raise PackageIndexError(f"GET {self.url}: {error}") from error


class _Guarded:
    """A response whose body reads report failures as the request's do."""

    def __init__(self, response, request):
        self._response, self._request = response, request

    def __getattr__(self, name):
        return getattr(self._response, name)

    @property
    def url(self):
        return self._request.url

    async def read(self):
        return await self._request._guard(self._response.read())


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
