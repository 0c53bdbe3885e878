"""A package index on 127.0.0.1 for tests: examples/serve_index.py's pages,
served on the test's own event loop, with faults to order per path.

The server speaks just enough HTTP/1.1 (keep-alive, Content-Length,
ranges, ETag revalidation) to be told exactly what to do wrong: answer 404
or 500, send a body that is not JSON, cut a body short, or never answer at
all.
"""

import asyncio
import hashlib
import importlib.util
import json
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
EXAMPLE_INDEX = ROOT / "examples" / "index"


def _load_serve_index():
    spec = importlib.util.spec_from_file_location("serve_index", ROOT / "examples" / "serve_index.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


serve_index = _load_serve_index()
JSON_CONTENT_TYPE = serve_index.JSON_CONTENT_TYPE

# What a fault does to the answer for its path.
FAULTS = {
    "404": (404, "text/plain", b"not found"),
    "500": (500, "text/plain", b"boom"),
    "garbage": (200, JSON_CONTENT_TYPE, b'{"meta": {"api-version": "1.1"}, "files": [{"filename": '),
    "not-a-page": (200, JSON_CONTENT_TYPE, b"[1, 2, 3]"),
    "html": (200, "text/html", b"<html><body><a href='x'>x</a></body></html>"),
    "xml": (200, "application/xml", b"<project/>"),
}


def example_pages():
    return serve_index.simple_api_pages(EXAMPLE_INDEX)


def json_page(data):
    return (JSON_CONTENT_TYPE, json.dumps(data).encode())


class LoopbackIndex:
    """``async with LoopbackIndex(pages) as index``: serves ``pages`` at ``index.url``.

    ``index.faults[path] = kind`` spoils the answers for ``path``: a key of
    FAULTS, "truncated" (half the body, then the connection closes) or
    "silent" (the request is read and never answered). ``index.requests``
    lists the paths asked for, in order, and ``index.answers`` the
    (path, status) of each answer. Files answer ``Range`` requests unless
    ``ranges`` is false; project pages (paths ending in "/") carry an ETag
    and answer a matching If-None-Match with 304. ``delay`` holds every
    answer back that many seconds.
    """

    def __init__(self, pages=None, ranges=True, delay=0.0, cache_control="max-age=0"):
        self.pages = example_pages() if pages is None else pages
        self.faults = {}
        self.requests = []
        self.answers = []
        self.ranges = ranges
        self.delay = delay
        self.cache_control = cache_control
        self._release = asyncio.Event()

    async def __aenter__(self):
        self._server = await asyncio.start_server(self._serve, "127.0.0.1", 0)
        port = self._server.sockets[0].getsockname()[1]
        self.base = f"http://127.0.0.1:{port}"
        self.url = f"{self.base}/simple/"
        return self

    async def __aexit__(self, *exc_info):
        self._release.set()
        self._server.close()
        close_clients = getattr(self._server, "close_clients", None)  # uvloop's server has none
        if close_clients is not None:
            close_clients()
        await self._server.wait_closed()

    async def _serve(self, reader, writer):
        try:
            while True:
                request_line = await reader.readline()
                if not request_line:
                    return
                headers = {}
                while (line := await reader.readline()) not in (b"\r\n", b"\n", b""):
                    key, _, value = line.decode().partition(":")
                    headers[key.strip().lower()] = value.strip()
                path = request_line.split()[1].decode()
                self.requests.append(path)
                fault = self.faults.get(path)
                if fault == "silent":
                    await self._release.wait()
                    return
                if self.delay:
                    await asyncio.sleep(self.delay)
                status, extra, content_type, body = self._answer(path, fault, headers)
                self.answers.append((path, status))
                head = (
                    f"HTTP/1.1 {status} {'OK' if status < 400 else 'Error'}\r\n"
                    f"Content-Type: {content_type}\r\nContent-Length: {len(body)}\r\n"
                    + "".join(f"{key}: {value}\r\n" for key, value in extra)
                    + "\r\n"
                )
                writer.write(head.encode())
                if fault == "truncated":
                    writer.write(body[: len(body) // 2])
                    await writer.drain()
                    return
                writer.write(body)
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()

    def _answer(self, path, fault, headers):
        """(status, extra headers, content type, body) for one request."""
        if fault in FAULTS:
            return (FAULTS[fault][0], [], *FAULTS[fault][1:])
        if path not in self.pages:
            return (404, [], *FAULTS["404"][1:])
        content_type, body = self.pages[path]
        if path.endswith("/"):
            etag = '"' + hashlib.sha256(body).hexdigest()[:16] + '"'
            extra = [("ETag", etag), ("Cache-Control", self.cache_control)]
            if headers.get("if-none-match") == etag:
                return 304, extra, content_type, b""
            return 200, extra, content_type, body
        span = serve_index.byte_range(headers["range"], len(body)) if self.ranges and "range" in headers else None
        if span is None:
            return 200, [], content_type, body
        first, last = span
        return 206, [("Content-Range", f"bytes {first}-{last}/{len(body)}")], content_type, body[first : last + 1]
