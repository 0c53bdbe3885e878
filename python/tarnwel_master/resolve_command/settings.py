"""Which index the command reads, from --index-url / --index-dir / --cache-dir, as the index client's settings."""

import os
from pathlib import Path
from urllib.parse import urlsplit

from .requirements import UsageError


def default_cache_dir():
    """The stand-in's HTTP cache folder: $XDG_CACHE_HOME (or ~/.cache)/tarnwel-host-standin/http."""
    base = os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache"
    return Path(base) / "tarnwel-host-standin" / "http"


def index_settings(args, default_index_dir):
    """(settings dict, how to name the index in the report) for the parsed arguments."""
    if args.index_url:
        parts = urlsplit(args.index_url)
        if parts.scheme not in ("http", "https") or not parts.hostname:
            raise UsageError(f"invalid index URL {args.index_url!r}: expected http:// or https:// and a host")
        settings = {
            "package_index_url": args.index_url,
            "package_index_fetch_ahead": not args.no_fetch_ahead,
        }
        if not args.no_cache:
            settings["package_index_cache_dir"] = str(args.cache_dir or default_cache_dir())
        return settings, args.index_url
    index_dir = Path(args.index_dir) if args.index_dir else default_index_dir
    if not index_dir.is_dir():
        raise UsageError(f"invalid index folder {str(index_dir)!r}: not a directory")
    return {"package_index_dir": str(index_dir)}, index_dir
