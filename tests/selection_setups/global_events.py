"""A sys.monitoring tool with a global PY_START event, which sees packaging's
calls: `start()` switches it on; `stop()` switches it off and returns the
packaging functions it saw start, with their counts."""

import sys

monitoring = sys.monitoring
TOOL = 4
seen = {}


def started(code, offset):
    if "packaging" in code.co_filename:
        seen[code.co_qualname] = seen.get(code.co_qualname, 0) + 1


def start():
    monitoring.use_tool_id(TOOL, "watching")
    monitoring.register_callback(TOOL, monitoring.events.PY_START, started)
    monitoring.set_events(TOOL, monitoring.events.PY_START)


def stop():
    monitoring.set_events(TOOL, 0)
    monitoring.free_tool_id(TOOL)
    found = sorted(seen.items())
    seen.clear()
    return found
