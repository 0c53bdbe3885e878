"""An index client that asks the resolver itself, which asks it again, without
end: `_get_all_versions` run by asyncio for the module and for an `async def`
doing the same await, and a whole resolution over that client. With
`small_stack` all of it runs in a thread with a 256 KiB stack."""

import asyncio
import threading

from programs.channel import arguments, report
from support import SilentLogger
from tarnwel_master.business_layer import dependency_resolver as dr


class Loopback:
    def __init__(self, resolver):
        self.resolver = resolver

    def get_versions(self, name):
        return self.resolver._get_all_versions(name)

    def get_dependencies(self, name, version):
        return self.resolver.get_package_dependencies(name, version)


class Twin:
    async def _get_all_versions(self, name):
        return await self.client.get_versions(name)


def versions_outcome(make):
    resolver = make()
    resolver.client = Loopback(resolver)
    try:
        asyncio.run(resolver._get_all_versions("pkg"))
    except RecursionError as exc:
        return ["RecursionError", str(exc)]
    return ["no error"]


def resolution():
    resolver = dr.DependencyResolver(object())
    resolver.client = Loopback(resolver)
    result = asyncio.run(resolver.resolve([dr.PackageSpec("pkg", "1.0")]))
    return [result.success, result.errors]


def everything():
    return {"module": versions_outcome(lambda: dr.DependencyResolver(object())), "twin": versions_outcome(Twin),
            "resolution": resolution()}


def main(small_stack):
    dr.logger = SilentLogger()
    if not small_stack:
        report(everything())
        return
    threading.stack_size(256 * 1024)
    found = []
    worker = threading.Thread(target=lambda: found.append(everything()))
    worker.start()
    worker.join()
    report(found[0])


if __name__ == "__main__":
    main(**arguments())
