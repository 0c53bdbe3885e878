"""The core metadata of one release file, read the cheapest way the index allows.

1. The index announces the file's core metadata: GET ``<file URL>.metadata``.
2. A wheel: read its end, its central directory and then only its
   ``*.dist-info/METADATA`` member with HTTP range requests; a server that
   ignores ranges sends the whole file, which is read instead.
3. A source archive: download it and take its PKG-INFO, when that lists
   the requirements statically.

Every hash the index gives is checked on what is downloaded whole (the
metadata file, a whole wheel or archive). Bytes read by range cannot be
checked against the file's hash; the member's own CRC-32 is checked instead.
"""

import hashlib
import io
import zipfile

from .http_fetcher import PackageIndexError
from .sdist_metadata import DynamicMetadata, pkg_info_text, static_requirements_text
from .zip_directory import (
    ZipFormatError,
    directory_location,
    directory_members,
    member_content,
    member_span,
    metadata_member,
    metadata_name,
)

# The first range read: enough for the directory of most wheels.
TAIL_BYTES = 16 * 1024


async def release_metadata_text(fetcher, project_name, release_file):
    """The core-metadata text of ``release_file``, a file of project ``project_name``."""
    if release_file.metadata_hashes is not None:
        return await _announced_metadata(fetcher, release_file)
    if release_file.is_wheel:
        return await _wheel_metadata(fetcher, project_name, release_file)
    return await _source_archive_metadata(fetcher, project_name, release_file)


async def _announced_metadata(fetcher, release_file):
    url = release_file.metadata_url
    body = await fetcher.file(url)
    if body is None:
        raise PackageIndexError(f"GET {url}: the core metadata of {release_file.filename} is missing (HTTP 404)")
    check_hashes(url, body, release_file.metadata_hashes, "the core metadata")
    return _text(url, body, "the core metadata")


async def _wheel_metadata(fetcher, project_name, release_file):
    url = release_file.url
    tail = await fetcher.range(url, suffix=TAIL_BYTES)
    if tail is None:
        raise _missing(release_file)
    if not tail.whole:
        try:
            return _text(url, await _member_by_ranges(fetcher, url, tail, project_name), "the wheel's METADATA")
        except ZipFormatError:
            pass  # a layout this reader does not follow: read the file whole
        body = await fetcher.file(url)
        if body is None:
            raise _missing(release_file)
    else:
        body = tail.body
    check_hashes(url, body, release_file.hashes, "the file")
    try:
        with zipfile.ZipFile(io.BytesIO(body)) as wheel:
            content = wheel.read(metadata_name(wheel.namelist(), project_name))
    except (zipfile.BadZipFile, ZipFormatError, OSError) as error:
        raise PackageIndexError(f"GET {url}: {release_file.filename} is not a readable wheel ({error})") from error
    return _text(url, content, "the wheel's METADATA")


async def _member_by_ranges(fetcher, url, tail, project_name):
    directory_offset, directory_size = directory_location(tail.body, tail.start)
    directory = await _bytes(fetcher, url, tail, directory_offset, directory_size)
    member = metadata_member(directory_members(directory), project_name)
    span = min(member_span(member), tail.total - member.header_offset)
    content = member_content(await _bytes(fetcher, url, tail, member.header_offset, span), member)
    if content is None:
        # The local header's extra field was longer than guessed: read to the directory.
        span = directory_offset - member.header_offset
        content = member_content(await _bytes(fetcher, url, tail, member.header_offset, span), member)
    if content is None:
        raise ZipFormatError("the METADATA member runs past the central directory")
    return content


async def _bytes(fetcher, url, tail, offset, size):
    """``size`` bytes at ``offset``: from the tail already read when it holds them, else one range request."""
    if size <= 0 or offset < 0 or offset + size > tail.total:
        raise ZipFormatError(f"bytes {offset}+{size} lie outside the file")
    if offset >= tail.start:
        return tail.body[offset - tail.start : offset - tail.start + size]
    answer = await fetcher.range(url, offset, offset + size - 1)
    if answer is None or answer.whole:
        raise ZipFormatError("the server stopped answering ranges")
    if answer.start != offset:
        raise PackageIndexError(f"GET {url}: asked for bytes from {offset}, got them from {answer.start}")
    return answer.body


async def _source_archive_metadata(fetcher, project_name, release_file):
    url = release_file.url
    body = await fetcher.file(url)
    if body is None:
        raise _missing(release_file)
    check_hashes(url, body, release_file.hashes, "the file")
    release = f"{project_name} {release_file.version}"
    try:
        return static_requirements_text(pkg_info_text(body, release_file.filename), release)
    except DynamicMetadata:
        raise
    except ValueError as error:
        raise PackageIndexError(f"GET {url}: {error}") from error


def check_hashes(url, body, hashes, what):
    """PackageIndexError when ``body`` differs from one of ``hashes`` that this interpreter can compute."""
    for algorithm, expected in hashes.items():
        if algorithm in hashlib.algorithms_available and hashlib.new(algorithm, body).hexdigest() != expected.lower():
            raise PackageIndexError(f"GET {url}: {what} does not match its {algorithm} hash")


def _text(url, body, what):
    try:
        return body.decode("utf-8")
    except UnicodeDecodeError as error:
        raise PackageIndexError(f"GET {url}: {what} is not UTF-8 text ({error})") from error


def _missing(release_file):
    return PackageIndexError(f"GET {release_file.url}: the file {release_file.filename} is missing (HTTP 404)")
