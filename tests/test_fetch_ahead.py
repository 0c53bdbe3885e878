"""Fetching ahead: the index client starts on what the resolver will probably
ask next, and the resolver still receives exactly the same answers, in the
same order, as without it."""

import asyncio

import pytest

from loopback_index import EXAMPLE_INDEX, LoopbackIndex, serve_index
from tarnwel_master.business_layer.packages.fetch_ahead import likely_version

DEMO = [("requests", "2.31.0", ["socks"]), ("fastapi", "0.109.0", []), ("botocore", "1.34.0", []),
        ("marshmallow", "3.20.2", []), ("python-dateutil", "2.8.2", [])]


class RecordingClient:
    """Passes every call to ``client`` and notes it, with its answer or exception, in ``log``."""

    def __init__(self, client, log):
        self.client, self.log = client, log

    async def get_dependencies(self, name, version):
        return await self._note("get_dependencies", (name, version))

    async def get_versions(self, name):
        return await self._note("get_versions", (name,))

    def check_specifier_in_dist(self, name, version_spec, extras):
        answer = self.client.check_specifier_in_dist(name, version_spec, extras)
        self.log.append(("call", "check_specifier_in_dist", (name, version_spec, extras), answer))
        return answer

    async def _note(self, method, args):
        self.log.append(("start", method, args))
        try:
            answer = await getattr(self.client, method)(*args)
        except Exception as error:
            self.log.append(("call", method, args, f"{type(error).__name__}: {error}"))
            raise
        self.log.append(("call", method, args, answer))
        return answer


def resolve_recorded(dr, pages, specs, fetch_ahead, faults=None):
    """(result as a dict, the client calls with their answers, the server log interleaved with the calls)."""

    async def run():
        async with LoopbackIndex(pages, delay=0.01) as index:
            index.faults.update(faults or {})
            log = []
            index.requests = _Tee(index.requests, log)
            settings = {"package_index_url": index.url, "package_index_timeout": 5,
                        "package_index_fetch_ahead": fetch_ahead}
            resolver = dr.DependencyResolver(settings)
            client = resolver.client
            for name, _, extras in specs:
                client.expect_extras(name, extras)  # a hint: fetch-ahead follows these extras' records too
            resolver.client = RecordingClient(client, log)
            try:
                result = await resolver.resolve([dr.PackageSpec(n, v, extras=list(e)) for n, v, e in specs])
            finally:
                await client.close()
            text = result.to_dict()
            text["errors"] = [error.replace(index.url, "<index>").replace(index.base, "<base>") for error in text["errors"]]
            calls = [(method, args, _comparable(answer, index)) for kind, method, args, answer in
                     (entry for entry in log if entry[0] == "call")]
            return text, calls, log

    return asyncio.run(asyncio.wait_for(run(), 60))


class _Tee(list):
    """The server's request list, also noting each request in a shared log."""

    def __init__(self, requests, log):
        super().__init__(requests)
        self._log = log

    def append(self, path):
        super().append(path)
        self._log.append(("server", path))


def _comparable(answer, index):
    return answer.replace(index.url, "<index>").replace(index.base, "<base>") if isinstance(answer, str) else answer


@pytest.mark.parametrize("core_metadata", [True, False], ids=["announced-metadata", "wheel-ranges"])
@pytest.mark.parametrize(
    "faults",
    [
        {},
        # A page that fails, one that never answers in time is left out (it
        # would only wait for the timeout), and a missing page.
        {"/simple/urllib3/": "500", "/simple/six/": "404", "/simple/pydantic-core/": "garbage"},
    ],
    ids=["clean", "faults"],
)
def test_fetch_ahead_changes_no_answer_and_no_call(dr, core_metadata, faults):
    pages = serve_index.simple_api_pages(EXAMPLE_INDEX, core_metadata=core_metadata)

    plain = resolve_recorded(dr, pages, DEMO, fetch_ahead=False, faults=faults)
    ahead = resolve_recorded(dr, pages, DEMO, fetch_ahead=True, faults=faults)

    assert ahead[0] == plain[0]  # the result
    assert ahead[1] == plain[1]  # every call, its arguments and its answer, in order
    assert len(plain[1]) > 40


def test_pages_are_requested_before_the_resolver_asks_for_them(dr):
    pages = serve_index.simple_api_pages(EXAMPLE_INDEX)

    def asked_early(log):
        """Project pages the server was asked for before the resolver called get_versions for them."""
        called, early = set(), set()
        for entry in log:
            if entry[0] == "start" and entry[1] == "get_versions":
                called.add(entry[2][0].lower())
            elif entry[0] == "server" and entry[1].startswith("/simple/"):
                name = entry[1].split("/")[2]
                if name not in called:
                    early.add(name)
        return early

    roots = {"requests", "fastapi", "botocore", "marshmallow", "python-dateutil"}
    without = asked_early(resolve_recorded(dr, pages, DEMO, fetch_ahead=False)[2])
    ahead = asked_early(resolve_recorded(dr, pages, DEMO, fetch_ahead=True)[2])

    # Only the pinned roots' pages are asked for without a get_versions first.
    assert without and without <= roots
    assert len(ahead - roots) >= 5, ahead


def test_closing_the_client_cancels_what_is_fetched_ahead(dr):
    pages = serve_index.simple_api_pages(EXAMPLE_INDEX)

    async def run():
        async with LoopbackIndex(pages, delay=0.05) as index:
            for path in pages:
                if path.startswith("/simple/") and path != "/simple/requests/":
                    index.faults[path] = "silent"  # everything fetched ahead hangs
            resolver = dr.DependencyResolver({"package_index_url": index.url, "package_index_timeout": 30})
            records = await resolver.client.get_dependencies("requests", "2.31.0")
            await asyncio.sleep(0.1)
            pending_before = len(client_tasks())
            await resolver.client.close()
            return records, pending_before, client_tasks()

    records, pending_before, left = asyncio.run(asyncio.wait_for(run(), 20))

    assert len(records) > 3
    assert pending_before >= 3  # fetching ahead was under way ...
    assert left == set()  # ... and nothing of it outlives the client


def client_tasks():
    """The running loop's tasks other than this test's own and the loopback server's."""
    return {
        task for task in asyncio.all_tasks() - {asyncio.current_task()}
        if not task.get_coro().__qualname__.startswith("LoopbackIndex.")
    }


@pytest.mark.parametrize(
    "versions, version_spec, expected",
    [
        (["3.0rc1", "2.0", "1.0"], "", "2.0"),
        (["1.0", "2.0", "2.0.dev1"], ">=1", "2.0"),
        (["2.0", "1.5", "1.0"], "<2", "1.5"),
        (["1.0", "1.0.0"], ">=1", "1.0"),  # equal versions: the first listed
        (["2.0b1"], "", None),
        (["not-a-version", "1.0"], "", "1.0"),
        (["1.0"], "=>1", None),  # a specifier that does not parse: no guess
    ],
)
def test_the_guess_is_the_newest_stable_version_the_specifier_admits(versions, version_spec, expected):
    assert likely_version(versions, version_spec) == expected
