"""HTTP requests of the index client: kept-alive connections, counted, with an optional cache folder.

Every failure becomes a PackageIndexError whose message starts with the
method and URL; a 404 is an answer of its own (None), so that callers can
say what was missing.
"""

import asyncio
import re
from dataclasses import dataclass

from .http_cache import page_from_answer
from .http_client import CutShort, HttpClient, HttpFailure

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
        self._session = None  # an HttpClient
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
        response = await self._get(url, headers)
        if response.status == 304 and cached is not None:
            self.stats.revalidated += 1
            self.cache.store_page(url, page_from_answer(cached.body, cached.content_type, response.headers))
            return cached.body, cached.content_type
        if response.status == 404:
            return None
        _expect(url, response, 200)
        if self.cache is not None:
            self.cache.store_page(url, page_from_answer(response.body, response.content_type, response.headers))
        return response.body, response.content_type

    async def file(self, url):
        """The body of a file that never changes, or None for 404."""
        response = await self._get(url, {"Accept": "*/*"})
        if response.status == 404:
            return None
        _expect(url, response, 200)
        return response.body

    async def range(self, url, first=None, last=None, suffix=None):
        """Bytes ``first``..``last`` (inclusive) of a file, or its last ``suffix`` bytes; None for 404."""
        wanted = f"bytes=-{suffix}" if suffix is not None else f"bytes={first}-{last}"
        response = await self._get(url, {"Accept": "*/*", "Range": wanted, "Accept-Encoding": "identity"})
        if response.status == 404:
            return None
        if response.status == 200:
            return RangeAnswer(response.body, 0, len(response.body), whole=True)
        _expect(url, response, 206)
        match = _CONTENT_RANGE.fullmatch(response.headers.get("Content-Range", "").strip())
        if match is None or match.group(3) == "*":
            raise PackageIndexError(f"GET {url}: a partial answer without a usable Content-Range")
        start, end, total = int(match.group(1)), int(match.group(2)), int(match.group(3))
        if end - start + 1 != len(response.body):
            raise PackageIndexError(f"GET {url}: the partial answer does not hold the bytes it names")
        return RangeAnswer(response.body, start, total, whole=start == 0 and len(response.body) == total)

    async def close(self):
        """Close the connections; a later request opens new ones."""
        keeper, self._session_keeper, self._session = self._session_keeper, None, None
        if keeper is not None:
            await keeper.aclose()

    async def _get(self, url, headers):
        """One counted GET; every failure becomes a PackageIndexError naming the URL."""
        self.stats.requests += 1
        self.stats.in_flight += 1
        try:
            session = await self._open_session()
            response = await session.get(url, headers, self.timeout)
        except TimeoutError as error:
            raise PackageIndexError(f"GET {url}: no answer within {self.timeout:g} seconds") from error
        except CutShort as error:
            raise PackageIndexError(f"GET {url}: the answer was cut short ({error})") from error
        except HttpFailure as error:
            raise PackageIndexError(f"GET {url}: {error}") from error
        finally:
            self.stats.in_flight -= 1
        self.stats.bytes_read += len(response.body)
        return response

    async def _open_session(self):
        """The connection pool of the running event loop, opened on first use."""
        loop = asyncio.get_running_loop()
        session = self._session
        if session is not None:
            if self._session_loop is loop:
                return session
            if not self._session_loop.is_closed():
                raise RuntimeError("the index client's connections belong to another event loop that is still open")
            # Its loop is gone, and its connections with it.
        keeper = _session_keeper(HttpClient(USER_AGENT))
        # The generator runs to its yield without suspending, so no other
        # task can open a second pool meanwhile.
        session = await anext(keeper)
        self._session, self._session_loop, self._session_keeper = session, loop, keeper
        return session


def _expect(url, response, status):
    if response.status != status:
        raise PackageIndexError(f"GET {url}: HTTP {response.status} {response.reason or ''}".rstrip())


async def _session_keeper(session):
    """Hands out ``session`` once and closes it when the generator is closed.

    An asynchronous generator started on an event loop is closed by that
    loop's ``shutdown_asyncgens`` (``asyncio.run`` calls it before it closes
    the loop), so the connections are closed on their own loop even when
    the host never calls ``close``.
    """
    try:
        yield session
    finally:
        await session.close()
