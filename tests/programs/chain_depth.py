"""How deep a chain of the resolver's own methods gets (each level asks the
client once) before it stops with RecursionError, for each pair of
`limits_and_depths`: a recursion limit, and how many Python calls are on
the stack already when the chain starts. The plain-Python twin goes first,
then the compiled module; reports, per kind, [levels reached, outcome] for
each pair."""

import sys

import hostile
import support
from programs.channel import arguments, report


def nested(depth, call):
    return call() if depth == 0 else nested(depth - 1, call)


def levels_reached(module):
    resolver, start = hostile.chained_resolver(module, "through-dependencies")
    outcome = hostile.chain_outcome(start())
    return [resolver.client.levels, outcome]


def under_limit(limit, depth, module):
    previous = sys.getrecursionlimit()
    sys.setrecursionlimit(limit)
    try:
        return nested(depth, lambda: levels_reached(module))
    finally:
        sys.setrecursionlimit(previous)


def main(limits_and_depths):
    for kind in ("twin", "compiled"):
        module = hostile.load_module(kind)
        module.logger = support.SilentLogger()
        report([under_limit(limit, depth, module) for limit, depth in limits_and_depths])


if __name__ == "__main__":
    main(**arguments())
