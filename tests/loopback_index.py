"""A package index on 127.0.0.1 for tests: examples/serve_index.py's pages,
served on the test's own event loop, with faults to order per path.

The server speaks just enough HTTP/1.1 (keep-alive, Content-Length) to be
told exactly what to do wrong: answer 404 or 500, send a body that is not
JSON, cut a body short, or never answer at all.
"""

import asyncio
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
    lists the paths asked for, in order.
    """

    def __init__(self, pages=None):
        self.pages = example_pages() if pages is None else pages
        self.faults = {}
        self.requests = []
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
                while (await reader.readline()) not in (b"\r\n", b"\n", b""):
                    pass
                path = request_line.split()[1].decode()
                self.requests.append(path)
                fault = self.faults.get(path)
                if fault == "silent":
                    await self._release.wait()
                    return
                if fault in FAULTS:
                    status, content_type, body = FAULTS[fault]
                elif path in self.pages:
                    status, (content_type, body) = 200, self.pages[path]
                else:
                    status, content_type, body = FAULTS["404"]
                head = (
                    f"HTTP/1.1 {status} {'OK' if status == 200 else 'Error'}\r\n"
                    f"Content-Type: {content_type}\r\nContent-Length: {len(body)}\r\n\r\n"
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
