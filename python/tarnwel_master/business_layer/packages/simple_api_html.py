"""The project page of a package index in the Simple API's HTML form.

Each file is one anchor: the file name as its text, its URL (with the
file's hash as a fragment, ``#sha256=...``) as ``href``, and as attributes
``data-requires-python`` (HTML-escaped), ``data-yanked`` and
``data-core-metadata`` (or the older ``data-dist-info-metadata``: "true" or
``<algorithm>=<hash>``). The anchors are turned into the entries of the
JSON form, so both forms are read by the same code.
"""

from html.parser import HTMLParser
from urllib.parse import urldefrag, urljoin, urlsplit

HTML_CONTENT_TYPES = ("text/html", "application/vnd.pypi.simple.v1+html")


def json_form(html_text, page_url, name):
    """The JSON form (a dict, API version 1.0) of an HTML project page."""
    parser = _AnchorParser(page_url)
    parser.feed(html_text)
    parser.close()
    return {"meta": {"api-version": "1.0"}, "name": name, "files": parser.files}


class _AnchorParser(HTMLParser):
    def __init__(self, page_url):
        super().__init__(convert_charrefs=True)
        self.base = page_url
        self.files = []
        self._anchor = None

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag == "base" and attributes.get("href"):
            self.base = urljoin(self.base, attributes["href"])
        elif tag == "a" and attributes.get("href"):
            self._anchor = attributes
            self._text = []

    def handle_data(self, data):
        if self._anchor is not None:
            self._text.append(data)

    def handle_endtag(self, tag):
        if tag == "a" and self._anchor is not None:
            self.files.append(_entry(self._anchor, "".join(self._text).strip(), self.base))
            self._anchor = None


def _entry(attributes, text, base):
    url, fragment = urldefrag(urljoin(base, attributes["href"]))
    filename = text or urlsplit(url).path.rsplit("/", 1)[-1]
    entry = {"filename": filename, "url": url, "hashes": _hash(fragment) or {}}
    if attributes.get("data-requires-python"):
        entry["requires-python"] = attributes["data-requires-python"]
    if "data-yanked" in attributes:
        entry["yanked"] = attributes["data-yanked"] or True
    for key in ("data-core-metadata", "data-dist-info-metadata"):
        if key in attributes:
            value = attributes[key] or "true"
            entry["core-metadata"] = True if value.lower() == "true" else (_hash(value) or False)
            break
    return entry


def _hash(text):
    """{"sha256": "..."} from ``sha256=...``, or None."""
    algorithm, separator, digest = (text or "").partition("=")
    return {algorithm: digest} if separator and algorithm and digest else None
