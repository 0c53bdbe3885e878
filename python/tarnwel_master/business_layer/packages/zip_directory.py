"""Just enough of the ZIP format to pull one member out of pieces of an archive.

A wheel is a ZIP archive whose directory sits at its end. Reading the end
of the file, then the central directory, then one member's bytes lets a
client read ``*.dist-info/METADATA`` without downloading the wheel.
Every function here works on bytes already read; ZipFormatError means the
pieces do not form a ZIP archive this reader understands, and the caller
falls back to reading the whole file.
"""

import re
import struct
import zlib
from dataclasses import dataclass

END_OF_DIRECTORY = b"PK\x05\x06"
ZIP64_END_OF_DIRECTORY = b"PK\x06\x06"
ZIP64_LOCATOR = b"PK\x06\x07"
DIRECTORY_ENTRY = b"PK\x01\x02"
LOCAL_HEADER = b"PK\x03\x04"
END_OF_DIRECTORY_SIZE = 22
ZIP64_LOCATOR_SIZE = 20
DIRECTORY_ENTRY_SIZE = 46
LOCAL_HEADER_SIZE = 30
STORED, DEFLATED = 0, 8

_METADATA_MEMBER = re.compile(r"[^/]+\.dist-info/METADATA")


class ZipFormatError(ValueError):
    """The bytes are not the part of a ZIP archive that was expected."""


@dataclass(frozen=True)
class Member:
    name: str
    method: int
    crc: int
    compressed_size: int
    size: int
    header_offset: int


def directory_location(tail, tail_start):
    """(offset, size) of the central directory, from the last bytes of an archive.

    ``tail`` holds the archive's bytes from ``tail_start`` to its end.
    """
    end = tail.rfind(END_OF_DIRECTORY)
    if end < 0 or len(tail) - end < END_OF_DIRECTORY_SIZE:
        raise ZipFormatError("no end-of-directory record in the last bytes")
    size, offset = struct.unpack_from("<II", tail, end + 12)
    if offset != 0xFFFFFFFF and size != 0xFFFFFFFF:
        return offset, size
    # A ZIP64 archive: its locator sits just before the classic record.
    locator = end - ZIP64_LOCATOR_SIZE
    if locator < 0 or tail[locator : locator + 4] != ZIP64_LOCATOR:
        raise ZipFormatError("a ZIP64 archive without its locator in the last bytes")
    (record_offset,) = struct.unpack_from("<Q", tail, locator + 8)
    record = record_offset - tail_start
    if record < 0 or tail[record : record + 4] != ZIP64_END_OF_DIRECTORY:
        raise ZipFormatError("the ZIP64 end-of-directory record is not in the last bytes")
    size, offset = struct.unpack_from("<QQ", tail, record + 40)
    return offset, size


def directory_members(directory):
    """Every member listed in the bytes of a central directory."""
    members, position = [], 0
    while position + DIRECTORY_ENTRY_SIZE <= len(directory):
        if directory[position : position + 4] != DIRECTORY_ENTRY:
            raise ZipFormatError(f"no directory entry at byte {position} of the directory")
        (method, _, _, crc, compressed, size, name_length, extra_length, comment_length) = struct.unpack_from(
            "<HHHIIIHHH", directory, position + 10
        )
        (header_offset,) = struct.unpack_from("<I", directory, position + 42)
        name_start = position + DIRECTORY_ENTRY_SIZE
        name = directory[name_start : name_start + name_length].decode("utf-8", "replace")
        if 0xFFFFFFFF in (compressed, size, header_offset):
            # Sizes or offsets kept in a ZIP64 extra field: too large to be a
            # metadata file, except for the offset, which whole-file reading handles.
            header_offset = -1
        members.append(Member(name, method, crc, compressed, size, header_offset))
        position = name_start + name_length + extra_length + comment_length
    return members


def metadata_member(members, project_name):
    """The wheel's ``<name>-<version>.dist-info/METADATA`` member."""
    name = metadata_name([member.name for member in members], project_name)
    member = next(member for member in members if member.name == name)
    if member.header_offset < 0:
        raise ZipFormatError("the METADATA member is kept in ZIP64 form")
    return member


def metadata_name(names, project_name):
    """Which of the archive's member ``names`` is the wheel's METADATA.

    A wheel has one .dist-info folder at its top; should it carry more, the
    one named after the project is taken.
    """
    found = [name for name in names if _METADATA_MEMBER.fullmatch(name)]
    if len(found) > 1:
        wanted = _folded(project_name)
        found = [name for name in found if _folded(name.split("-", 1)[0]) == wanted]
    if len(found) != 1:
        raise ZipFormatError("the wheel has no single *.dist-info/METADATA member")
    return found[0]


def member_span(member):
    """How many bytes from the member's local header on are enough to read it, assuming a short extra field."""
    return LOCAL_HEADER_SIZE + len(member.name.encode()) + 512 + member.compressed_size


def member_content(local, member):
    """The uncompressed content of ``member`` from bytes that start at its local header.

    Returns None when ``local`` is too short to hold it (the local header's
    extra field was longer than guessed); the caller reads more.
    """
    if local[:4] != LOCAL_HEADER:
        raise ZipFormatError(f"no local header at byte {member.header_offset}")
    name_length, extra_length = struct.unpack_from("<HH", local, 26)
    start = LOCAL_HEADER_SIZE + name_length + extra_length
    if len(local) < start + member.compressed_size:
        return None
    data = local[start : start + member.compressed_size]
    if member.method == STORED:
        content = data
    elif member.method == DEFLATED:
        try:
            content = zlib.decompressobj(-zlib.MAX_WBITS).decompress(data)
        except zlib.error as error:
            raise ZipFormatError(f"{member.name} does not inflate ({error})") from error
    else:
        raise ZipFormatError(f"{member.name} uses compression method {member.method}")
    if zlib.crc32(content) != member.crc or len(content) != member.size:
        raise ZipFormatError(f"{member.name} does not match its checksum")
    return content


def _folded(name):
    return re.sub(r"[-_.]+", "_", name).lower()
