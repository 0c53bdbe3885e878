"""The compiled resolver and its plain-Python twin behave alike.

Both resolve the same graphs against a journaling index client; their
results, their client calls and their log calls must match, in order.
"""

import asyncio
from typing import NamedTuple

import pytest

from reference import graphs, twin
from reference.graphs import Graph


class LogJournal:
    """Stands in for the module logger; keeps (level, args, kwargs) per call."""

    def __init__(self):
        self.records = []

    def debug(self, *args, **kwargs):
        self.records.append(("debug", args, kwargs))

    def info(self, *args, **kwargs):
        self.records.append(("info", args, kwargs))

    def warning(self, *args, **kwargs):
        self.records.append(("warning", args, kwargs))

    def error(self, *args, **kwargs):
        self.records.append(("error", args, kwargs))


class CacheJournal:
    """Package cache that answers from a name -> path table and journals each question."""

    def __init__(self, paths):
        self.paths = paths
        self.calls = []

    def get_cached_package(self, name, version, extras_key):
        self.calls.append((name, version, extras_key))
        return self.paths.get(name)


class EmptyCache(CacheJournal):
    """A cache whose truth value is false: it must never be asked."""

    def __len__(self):
        return 0


class LoopYieldingClient(graphs.RecordingClient):
    """Yields to the event loop once inside every awaited query."""

    async def get_dependencies(self, name, version):
        answer = await super().get_dependencies(name, version)
        await asyncio.sleep(0)
        return answer

    async def get_versions(self, name):
        answer = await super().get_versions(name)
        await asyncio.sleep(0)
        return answer


class Outcome(NamedTuple):
    result: dict
    sources: list
    client_calls: list
    log_records: list
    cache_calls: list


def dep(name, version_spec, **extra_keys):
    return {"name": name, "version_spec": version_spec, **extra_keys}


def conflicts_graph():
    return Graph(
        roots=[("App", "1.0", []), ("app", "2.0", []), ("Web_Kit", "1.0", []), ("cli", "1.0", []),
               ("web-kit", "1.0", [])],
        deps={
            "App": [dep("shared", "==1.0"), dep("util", ">=1.0")],
            "Web_Kit": [dep("shared", "==2.0"), dep("util", "==1.0")],
            "cli": [dep("shared", "==2.0"), dep("App", "==1.0")],
            "shared": [dep("App", "==1.0")],
        },
        versions={"shared": ["1.0", "2.0"], "util": ["1.0.0", "1.0", "1.5rc1"], "App": ["1.0", "2.0"]},
    )


def errors_graph():
    return Graph(
        roots=[("good", "1.0", []), ("broken", "1.0", []), ("badrecord", "1.0", []), ("tuplever", "1.0", [])],
        deps={
            "good": [dep("silent", "")],
            "badrecord": [dep("x", ">=1"), {"name": "y"}],
            "tuplever": [dep("tupled", ">=1.0")],
        },
        versions={"silent": ["1.0"], "x": ["1.0"], "tupled": ("1.0",)},
        failing={"broken": "index unreachable", "silent": ""},
    )


def markers_graph():
    return Graph(
        roots=[("req", "1.0", ["socks"]), ("plain", "1.0", [])],
        deps={
            "req": [
                dep("sock-a", "==1.0", markers="extra == 'socks'"),
                dep("sock-b", "==1.0", markers='extra == "Socks"'),
                dep("sock-c", "==1.0", markers="extra=='other'"),
                dep("sock-d", "==1.0", markers="extra == other"),
                dep("sock-e", "==1.0", markers="python_version < '3.8'"),
                dep("sock-f", "==1.0", markers="extra == 'a' or extra == 'socks'"),
                {"markers": "extra == 'docs'"},
                dep("sock-g", "==1.0", markers=None, extras=["fast", "Async"]),
            ],
            "plain": [dep("sock-h", "==1.0", markers="extra == 'socks'"), dep("sock-a", "==1.0")],
        },
        versions={f"sock-{letter}": ["1.0"] for letter in "abcdefgh"},
    )


def cache_graph():
    return Graph(
        roots=[("cached", "1.0", ["security", "Async"]), ("uncached", "2.0", [])],
        deps={"cached": [dep("dep-a", "==1.0"), dep("installed", ">=1.0")], "uncached": [dep("dep-b", "")]},
        versions={"dep-a": ["1.0"], "dep-b": ["2.0rc1", "1.5", "not-a-version"], "installed": ["1.0"]},
        in_dist={"installed": "9.9"},
    )


CACHE_PATHS = {"cached": "/cache/cached-1.0.whl", "dep-a": "/cache/dep_a-1.0.whl", "uncached": ""}


def selection_graph():
    return Graph(
        roots=[("sel", "1.0", [])],
        deps={"sel": [
            dep("invalid", "=>1.0"),
            dep("prerel-only", "==2.0b1"),
            dep("noversions", ">=1"),
            dep("mixed", ">=1.0"),
            dep("blank", "   "),
            dep("spaced-pin", " == 2.0rc1"),
            dep("comma-pin", "==1.0,<2.0"),
            dep("latest-word", "==latest"),
            dep("none-extras", ">=1", extras=None),
        ]},
        versions={
            "invalid": ["1.2", "0.9"],
            "prerel-only": ["2.0b1", "1.0"],
            "mixed": ["1.0", "1.5", "2.0.dev1", "2.0b1", "not-a-version"],
            "blank": ["2.0rc1"],
            "spaced-pin": ["2.0rc1", "1.0"],
            "comma-pin": ["1.0.0", "1.0"],
            "latest-word": ["3.1", "3.0"],
            "none-extras": ["1.0"],
        },
    )


def small_pins():
    return graphs.build_graph(120, "pins")


