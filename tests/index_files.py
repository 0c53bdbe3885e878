"""Release files and project pages for the index-client tests: real small
wheels and source archives, built in memory."""

import hashlib
import io
import random
import tarfile
import zipfile

from loopback_index import json_page


def metadata_text(name, version, requires=(), metadata_version="2.1", more=()):
    lines = [f"Metadata-Version: {metadata_version}", f"Name: {name}", f"Version: {version}", *more]
    return "\n".join(lines + [f"Requires-Dist: {line}" for line in requires]) + "\n"


def wheel(name, version, requires=(), padding=0, compression=zipfile.ZIP_DEFLATED):
    """A wheel whose METADATA lists ``requires``; ``padding`` bytes of noise after it push it away from the end."""
    dist_info = f"{name.replace('-', '_')}-{version}.dist-info"
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        archive.writestr(f"{name}/__init__.py", b"")
        archive.writestr(f"{dist_info}/METADATA", metadata_text(name, version, requires))
        if padding:
            noise = random.Random(padding).randbytes(padding)
            archive.writestr(f"{name}/data.bin", noise, zipfile.ZIP_STORED)
        archive.writestr(f"{dist_info}/WHEEL", "Wheel-Version: 1.0\nTag: py3-none-any\n")
        archive.writestr(f"{dist_info}/RECORD", "")
    return buffer.getvalue()


def sdist(name, version, pkg_info):
    """A .tar.gz source archive whose top folder holds ``pkg_info`` as PKG-INFO."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as archive:
        for path, text in [(f"{name}-{version}/PKG-INFO", pkg_info), (f"{name}-{version}/setup.py", "")]:
            data = text.encode()
            info = tarfile.TarInfo(path)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def sha256(body):
    return hashlib.sha256(body).hexdigest()


def project(name, files):
    """Pages of one project: ``files`` maps a file name to (body, extra keys of its entry).

    Files are served under /files/; an entry's "hashes" default to the
    body's true sha256.
    """
    pages, entries = {}, []
    for filename, (body, extra) in files.items():
        entry = {"filename": filename, "url": f"/files/{filename}", "hashes": {"sha256": sha256(body)}, **extra}
        entries.append(entry)
        pages[f"/files/{filename}"] = ("application/octet-stream", body)
    pages[f"/simple/{name}/"] = json_page({"meta": {"api-version": "1.0"}, "name": name, "files": entries})
    return pages
