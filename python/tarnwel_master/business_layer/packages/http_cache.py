"""A folder of HTTP answers kept between runs.

Two kinds of entries:

- pages (project pages): the body with its validators (ETag,
  Last-Modified) and how long it stays fresh (Cache-Control max-age).
  A fresh page is used as it is; a stale one is asked for again with
  If-None-Match / If-Modified-Since, and a 304 answer keeps it.
- immutable entries (core metadata, a wheel's METADATA, read by its file's
  URL): a release's files never change, so they are used without asking.

Each entry is one JSON file named by the hash of its key, written to a
temporary name and renamed, so concurrent runs never read half an entry.
An entry that cannot be read counts as missing.
"""

import base64
import hashlib
import json
import os
import re
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

_MAX_AGE = re.compile(r"(?:^|,)\s*max-age\s*=\s*(\d+)", re.IGNORECASE)


@dataclass(frozen=True)
class CachedPage:
    body: bytes
    content_type: str | None
    etag: str | None
    last_modified: str | None
    fresh_until: float

    def is_fresh(self):
        return time.time() < self.fresh_until

    def validators(self):
        """The headers of a conditional request for this page."""
        headers = {}
        if self.etag:
            headers["If-None-Match"] = self.etag
        if self.last_modified:
            headers["If-Modified-Since"] = self.last_modified
        return headers


def page_from_answer(body, content_type, headers):
    """The cache entry for a 200 answer with these headers."""
    return CachedPage(
        body=body,
        content_type=content_type,
        etag=headers.get("ETag"),
        last_modified=headers.get("Last-Modified"),
        fresh_until=time.time() + freshness_seconds(headers.get("Cache-Control", "")),
    )


def freshness_seconds(cache_control):
    """How long an answer stays fresh: its max-age, or 0 (ask again) when it has none or says no-cache/no-store."""
    lowered = cache_control.lower()
    if "no-cache" in lowered or "no-store" in lowered:
        return 0
    match = _MAX_AGE.search(cache_control)
    return int(match.group(1)) if match else 0


class HttpCache:
    """Pages and immutable entries under ``directory``."""

    def __init__(self, directory):
        self.directory = Path(directory)

    def page(self, url):
        data = self._read("page", url)
        if data is None:
            return None
        try:
            return CachedPage(
                body=base64.b64decode(data["body"]),
                content_type=data["content_type"],
                etag=data["etag"],
                last_modified=data["last_modified"],
                fresh_until=float(data["fresh_until"]),
            )
        except (KeyError, TypeError, ValueError):
            return None

    def store_page(self, url, page):
        self._write("page", url, {
            "body": base64.b64encode(page.body).decode("ascii"),
            "content_type": page.content_type,
            "etag": page.etag,
            "last_modified": page.last_modified,
            "fresh_until": page.fresh_until,
        })

    def immutable(self, key):
        data = self._read("immutable", key)
        if data is None or not isinstance(data.get("text"), str):
            return None
        return data["text"]

    def store_immutable(self, key, text):
        self._write("immutable", key, {"text": text})

    def _path(self, kind, key):
        digest = hashlib.sha256(f"{kind}\n{key}".encode()).hexdigest()
        return self.directory / kind / digest[:2] / f"{digest}.json"

    def _read(self, kind, key):
        try:
            data = json.loads(self._path(kind, key).read_text(encoding="utf-8"))
        except (OSError, ValueError):
            return None
        # Two keys may not share a file, but a hash collision must not mix them up.
        if not isinstance(data, dict) or data.get("key") != key:
            return None
        return data

    def _write(self, kind, key, data):
        path = self._path(kind, key)
        try:
            path.parent.mkdir(parents=True, exist_ok=True)
            with tempfile.NamedTemporaryFile("w", dir=path.parent, delete=False, encoding="utf-8") as temporary:
                json.dump({"key": key, **data}, temporary)
            os.replace(temporary.name, path)
        except OSError:
            # A cache that cannot be written only costs the next run a download.
            pass
