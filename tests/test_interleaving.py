"""Many resolutions on one resolver at once, on an event loop whose index client
yields control at every await: each gives what it gives when it runs alone."""

import asyncio
import collections

from hypothesis import given, settings
from hypothesis import strategies as st

from fakes import FakeIndexClient, FakePackageCache, RecordingLogger, Settings
from support import outcome
from test_properties import collaborators, scenarios


class YieldingClient:
    """Wraps an index client: every awaited query first gives the loop to other tasks,
    and the number of queries waiting at the same moment is tracked."""

    def __init__(self, inner):
        self.inner = inner
        self.waiting = 0
        self.most_waiting = 0

    async def _after_yield(self, query):
        self.waiting += 1
        self.most_waiting = max(self.most_waiting, self.waiting)
        try:
            await asyncio.sleep(0)
        finally:
            self.waiting -= 1
        return await query

    async def get_dependencies(self, name, version):
        return await self._after_yield(self.inner.get_dependencies(name, version))

    async def get_versions(self, name):
        return await self._after_yield(self.inner.get_versions(name))

    def check_specifier_in_dist(self, name, version_spec, extras):
        return self.inner.check_specifier_in_dist(name, version_spec, extras)


def resolver_for(dr, client, cache):
    resolver = dr.DependencyResolver(Settings(), cache)
    resolver.client = client
    return resolver


async def settle(coroutine):
    try:
        return await coroutine
    except Exception as error:
        return error


def resolve_alone_then_together(dr, monkeypatch, make_collaborators, requests):
    """Each request resolved alone on a fresh resolver, then all of them at once on one
    resolver; returns (alone, together) with outcomes, collaborator calls and log lines
    (calls and lines as multisets: only their interleaving may differ)."""
    alone_outcomes, alone_calls, alone_lines = [], collections.Counter(), collections.Counter()
    for specs in requests:
        logger = RecordingLogger()
        monkeypatch.setattr(dr, "logger", logger)
        client, cache, calls = make_collaborators()
        result = asyncio.run(settle(resolver_for(dr, YieldingClient(client), cache).resolve(specs)))
        alone_outcomes.append(outcome(result))
        alone_calls.update(map(repr, calls))
        alone_lines.update(logger.lines())

    logger = RecordingLogger()
    monkeypatch.setattr(dr, "logger", logger)
    client, cache, calls = make_collaborators()
    shared_client = YieldingClient(client)
    resolver = resolver_for(dr, shared_client, cache)

    async def all_at_once():
        return await asyncio.gather(*(settle(resolver.resolve(specs)) for specs in requests))

    results = asyncio.run(all_at_once())
    together = ([outcome(result) for result in results], collections.Counter(map(repr, calls)),
                collections.Counter(logger.lines()))
    return (alone_outcomes, alone_calls, alone_lines), together, shared_client.most_waiting


def rec(name, version_spec="", **other):
    return {"name": name, "version_spec": version_spec, **other}


def fixed_collaborators():
    calls = []
    client = FakeIndexClient(
        dependencies={
            ("A", "1.0"): [rec("C", ">=1.0"), rec("D", "==1.0"), rec("S", "", markers="extra == 'socks'")],
            ("B", "1.0"): [rec("C", "==1.0"), rec("E", "=>1")],
            ("C", "2.0"): [rec("A", "==2.0"), rec("F")],
            ("C", "1.0"): [rec("G", "<1")],
            ("D", "1.0"): RuntimeError("index down"),
            ("F", "1.0"): [rec("b", "==1.0")],
        },
        versions={"A": ["1.0", "2.0"], "C": ["1.0", "2.0", "3.0b1"]},
        dist={("E", "=>1"): "0.5"},
        default_versions=["1.0"], calls=calls)
    return client, FakePackageCache({("C", "2.0", ""): "/cache/C-2.0.whl"}, calls=calls), calls


def test_many_resolutions_at_once_match_lone_ones(dr, monkeypatch):
    spec = dr.PackageSpec
    shapes = [
        [spec("A", "1.0", ["socks"])], [spec("B", "1.0")], [spec("A", "1.0"), spec("B", "1.0")],
        [spec("B", "1.0"), spec("a", "1.0"), spec("A", "2.0")], [spec("C", "1.0")], [spec("D", "1.0")],
        [], [spec("F", "1.0"), spec("C", "2.0", from_dist=True)],
    ]
    requests = [shapes[i % len(shapes)] for i in range(48)]

    alone, together, most_waiting = resolve_alone_then_together(dr, monkeypatch, fixed_collaborators, requests)

    assert together[0] == alone[0]
    assert together[1] == alone[1]
    assert together[2] == alone[2]
    # Every resolution that queries the index was waiting at one moment.
    assert most_waiting == sum(1 for specs in requests if specs)


def test_generated_graphs_resolved_at_once_match_lone_ones(dr, monkeypatch):
    generated = []

    @settings(max_examples=100, deadline=None)
    @given(scenario=scenarios(), copies=st.integers(2, 5))
    def check(scenario, copies):
        generated.append(copies)
        roots = [dr.PackageSpec(name, version, list(extras) if extras is not None else None, from_dist)
                 for name, version, extras, from_dist in scenario["roots"]]
        # The caller's list in several orders and lengths, each resolved by its own call.
        requests = [roots[i % (len(roots) or 1):] + roots[:i % (len(roots) or 1)] for i in range(copies)]
        alone, together, _ = resolve_alone_then_together(
            dr, monkeypatch, lambda: collaborators(scenario), requests)
        assert together == alone

    check()
    print(f"\ninterleaved generated graphs: {len(generated)} graphs, {sum(generated)} concurrent resolutions")
    assert len(generated) >= 50
