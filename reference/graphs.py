"""Deterministic synthetic dependency graphs and an instant index client.

A graph is plain data: dependency records and version lists per package
name, plus the few names that the running environment already satisfies.
`InstantClient` answers from a graph without ever suspending, so awaiting a
resolution measures the resolver and nothing else.

Workloads (one graph shape each, same seed every run):
- pins:            every dependency is an exact "==" pin, resolved with
                   PACKAGING_AVAILABLE set to False (the exact-pin path);
- pins-packaging:  the same graph with packaging: one specifier and one or
                   two listed versions per dependency;
- ranges:          ">=1.0,<3" ranges against about nine listed versions per
                   package, one of them a pre-release.
"""

import random
from dataclasses import dataclass, field

SEED = 20240613
DEFAULT_SIZE = 3000
LARGE_SIZE = 100_000

# Roots ask for this extra, so some extra-guarded records are kept.
REQUESTED_EXTRA = "speed"


@dataclass
class Graph:
    """Answers of one synthetic package index, keyed by every spelling used."""

    roots: list  # (name, version, extras) of the caller's own packages
    deps: dict = field(default_factory=dict)  # name -> list of dependency records
    versions: dict = field(default_factory=dict)  # name -> list of version strings
    in_dist: dict = field(default_factory=dict)  # name -> installed version
    failing: dict = field(default_factory=dict)  # name -> message of the fetch error


@dataclass
class Workload:
    name: str
    graph: Graph
    packaging: bool  # value given to PACKAGING_AVAILABLE while it runs


class InstantClient:
    """Index client whose awaitables finish at once. Built from a Graph as settings manager."""

    def __init__(self, graph):
        self._deps = graph.deps
        self._versions = graph.versions
        self._in_dist = graph.in_dist
        self._failing = graph.failing

    async def get_dependencies(self, name, version):
        if name in self._failing:
            raise LookupError(self._failing[name])
        return self._deps.get(name)

    async def get_versions(self, name):
        return self._versions.get(name)

    def check_specifier_in_dist(self, name, version_spec, extras):
        return self._in_dist.get(name)


class RecordingClient(InstantClient):
    """InstantClient that journals every call, in order, with its arguments."""

    def __init__(self, graph):
        super().__init__(graph)
        self.calls = []

    async def get_dependencies(self, name, version):
        self.calls.append(("get_dependencies", name, version))
        return await super().get_dependencies(name, version)

    async def get_versions(self, name):
        self.calls.append(("get_versions", name))
        return await super().get_versions(name)

    def check_specifier_in_dist(self, name, version_spec, extras):
        self.calls.append(("check_specifier_in_dist", name, version_spec, extras))
        return super().check_specifier_in_dist(name, version_spec, extras)


def root_specs(module, graph):
    """The graph's roots as PackageSpec records of `module` (compiled or twin)."""
    return [module.PackageSpec(name, version, list(extras)) for name, version, extras in graph.roots]


def run_now(coroutine):
    """Drive a coroutine that never suspends (one over an instant client) and
    return its value; its exception, if any, escapes. Suspending is a failure
    of the caller's setup. The tests drive their coroutines with it too."""
    try:
        coroutine.send(None)
    except StopIteration as finished:
        return finished.value
    coroutine.close()
    raise AssertionError("the coroutine suspended")


# ---------------------------------------------------------------- generation

_RANGE_STABLE = ["0.9", "1.0", "1.1", "1.2", "1.5", "2.0", "2.1", "2.4"]
_RANGE_PRERELEASES = ["2.5rc1", "2.9b2", "1.6a1"]


def _package_names(size):
    width = len(str(size - 1))
    return [f"pkg-{i:0{width}d}" for i in range(size)]


def _variant_spelling(name):
    """Another spelling of the same project: same PEP 503 name, different text."""
    return "Pkg_" + name[4:]


