"""Support for the leak tests: a loop that must leave memory as it found it,
collaborators that answer at once (so a coroutine finishes on its first
``send``) or pause, and small drivers."""

import asyncio
import gc
import sys
import tracemalloc
from dataclasses import dataclass

from support import Pause

WARMUP = 300
ITERATIONS = 3000

# Fixed slack for allocator noise (a free list that fills up, a dict that
# resizes once). It does not grow with the number of iterations: a leak of
# one object per call shows up as thousands of blocks and objects.
MAX_BLOCKS = 30
MAX_TRACED_BYTES = 4 * 1024
MAX_OBJECTS = 10


@dataclass
class Growth:
    """What is still allocated after the measured loop that was not before."""

    iterations: int
    blocks: int  # sys.getallocatedblocks(); always 0 under PYTHONMALLOC=malloc (the sanitizer run)
    traced_bytes: int  # tracemalloc: every allocation through the interpreter's allocators
    objects: int  # objects tracked by the cycle collector

    def within_tolerance(self):
        return (self.blocks <= MAX_BLOCKS and self.traced_bytes <= MAX_TRACED_BYTES
                and self.objects <= MAX_OBJECTS)


def settle():
    """Collect cycles and empty the interpreter's internal caches: the type
    attribute cache keeps names from past look-ups alive until their slot is
    reused, which looks like slow growth when every call makes new classes."""
    gc.collect()
    sys._clear_internal_caches()


def measure(action, iterations=ITERATIONS, warmup=WARMUP):
    """Run action warmup times, then iterations times, and report the growth
    over the second run.

    Tracing starts before the warm-up: a table that the warm-up reallocates
    (sys.modules, say) is then traced on both sides of the measured run;
    otherwise freeing an untraced table and tracing its successor would look
    like growth."""
    tracemalloc.start()
    try:
        for _ in range(warmup):
            action()
        settle()
        objects = len(gc.get_objects())
        blocks = sys.getallocatedblocks()
        traced = tracemalloc.get_traced_memory()[0]
        for _ in range(iterations):
            action()
        settle()
        traced = tracemalloc.get_traced_memory()[0] - traced
        blocks = sys.getallocatedblocks() - blocks
        objects = len(gc.get_objects()) - objects
    finally:
        tracemalloc.stop()
    return Growth(iterations, blocks, traced, objects)


def assert_no_growth(action, iterations=ITERATIONS):
    growth = measure(action, iterations)
    print(growth)  # the figures, for a run with -s or -rP
    assert growth.within_tolerance(), f"memory grew over {iterations} repetitions: {growth}"


def expect(exc_type, call):
    """Call and require exc_type; the exception is dropped at once."""
    try:
        call()
    except exc_type:
        return
    raise AssertionError(f"{exc_type.__name__} not raised")


class Outcome:
    """An answer that raises: a new exception each time, so no traceback piles up
    on one shared instance."""

    def __init__(self, exc_type, message):
        self.exc_type = exc_type
        self.message = message

    def __call__(self):
        raise self.exc_type(self.message)


def _answer(value):
    return value() if isinstance(value, Outcome) else value


class InstantClient:
    """Index client whose queries answer from dictionaries without suspending.

    dependencies: (name, version) -> dependency records (default none)
    versions:     name -> version list (default none)
    dist:         (name, version_spec) -> installed version (default none)
    An Outcome as an answer raises. ``wait`` (an async function) is awaited
    before every awaited answer, to make the queries suspend.
    """

    def __init__(self, dependencies=None, versions=None, dist=None, wait=None):
        self.dependencies = dependencies or {}
        self.versions = versions or {}
        self.dist = dist or {}
        self.wait = wait

    async def get_dependencies(self, name, version):
        if self.wait is not None:
            await self.wait()
        return _answer(self.dependencies.get((name, version)))

    async def get_versions(self, name):
        if self.wait is not None:
            await self.wait()
        return _answer(self.versions.get(name))

    def check_specifier_in_dist(self, name, version_spec, extras):
        return _answer(self.dist.get((name, version_spec)))


async def pause():
    await Pause()


async def hang():
    """Wait on a future that nobody completes: only cancellation ends it."""
    await asyncio.get_running_loop().create_future()


class PathCache:
    """Package cache that has a file for the names it was given."""

    def __init__(self, paths):
        self.paths = paths

    def get_cached_package(self, name, version, extras_key):
        return _answer(self.paths.get(name))
