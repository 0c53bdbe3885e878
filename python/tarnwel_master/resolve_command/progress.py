"""A live progress line on standard error while a resolution runs on a terminal."""

import asyncio
import contextlib
import sys

INTERVAL = 0.1


@contextlib.asynccontextmanager
async def progress_line(client, stream=None):
    """Redraw one line on ``stream`` (standard error) every INTERVAL seconds while the block runs.

    Nothing is drawn when the stream is not a terminal, so piped output and
    log files stay clean.
    """
    stream = stream or sys.stderr
    if not stream.isatty():
        yield
        return
    task = asyncio.create_task(_redraw(client, stream))
    try:
        yield
    finally:
        task.cancel()
        with contextlib.suppress(asyncio.CancelledError):
            await task
        stream.write("\r\x1b[K")
        stream.flush()


async def _redraw(client, stream):
    while True:
        stream.write("\r\x1b[K" + status_text(client))
        stream.flush()
        await asyncio.sleep(INTERVAL)


def status_text(client):
    """One line: packages read, requests in flight and made, cache hits."""
    text = f"resolving: {client.releases_read} packages read"
    stats = client.stats
    if stats is not None:
        text += f", {stats.in_flight} requests in flight, {stats.requests} made, {stats.cache_hits + stats.revalidated} from cache"
    return text
