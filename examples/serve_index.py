"""Serve a folder of METADATA files (such as examples/index) as a package index over HTTP.

Usage: python examples/serve_index.py [--index DIR] [--host 127.0.0.1] [--port 8700]

The index speaks the JSON form of the Simple API: ``/simple/`` lists the
projects, ``/simple/<name>/`` lists one wheel per release with the hash of
its core-metadata file, which is served at the wheel's URL plus
".metadata". The wheels themselves are not served: a resolver needs only
the metadata. Once it listens, the script prints the index URL on standard
output (``--port 0`` picks a free port); each request is logged on standard
error. Stop it with Ctrl-C.
"""

import argparse
import hashlib
import json
import re
from email.parser import HeaderParser
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

JSON_CONTENT_TYPE = "application/vnd.pypi.simple.v1+json"
METADATA_SUFFIX = ".METADATA"
DEFAULT_INDEX = Path(__file__).resolve().parent / "index"


def simple_api_pages(index_dir):
    """Every page of the index, as {path: (content type, body bytes)}.

    Each folder of ``index_dir`` is one project, each ``<version>.METADATA``
    file in it one release.
    """
    pages = {}
    projects = []
    for project_dir in sorted(path for path in Path(index_dir).iterdir() if path.is_dir()):
        name = project_dir.name
        files, versions = [], []
        for metadata_path in sorted(project_dir.glob(f"*{METADATA_SUFFIX}")):
            version = metadata_path.name.removesuffix(METADATA_SUFFIX)
            metadata = metadata_path.read_bytes()
            wheel = f"{re.sub(r'[-_.]+', '_', name)}-{version}-py3-none-any.whl"
            digest = {"sha256": hashlib.sha256(metadata).hexdigest()}
            files.append({
                "filename": wheel,
                "url": f"../../files/{name}/{wheel}",
                "hashes": {},
                "core-metadata": digest,
                "data-dist-info-metadata": digest,
            })
            versions.append(version)
            pages[f"/files/{name}/{wheel}.metadata"] = ("text/plain; charset=utf-8", metadata)
        display_name = _metadata_name(project_dir) or name
        projects.append({"name": display_name})
        page = {"meta": {"api-version": "1.1"}, "name": name, "files": files, "versions": versions}
        pages[f"/simple/{name}/"] = (JSON_CONTENT_TYPE, json.dumps(page, indent=1).encode())
    listing = {"meta": {"api-version": "1.1"}, "projects": projects}
    pages["/simple/"] = (JSON_CONTENT_TYPE, json.dumps(listing, indent=1).encode())
    return pages


def _metadata_name(project_dir):
    for metadata_path in sorted(project_dir.glob(f"*{METADATA_SUFFIX}")):
        with open(metadata_path, encoding="utf-8") as metadata_file:
            return HeaderParser().parse(metadata_file).get("Name")
    return None


def make_server(pages, host="127.0.0.1", port=0):
    """A threading HTTP server that answers GET requests from ``pages``."""

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path + "/" in pages:
                self.send_response(301)
                self.send_header("Location", path + "/")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            content_type, body = pages.get(path, ("text/plain", None))
            if body is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return ThreadingHTTPServer((host, port), Handler)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--index", type=Path, default=DEFAULT_INDEX, help="folder of METADATA files (default: examples/index)")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8700, help="0 picks a free port")
    args = parser.parse_args()
    server = make_server(simple_api_pages(args.index), args.host, args.port)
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
