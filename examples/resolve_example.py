"""Resolve requirements against a package index and print the result.

Usage: python examples/resolve_example.py [--index-url URL | --index-dir DIR]
                                          [--json | --tree] [REQUIREMENT ...]

Each REQUIREMENT is a PEP 508 string (flask, "django>=4",
"sqlalchemy[asyncio]"); its version is chosen as the resolver chooses a
dependency's, then the chosen versions are resolved. The index is the
folder examples/index unless --index-url (a package index over HTTP, such
as examples/serve_index.py serves) or --index-dir says otherwise.

Without a REQUIREMENT it resolves a built-in example: an HTTP client with
an extra, a web framework, a cloud SDK core and a serialisation library.
Between them they show extras, environment markers, version ranges, an
exact pin, a version conflict between two of the requested packages (both
need urllib3, in different ranges) and dependencies already installed in
this environment (packaging always; others, such as idna or
typing-extensions, when present). Two packages are put into a temporary
package cache first, so their cached files show up in the result.

Log lines go to standard error, and on a terminal a progress line.
"""

import sys
from pathlib import Path

from tarnwel_master.resolve_command.command import Example, main

EXAMPLE = Example(
    # (name, version, extras) of the packages that the user asks for.
    request=[
        ("requests", "2.31.0", ["socks"]),
        ("fastapi", "0.109.0", []),
        ("botocore", "1.34.0", []),
        ("marshmallow", "3.20.2", []),
    ],
    # (name, version, extras key) of the packages already in the package cache.
    cached=[
        ("requests", "2.31.0", "socks"),
        ("certifi", "2024.2.2", ""),
    ],
    index_dir=Path(__file__).resolve().parent / "index",
)

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:], EXAMPLE, __doc__.splitlines()[0]))
