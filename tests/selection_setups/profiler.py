"""cProfile as a tool that sees packaging's calls: `start()` switches it on;
`stop()` switches it off and returns the packaging functions it saw called,
with their call counts."""

import cProfile
import pstats

profiler = cProfile.Profile()


def start():
    profiler.enable()


def stop():
    profiler.disable()
    stats = pstats.Stats(profiler).stats
    profiler.clear()
    return sorted((name, calls) for (path, _, name), (_, calls, *_) in stats.items() if "packaging" in path)
