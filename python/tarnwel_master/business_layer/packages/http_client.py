"""A small HTTP/1.1 client on asyncio streams: GET and keep-alive, nothing more.

The index client makes many short requests, most of them while the
resolver waits, and a command that resolves a few packages spends as much
time starting as fetching; this client imports only the standard library.
It speaks what package indexes need: HTTP and HTTPS, keep-alive connections
reused per host, Content-Length and chunked bodies, gzip, redirects. Each
request runs under one deadline, from connecting to the last byte.

Failures are HttpFailure (with a message that says what happened, for the
caller to prefix with the URL) or TimeoutError.
"""

import asyncio
import contextlib
import ssl
import zlib
from dataclasses import dataclass
from urllib.parse import urljoin, urlsplit

MAX_REDIRECTS = 5
IDLE_PER_HOST = 16
_REDIRECTS = (301, 302, 303, 307, 308)


class HttpFailure(Exception):
    """The request could not be made or its answer could not be read."""


class CutShort(HttpFailure):
    """The connection ended before the whole body arrived."""


class Headers(dict):
    """Response headers by lower-cased name."""

    def get(self, name, default=None):
        return super().get(name.lower(), default)


@dataclass(frozen=True)
class Response:
    url: str  # after redirects
    status: int
    reason: str
    headers: Headers
    body: bytes

    @property
    def content_type(self):
        """The media type without its parameters, lower-cased; None when the answer says none."""
        value = self.headers.get("Content-Type")
        return value.split(";", 1)[0].strip().lower() if value else None


class HttpClient:
    """GET requests with connections kept open between them; ``close`` closes them."""

    def __init__(self, user_agent):
        self.user_agent = user_agent
        self._idle = {}  # (scheme, host, port) -> [(reader, writer)]
        self._busy = set()
        self._ssl = None

    async def get(self, url, headers, timeout):
        """The answer to GET ``url``, after following redirects."""
        async with asyncio.timeout(timeout):
            for _ in range(MAX_REDIRECTS + 1):
                response = await self._get_once(url, headers)
                location = response.headers.get("Location")
                if response.status not in _REDIRECTS or not location:
                    return response
                url = urljoin(url, location)
        raise HttpFailure(f"more than {MAX_REDIRECTS} redirects")

    async def close(self):
        idle, self._idle = self._idle, {}
        busy, self._busy = self._busy, set()
        for _, writer in [connection for connections in idle.values() for connection in connections] + list(busy):
            writer.close()
            with contextlib.suppress(OSError, asyncio.CancelledError):
                await writer.wait_closed()

    async def _get_once(self, url, headers):
        parts = urlsplit(url)
        if parts.scheme not in ("http", "https") or not parts.hostname:
            raise HttpFailure("not an http:// or https:// URL")
        port = parts.port or (443 if parts.scheme == "https" else 80)
        key = (parts.scheme, parts.hostname, port)
        target = (parts.path or "/") + (f"?{parts.query}" if parts.query else "")
        host = parts.hostname if port in (80, 443) else f"{parts.hostname}:{port}"
        lines = [f"GET {target} HTTP/1.1", f"Host: {host}", f"User-Agent: {self.user_agent}"]
        if not any(name.lower() == "accept-encoding" for name in headers):
            lines.append("Accept-Encoding: gzip")
        lines += [f"{name}: {value}" for name, value in headers.items()]
        request = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        while True:
            connection, reused = await self._connection(key)
            try:
                response = await self._exchange(connection, request, url)
            except _StaleConnection:
                self._discard(connection)
                if reused:
                    continue  # the server closed an idle connection: ask on a new one
                raise CutShort("the connection closed before an answer") from None
            except BaseException:
                self._discard(connection)
                raise
            return response

    async def _connection(self, key):
        idle = self._idle.get(key)
        while idle:
            reader, writer = idle.pop()
            if not writer.is_closing() and not reader.at_eof():
                self._busy.add((reader, writer))
                return (reader, writer), True
            writer.close()
        scheme, hostname, port = key
        try:
            reader, writer = await asyncio.open_connection(
                hostname, port, ssl=self._ssl_context() if scheme == "https" else None, limit=2**20
            )
        except OSError as error:
            raise HttpFailure(f"Cannot connect to host {hostname}:{port} ({error})") from error
        self._busy.add((reader, writer))
        return (reader, writer), False

    async def _exchange(self, connection, request, url):
        reader, writer = connection
        try:
            writer.write(request)
            await writer.drain()
            status_line = await reader.readline()
        except (ConnectionError, OSError):
            raise _StaleConnection() from None
        if not status_line:
            raise _StaleConnection()
        try:
            version, status, reason = _status(status_line)
            headers = await _headers(reader)
            body = await _body(reader, headers, status)
        except (asyncio.IncompleteReadError, ConnectionError) as error:
            raise CutShort(f"the connection ended inside the answer: {error}") from error
        if headers.get("Content-Encoding", "").lower() == "gzip":
            try:
                body = zlib.decompress(body, 16 + zlib.MAX_WBITS)
            except zlib.error as error:
                raise HttpFailure(f"the gzip body does not unpack ({error})") from error
        # A body that ran to the end of the connection leaves nothing to reuse.
        delimited = "Content-Length" in _names(headers) or "chunked" in headers.get("Transfer-Encoding", "").lower()
        keep = version == "HTTP/1.1" and headers.get("Connection", "").lower() != "close"
        keep = keep and (delimited or status in (204, 304))
        self._busy.discard(connection)
        if keep and len(self._idle.setdefault(_key_of(url), [])) < IDLE_PER_HOST:
            self._idle[_key_of(url)].append(connection)
        else:
            writer.close()
        return Response(url, status, reason, headers, body)

    def _discard(self, connection):
        self._busy.discard(connection)
        connection[1].close()

    def _ssl_context(self):
        if self._ssl is None:
            self._ssl = ssl.create_default_context()
        return self._ssl


class _StaleConnection(Exception):
    """The connection was closed before the request got an answer."""


def _key_of(url):
    parts = urlsplit(url)
    return parts.scheme, parts.hostname, parts.port or (443 if parts.scheme == "https" else 80)


def _names(headers):
    return {name.title() for name in headers}


def _status(line):
    try:
        version, status, *reason = line.decode("latin-1").rstrip("\r\n").split(" ", 2)
        return version, int(status), reason[0] if reason else ""
    except ValueError:
        raise HttpFailure(f"not an HTTP answer: {line[:80]!r}") from None


async def _headers(reader):
    headers = Headers()
    while True:
        line = await reader.readline()
        if not line:
            raise asyncio.IncompleteReadError(b"", None)
        if line in (b"\r\n", b"\n"):
            return headers
        name, _, value = line.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()


async def _body(reader, headers, status):
    if status in (204, 304) or 100 <= status < 200:
        return b""
    if "chunked" in headers.get("Transfer-Encoding", "").lower():
        chunks = []
        while True:
            size_line = await reader.readline()
            if not size_line:
                raise asyncio.IncompleteReadError(b"", None)
            try:
                size = int(size_line.split(b";", 1)[0].strip(), 16)
            except ValueError:
                raise HttpFailure(f"a malformed chunk size {size_line[:40]!r}") from None
            if size == 0:
                await _headers(reader)  # trailers
                return b"".join(chunks)
            chunks.append(await reader.readexactly(size))
            await reader.readline()
    length = headers.get("Content-Length")
    if length is not None:
        try:
            size = int(length)
        except ValueError:
            raise HttpFailure(f"a malformed Content-Length {length!r}") from None
        return await reader.readexactly(size)
    return await reader.read()
