"""Serve a folder of METADATA files (such as examples/index) as a package index over HTTP.

Usage: python examples/serve_index.py [--index DIR] [--host 127.0.0.1] [--port 8700]
                                      [--no-core-metadata] [--delay SECONDS] [--no-ranges]

The index speaks the JSON form of the Simple API: ``/simple/`` lists the
projects, ``/simple/<name>/`` lists one wheel per release. Each wheel is a
real, small one (its METADATA, WHEEL and RECORD files and an empty
module), built from the folder's METADATA file and served with its
sha256 hash; a ``Requires-Python`` line becomes the file's
"requires-python". Unless --no-core-metadata is given, the page also
announces each wheel's core metadata, served at the wheel's URL plus
".metadata". Wheels answer HTTP range requests (unless --no-ranges);
project pages carry an ETag and answer a matching If-None-Match with 304.
--delay holds every answer back that many seconds, as a distant index
would. Once it listens, the script prints the index URL on standard output
(``--port 0`` picks a free port); each request is logged on standard error.
Stop it with Ctrl-C.
"""

import argparse
import base64
import hashlib
import io
import json
import re
import sys
import time
import zipfile
from email.parser import HeaderParser
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

JSON_CONTENT_TYPE = "application/vnd.pypi.simple.v1+json"
METADATA_SUFFIX = ".METADATA"
DEFAULT_INDEX = Path(__file__).resolve().parent / "index"
_RANGE = re.compile(r"bytes=(\d*)-(\d*)")


def simple_api_pages(index_dir, core_metadata=True):
    """Every page and file of the index, as {path: (content type, body bytes)}.

    Each folder of ``index_dir`` is one project, each ``<version>.METADATA``
    file in it one release with one wheel.
    """
    pages = {}
    projects = []
    for project_dir in sorted(path for path in Path(index_dir).iterdir() if path.is_dir()):
        name = project_dir.name
        files, versions = [], []
        for metadata_path in sorted(project_dir.glob(f"*{METADATA_SUFFIX}")):
            version = metadata_path.name.removesuffix(METADATA_SUFFIX)
            metadata = metadata_path.read_bytes()
            wheel_name = f"{re.sub(r'[-_.]+', '_', name)}-{version}-py3-none-any.whl"
            wheel = wheel_bytes(name, version, metadata)
            entry = {
                "filename": wheel_name,
                "url": f"../../files/{name}/{wheel_name}",
                "hashes": {"sha256": hashlib.sha256(wheel).hexdigest()},
            }
            requires_python = HeaderParser().parsestr(metadata.decode("utf-8")).get("Requires-Python")
            if requires_python:
                entry["requires-python"] = requires_python
            if core_metadata:
                digest = {"sha256": hashlib.sha256(metadata).hexdigest()}
                entry["core-metadata"] = digest
                entry["data-dist-info-metadata"] = digest
                pages[f"/files/{name}/{wheel_name}.metadata"] = ("text/plain; charset=utf-8", metadata)
            files.append(entry)
            versions.append(version)
            pages[f"/files/{name}/{wheel_name}"] = ("application/octet-stream", wheel)
        display_name = _metadata_name(project_dir) or name
        projects.append({"name": display_name})
        page = {"meta": {"api-version": "1.1"}, "name": name, "files": files, "versions": versions}
        pages[f"/simple/{name}/"] = (JSON_CONTENT_TYPE, json.dumps(page, indent=1).encode())
    listing = {"meta": {"api-version": "1.1"}, "projects": projects}
    pages["/simple/"] = (JSON_CONTENT_TYPE, json.dumps(listing, indent=1).encode())
    return pages


