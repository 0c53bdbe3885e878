"""The index client's HTTP/1.1 client against a raw server on 127.0.0.1 that
answers each path with fixed bytes: the body framings and encodings real
indexes use, redirects, and connections that are kept or closed."""

import asyncio
import gzip

import pytest

from tarnwel_master.business_layer.packages.http_client import CutShort, HttpClient, HttpFailure

BODY = b'{"meta": {"api-version": "1.1"}}' * 50


def answer(status, headers, body=b""):
    head = f"HTTP/1.1 {status} X\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers) + "\r\n"
    return head.encode() + body


def chunked(body, size=100):
    pieces = [body[i : i + size] for i in range(0, len(body), size)]
    return b"".join(f"{len(p):x};ext=1\r\n".encode() + p + b"\r\n" for p in pieces) + b"0\r\nTrailer: x\r\n\r\n"


ANSWERS = {
    "/length": answer(200, [("Content-Length", len(BODY))], BODY),
    "/chunked": answer(200, [("Transfer-Encoding", "chunked")], chunked(BODY)),
    "/gzip": answer(200, [("Content-Encoding", "gzip"), ("Content-Length", len(gzip.compress(BODY)))], gzip.compress(BODY)),
    "/gzip-chunked": answer(200, [("Content-Encoding", "gzip"), ("Transfer-Encoding", "chunked")], chunked(gzip.compress(BODY))),
    "/moved": answer(301, [("Location", "/length"), ("Content-Length", 0)]),
    "/loop": answer(302, [("Location", "/loop"), ("Content-Length", 0)]),
    "/not-modified": answer(304, [("ETag", '"x"')]),
}


class RawServer:
    """Answers each request with ANSWERS[path]; "/until-close" sends its body and closes, "/short" cuts a body short,
    "/close-after" answers and then closes the kept-alive connection."""

    async def __aenter__(self):
        self.connections = 0
        self._server = await asyncio.start_server(self._serve, "127.0.0.1", 0)
        self.base = f"http://127.0.0.1:{self._server.sockets[0].getsockname()[1]}"
        return self

    async def __aexit__(self, *exc_info):
        self._server.close()
        if hasattr(self._server, "close_clients"):
            self._server.close_clients()
        await self._server.wait_closed()

    async def _serve(self, reader, writer):
        self.connections += 1
        try:
            while True:
                line = await reader.readline()
                if not line:
                    return
                while (await reader.readline()) not in (b"\r\n", b""):
                    pass
                path = line.split()[1].decode()
                if path == "/until-close":
                    writer.write(answer(200, [], BODY))
                    return
                if path == "/short":
                    writer.write(answer(200, [("Content-Length", len(BODY))], BODY[:10]))
                    return
                if path == "/close-after":
                    writer.write(answer(200, [("Content-Length", 2)], b"ok"))
                    await writer.drain()
                    return
                writer.write(ANSWERS[path])
                await writer.drain()
        finally:
            writer.close()


def run(scenario):
    async def main():
        async with RawServer() as server:
            client = HttpClient("test")
            try:
                return await scenario(server, client), server
            finally:
                await client.close()

    return asyncio.run(asyncio.wait_for(main(), 20))


@pytest.mark.parametrize("path", ["/length", "/chunked", "/gzip", "/gzip-chunked", "/moved", "/until-close"])
def test_every_framing_gives_the_same_body(path):
    async def get(server, client):
        return await client.get(server.base + path, {}, 5)

    response, _ = run(get)

    assert (response.status, response.body) == (200, BODY)
    assert response.url.endswith("/length" if path == "/moved" else path)


def test_connections_are_kept_alive_and_reopened_when_the_server_closed_one():
    async def several(server, client):
        bodies = [(await client.get(server.base + path, {}, 5)).body for path in
                  ["/length", "/chunked", "/not-modified", "/gzip", "/close-after", "/length", "/length"]]
        return bodies, server.connections

    (bodies, connections), _ = run(several)

    assert bodies == [BODY, BODY, b"", BODY, b"ok", BODY, BODY]
    # One connection up to /close-after, which the server then closed: the
    # next request finds it dead and opens a second one.
    assert connections == 2


@pytest.mark.parametrize(
    "path, error, message",
    [
        ("/short", CutShort, "the connection ended inside the answer"),
        ("/loop", HttpFailure, "more than 5 redirects"),
    ],
)
def test_broken_answers_are_http_failures(path, error, message):
    async def get(server, client):
        try:
            await client.get(server.base + path, {}, 5)
        except HttpFailure as failure:
            return failure

    failure, _ = run(get)

    assert isinstance(failure, error) and message in str(failure), failure


def test_a_closed_port_is_a_failure_that_names_the_host():
    async def get(server, client):
        await server.__aexit__(None, None, None)
        try:
            await client.get(server.base + "/length", {}, 5)
        except HttpFailure as failure:
            return failure

    async def main():
        server = await RawServer().__aenter__()
        client = HttpClient("test")
        try:
            return await get(server, client), server
        finally:
            await client.close()

    failure, server = asyncio.run(main())

    assert str(failure).startswith(f"Cannot connect to host 127.0.0.1:{server.base.rsplit(':', 1)[1]}")