def _markers(rng):
    roll = rng.random()
    if roll < 0.05:
        return f"extra == '{REQUESTED_EXTRA}'"  # kept: the roots request it
    if roll < 0.08:
        return 'sys_platform == "win32" and extra == "docs"'  # dropped
    if roll < 0.13:
        return "python_version >= '3.8'"  # kept: only extras are honoured
    if roll < 0.55:
        return ""
    return None  # no "markers" key at all


def _record(name, version_spec, rng):
    record = {"name": name, "version_spec": version_spec}
    markers = _markers(rng)
    if markers is not None:
        record["markers"] = markers
    roll = rng.random()
    if roll < 0.05:
        record["extras"] = [REQUESTED_EXTRA]
    elif roll < 0.5:
        record["extras"] = []
    return record


def _pin_spec(target, two_versions, rng):
    # A few dependencies pin the other listed version: first met wins, the rest conflict.
    if two_versions[target] and rng.random() < 0.04:
        return "==2.0.0"
    return "==1.0.0"


def _range_spec(rng):
    return ">=1.0,<2" if rng.random() < 0.04 else ">=1.0,<3"


def build_graph(size=DEFAULT_SIZE, shape="pins", seed=SEED):
    """A reproducible graph of `size` packages; `shape` is "pins" or "ranges"."""
    if shape not in ("pins", "ranges"):
        raise ValueError(f"unknown graph shape {shape!r}")
    rng = random.Random(f"{seed}-{shape}-{size}")
    names = _package_names(size)
    root_version = "1.0.0" if shape == "pins" else "2.0"
    root_count = min(5, size)
    graph = Graph(roots=[(names[i], root_version, [REQUESTED_EXTRA] if i == 0 else []) for i in range(root_count)])

    two_versions = [rng.random() < 0.35 for _ in range(size)]
    for i, name in enumerate(names):
        if shape == "pins":
            graph.versions[name] = ["1.0.0", "2.0.0"] if two_versions[i] else ["1.0.0"]
        else:
            # Eight or nine versions, one of them a pre-release the ranges would admit.
            listed = [v for v in _RANGE_STABLE if v != "2.4" or rng.random() < 0.7]
            listed.insert(rng.randrange(len(listed) + 1), rng.choice(_RANGE_PRERELEASES))
            graph.versions[name] = listed

    for i, name in enumerate(names):
        # The next package keeps every package reachable; the others fan out,
        # with an occasional edge back that closes a cycle.
        targets = [i + 1] if i + 1 < size else []
        targets += [rng.randrange(i + 1, size) for _ in range(rng.randrange(4)) if i + 1 < size]
        if i > 0 and rng.random() < 0.02:
            targets.append(rng.randrange(i))
        records = []
        for target in targets:
            target_name = names[target]
            if rng.random() < 0.03:
                target_name = _variant_spelling(target_name)
            spec = _pin_spec(target, two_versions, rng) if shape == "pins" else _range_spec(rng)
            records.append(_record(target_name, spec, rng))
        graph.deps[name] = records

    # A variant spelling is the same project to the index.
    for name in names:
        variant = _variant_spelling(name)
        graph.deps[variant] = graph.deps[name]
        graph.versions[variant] = graph.versions[name]

    # A few names are already installed: their dependencies are never walked.
    for i in range(50, size, 211):
        installed = "1.0.0" if shape == "pins" else "2.1"
        graph.in_dist[names[i]] = installed
        graph.in_dist[_variant_spelling(names[i])] = installed
    return graph


def workloads(size=DEFAULT_SIZE):
    """The three benchmark workloads over graphs of `size` packages."""
    pins = build_graph(size, "pins")
    return [
        Workload("pins", pins, packaging=False),
        Workload("pins-packaging", pins, packaging=True),
        Workload("ranges", build_graph(size, "ranges"), packaging=True),
    ]


def large_graph(size=LARGE_SIZE):
    """The 100,000-package exact-pin graph used for the memory measurement."""
    return build_graph(size, "pins")