def wheel_bytes(name, version, metadata):
    """A small installable wheel of ``name`` ``version`` whose METADATA is ``metadata`` (bytes)."""
    distribution = re.sub(r"[-_.]+", "_", name)
    dist_info = f"{distribution}-{version}.dist-info"
    members = {
        f"{distribution}/__init__.py": b"",
        f"{dist_info}/METADATA": metadata,
        f"{dist_info}/WHEEL": b"Wheel-Version: 1.0\nGenerator: serve_index\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
    }
    record_lines = [f"{path},sha256={_record_hash(body)},{len(body)}" for path, body in members.items()]
    members[f"{dist_info}/RECORD"] = ("\n".join(record_lines + [f"{dist_info}/RECORD,,"]) + "\n").encode()
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, body in members.items():
            # A fixed date: the same folder always gives the same bytes and hashes.
            wheel.writestr(zipfile.ZipInfo(path, date_time=(2020, 2, 2, 0, 0, 0)), body, zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


def _record_hash(body):
    return base64.urlsafe_b64encode(hashlib.sha256(body).digest()).rstrip(b"=").decode()


def _metadata_name(project_dir):
    for metadata_path in sorted(project_dir.glob(f"*{METADATA_SUFFIX}")):
        with open(metadata_path, encoding="utf-8") as metadata_file:
            return HeaderParser().parse(metadata_file).get("Name")
    return None


def byte_range(header, size):
    """(first, last) of a ``Range: bytes=...`` header for a body of ``size`` bytes, or None when it does not fit."""
    match = _RANGE.fullmatch(header.strip())
    if match is None or match.group(1) == match.group(2) == "":
        return None
    if match.group(1) == "":
        first, last = max(0, size - int(match.group(2))), size - 1
    else:
        first = int(match.group(1))
        last = min(size - 1, int(match.group(2))) if match.group(2) else size - 1
    return (first, last) if first <= last else None


def make_server(pages, host="127.0.0.1", port=0, delay=0.0, ranges=True, log=False):
    """A threading HTTP/1.1 server that answers GET and HEAD requests from ``pages``.

    ``server.requests`` counts the requests answered.
    """

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            server.requests += 1
            if delay:
                time.sleep(delay)
            path = self.path.split("?", 1)[0]
            if path + "/" in pages:
                self._answer(301, [("Location", path + "/")], b"")
                return
            content_type, body = pages.get(path, ("text/plain", None))
            if body is None:
                self._answer(404, [("Content-Type", "text/plain")], b"not found")
                return
            headers = [("Content-Type", content_type)]
            if path.endswith("/"):
                etag = f'"{hashlib.sha256(body).hexdigest()[:32]}"'
                headers += [("ETag", etag), ("Cache-Control", "max-age=0")]
                if self.headers.get("If-None-Match") == etag:
                    self._answer(304, headers[1:], b"")
                    return
            wanted = self.headers.get("Range") if ranges and not path.endswith("/") else None
            span = byte_range(wanted, len(body)) if wanted else None
            if wanted and span is None:
                self._answer(416, [("Content-Range", f"bytes */{len(body)}")], b"")
                return
            if span is not None:
                first, last = span
                headers += [("Content-Range", f"bytes {first}-{last}/{len(body)}")]
                self._answer(206, headers, body[first : last + 1])
                return
            if ranges:
                headers.append(("Accept-Ranges", "bytes"))
            self._answer(200, headers, body)

        def _answer(self, status, headers, body):
            self.send_response(status)
            for key, value in headers:
                self.send_header(key, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        # Some installers ask for a file's size and range support first.
        do_HEAD = do_GET

        def log_message(self, format, *args):
            if log:
                super().log_message(format, *args)

    class Server(ThreadingHTTPServer):
        # Clients open many connections at once; the default backlog of 5
        # would make some of them wait for a SYN retry.
        request_queue_size = 128
        daemon_threads = True

        def handle_error(self, request, client_address):
            # A client that stops reading a download it no longer needs is no fault of the index.
            if not isinstance(sys.exc_info()[1], ConnectionError):
                super().handle_error(request, client_address)

    server = Server((host, port), Handler)
    server.requests = 0
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--index", type=Path, default=DEFAULT_INDEX, help="folder of METADATA files (default: examples/index)")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8700, help="0 picks a free port")
    parser.add_argument("--no-core-metadata", action="store_true", help="announce no core-metadata files")
    parser.add_argument("--no-ranges", action="store_true", help="answer range requests with the whole file")
    parser.add_argument("--delay", type=float, default=0.0, metavar="SECONDS", help="hold every answer back this long")
    args = parser.parse_args()
    pages = simple_api_pages(args.index, core_metadata=not args.no_core_metadata)
    server = make_server(pages, args.host, args.port, delay=args.delay, ranges=not args.no_ranges, log=True)
    host, port = server.server_address[:2]
    print(f"http://{host}:{port}/simple/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
