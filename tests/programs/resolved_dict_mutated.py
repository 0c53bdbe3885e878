"""Resolves root (asked for) -> dep-a, dep-b with the module and with the
plain-Python twin, both using a ResolvedPackage whose is_direct getter runs
`mutate` on the dict that holds the package, at the `strike`-th read of the
attribute. The twin reads is_direct once per package in each of its two
comprehensions (direct ones, then the others). Reports both outcomes."""

import asyncio
import gc
import importlib

from fakes import FakeIndexClient
from programs.channel import arguments, report
from reference import MODULE_NAME, twin

ROOT_DEPENDENCIES = [{"name": "dep-a", "version_spec": "==1.0"}, {"name": "dep-b", "version_spec": "==1.0"}]


class Replacement:
    """Takes the place of a package: its is_direct, another name."""

    def __init__(self, package):
        self.spec, self.direct = type(package.spec)("replacement", "9.9"), package.direct

    @property
    def is_direct(self):
        return self.direct


def change(holder, package, how):
    if how == "clear":
        holder.clear()
    elif how == "delete-last":
        del holder[list(holder)[-1]]
    elif how == "replace-own-entry":
        key = next(k for k, v in holder.items() if v is package)
        holder[key] = Replacement(package)
    elif how == "swap-last-key":
        value = holder.pop(list(holder)[-1])
        holder["swapped-in"] = value


def outcome(implementation, mutate, strike):
    reads = []

    class Hostile:
        def __init__(self, spec, path=None, is_direct=False, source=None):
            self.spec, self.path, self.direct, self.source = spec, path, is_direct, source

        @property
        def is_direct(self):
            reads.append(self.spec.name)
            if len(reads) == strike:
                for holder in gc.get_referrers(self):
                    if type(holder) is dict and any(value is self for value in holder.values()):
                        change(holder, self, mutate)
            return self.direct

    implementation.ResolvedPackage = Hostile
    resolver = implementation.DependencyResolver(None)
    resolver.client = FakeIndexClient({("root", "1.0"): ROOT_DEPENDENCIES}, default_versions=["1.0"])
    try:
        result = asyncio.run(resolver.resolve([implementation.PackageSpec("root", "1.0")]))
    except Exception as exc:
        return dict(raised=[type(exc).__name__, str(exc)], reads=reads)
    gc.collect()
    return dict(packages=[p.spec.name for p in result.packages], reads=reads)


def main(mutate, strike):
    module = importlib.import_module(MODULE_NAME)
    report(dict(module=outcome(module, mutate, strike), twin=outcome(twin, mutate, strike)))


if __name__ == "__main__":
    main(**arguments())