def small_ranges():
    return graphs.build_graph(120, "ranges")


HAND_MADE = [conflicts_graph, errors_graph, markers_graph, cache_graph, selection_graph]
CASES = (
    [pytest.param(make, packaging, None, id=f"{make.__name__}-{'packaging' if packaging else 'no-packaging'}")
     for make in HAND_MADE for packaging in (True, False)]
    + [
        pytest.param(cache_graph, True, lambda: CacheJournal(CACHE_PATHS), id="cache_graph-with-cache"),
        pytest.param(cache_graph, True, lambda: EmptyCache(CACHE_PATHS), id="cache_graph-falsy-cache"),
        pytest.param(small_pins, False, None, id="bench-pins"),
        pytest.param(small_pins, True, None, id="bench-pins-packaging"),
        pytest.param(small_ranges, True, None, id="bench-ranges"),
        pytest.param(small_ranges, False, None, id="bench-ranges-no-packaging"),
    ]
)


@pytest.fixture
def resolve_with(monkeypatch):
    """Resolve a graph's roots with one implementation and journal everything it did."""

    def run(module, graph, packaging, make_cache=None):
        journal = LogJournal()
        cache = make_cache() if make_cache else None
        monkeypatch.setattr(module, "logger", journal)
        monkeypatch.setattr(module, "PackageIndexClient", graphs.RecordingClient)
        monkeypatch.setattr(module, "PACKAGING_AVAILABLE", packaging)
        resolver = module.DependencyResolver(graph, cache)
        result = graphs.run_now(resolver.resolve(graphs.root_specs(module, graph)))
        return Outcome(
            result=result.to_dict(),
            sources=[(package.spec.name, sorted(package.source)) for package in result.packages],
            client_calls=resolver.client.calls,
            log_records=journal.records,
            cache_calls=cache.calls if cache else [],
        )

    return run


@pytest.mark.parametrize("make_graph, packaging, make_cache", CASES)
def test_module_matches_twin(dr, resolve_with, make_graph, packaging, make_cache):
    expected = resolve_with(twin, make_graph(), packaging, make_cache)
    got = resolve_with(dr, make_graph(), packaging, make_cache)

    assert got.result == expected.result
    assert got.sources == expected.sources
    assert got.client_calls == expected.client_calls
    assert got.log_records == expected.log_records
    assert got.cache_calls == expected.cache_calls


@pytest.mark.parametrize("implementation", ["twin", "module"])
def test_conflicts_graph_resolves_first_wins(dr, resolve_with, implementation):
    module = twin if implementation == "twin" else dr
    outcome = resolve_with(module, conflicts_graph(), True)

    assert [(p["spec"]["name"], p["spec"]["version"], p["is_direct"]) for p in outcome.result["packages"]] == [
        ("App", "1.0", True), ("Web_Kit", "1.0", True), ("cli", "1.0", True),
        ("shared", "1.0", False), ("util", "1.0.0", False),
    ]
    assert outcome.result["conflicts"] == [
        {"package": "app", "existing_version": "1.0", "requested_version": "2.0", "requested_by": "direct"},
        {"package": "shared", "existing_version": "1.0", "requested_version": "2.0", "requested_by": "Web_Kit"},
    ]
    assert outcome.sources == [
        ("App", ["App", "app"]), ("Web_Kit", ["Web_Kit"]), ("cli", ["cli"]),
        ("shared", ["App", "Web_Kit"]), ("util", ["App"]),
    ]
    assert outcome.result["success"] is True
    assert outcome.log_records[-2:] == [
        ("info", ("Resolved 5 packages (3 direct, 2 dependencies)",), {}),
        ("warning", ("Found 2 version conflicts",), {}),
    ]


@pytest.mark.parametrize("implementation", ["twin", "module"])
def test_errors_graph_records_each_failed_fetch(dr, resolve_with, implementation):
    module = twin if implementation == "twin" else dr
    outcome = resolve_with(module, errors_graph(), False)

    assert outcome.result["success"] is False
    assert outcome.result["errors"] == [
        "Failed to fetch dependencies for broken==1.0: index unreachable",
        "Failed to fetch dependencies for badrecord==1.0: 'version_spec'",
        "Failed to fetch dependencies for tuplever==1.0: Expected list, got tuple",
        "Failed to fetch dependencies for silent==1.0: ",
    ]
    names = [p["spec"]["name"] for p in outcome.result["packages"]]
    assert names == ["good", "broken", "badrecord", "tuplever", "silent"]


def test_interleaved_resolutions_on_an_event_loop_match(dr, monkeypatch):
    """Two resolutions share one resolver and a client that suspends at every query."""
    graph = graphs.build_graph(80, "ranges")

    def run(module):
        journal = LogJournal()
        monkeypatch.setattr(module, "logger", journal)
        monkeypatch.setattr(module, "PackageIndexClient", LoopYieldingClient)
        monkeypatch.setattr(module, "PACKAGING_AVAILABLE", True)
        resolver = module.DependencyResolver(graph)
        specs = graphs.root_specs(module, graph)

        async def both():
            return await asyncio.gather(resolver.resolve(specs[:2]), resolver.resolve(specs[2:]))

        results = asyncio.run(both())
        return [result.to_dict() for result in results], resolver.client.calls, journal.records

    expected_results, expected_calls, expected_logs = run(twin)
    got_results, got_calls, got_logs = run(dr)

    assert got_results == expected_results
    assert got_calls == expected_calls
    assert got_logs == expected_logs
    # The walks interleave: the second asks for its first root while the first walk waits.
    assert [call[:2] for call in expected_calls[:2]] == [
        ("get_dependencies", graph.roots[0][0]),
        ("get_dependencies", graph.roots[2][0]),
    ]
