"""A resolution suspended in its client's query when the interpreter exits,
held by a global or only by a reference cycle: the query must be closed on
the way out. Reports "suspended", then the client reports "client closed"
from its finally clause."""

import os

import hostile
import support
from programs.channel import arguments, report


class Client:
    async def get_dependencies(self, name, version, _write=os.write):
        try:
            await support.Pause()
        finally:
            # os.write bound early: module globals may be gone by now
            _write(1, b'REPORT "client closed"\n')
        return []


def main(kind, holder):
    global resolution
    module = hostile.load_module(kind)
    module.logger = support.SilentLogger()
    resolver = module.DependencyResolver(None)
    resolver.client = Client()
    resolution = resolver.resolve([module.PackageSpec("A", "1.0")])
    resolution.send(None)
    if holder == "cycle":
        resolver.client.resolution = resolution
        del resolution
    report("suspended")


if __name__ == "__main__":
    main(**arguments())
