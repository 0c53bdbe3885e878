"""The stand-in's index client over HTTP (Simple API, JSON form, with
core-metadata files) against a package index on 127.0.0.1 that the tests
serve themselves: examples/index as pages, plus faults to order.
"""

import asyncio
import hashlib
import importlib.metadata
import json
import re
import time
from pathlib import Path

import pytest

from frame_support import program_output, reports_of
from loopback_index import EXAMPLE_INDEX, ROOT, LoopbackIndex, json_page, serve_index
from support import oracle_missing
from tarnwel_master.business_layer.packages.package_index_client import PackageIndexClient
from tarnwel_master.business_layer.packages.simple_api_index import PackageIndexError

# Bounds a whole test's resolutions: a hang fails the test instead of stalling the run.
NO_HANG = 30
TIMEOUT = 0.5


def run(coroutine, loop_factory=None):
    async def bounded():
        return await asyncio.wait_for(coroutine, NO_HANG)

    return asyncio.run(bounded(), loop_factory=loop_factory)


def folder_settings():
    return {"package_index_dir": str(EXAMPLE_INDEX)}


def http_settings(index, **more):
    return {"package_index_url": index.url, "package_index_timeout": TIMEOUT, **more}


def comparable(result, *index_locations):
    """to_dict() of a result, with the index's own location taken out of error texts."""
    data = result.to_dict()
    errors = data["errors"]
    for location in index_locations:
        errors = [error.replace(location, "<index>") for error in errors]
    return {**data, "errors": errors}


async def resolve(dr, settings, specs):
    resolver = dr.DependencyResolver(settings)
    try:
        return await resolver.resolve(specs)
    finally:
        await resolver.client.close()


REQUESTS = {
    "demo": [("requests", "2.31.0", ["socks"]), ("fastapi", "0.109.0", []), ("botocore", "1.34.0", []),
             ("marshmallow", "3.20.2", [])],
    "extra-spelt-as-its-project-does": [("requests", "2.31.0", ["use_chardet_on_py3"])],
    "conflict-and-missing-version": [("python-dateutil", "2.8.2", []), ("six", "1.15.0", [])],
    "unknown-package": [("nowhere", "1.0", []), ("idna", "3.6", [])],
    "pydantic": [("pydantic", "2.6.4", [])],
    "starlette": [("starlette", "0.35.1", []), ("anyio", "4.3.0", [])],
}


def specs_of(dr, name):
    return [dr.PackageSpec(n, v, extras=list(e)) for n, v, e in REQUESTS[name]]


# --- the same answers as the folder index ---------------------------------


def test_every_release_of_the_example_index_reads_the_same_over_http():
    folder = PackageIndexClient(folder_settings())

    async def compare():
        async with LoopbackIndex() as index, PackageIndexClient(http_settings(index)) as http:
            compared = 0
            for project in sorted(path.name for path in EXAMPLE_INDEX.iterdir()):
                versions = await folder.get_versions(project)
                assert await http.get_versions(project) == versions, project
                for version in versions:
                    assert await http.get_dependencies(project, version) == await folder.get_dependencies(
                        project, version
                    ), (project, version)
                    compared += 1
            return compared

    assert run(compare()) == len(list(EXAMPLE_INDEX.glob("*/*.METADATA")))


def test_marker_text_arrives_as_the_metadata_file_writes_it():
    async def records():
        async with LoopbackIndex() as index, PackageIndexClient(http_settings(index)) as http:
            return await http.get_dependencies("requests", "2.31.0")

    markers = {record["name"]: record["markers"] for record in run(records())}
    assert markers["chardet"] == "extra == 'use_chardet_on_py3'"
    assert markers["PySocks"] == "extra == 'socks'"


@pytest.mark.parametrize("request_name", sorted(REQUESTS))
def test_resolution_over_http_equals_resolution_from_the_folder(dr, request_name):
    async def both():
        from_folder = await resolve(dr, folder_settings(), specs_of(dr, request_name))
        async with LoopbackIndex() as index:
            over_http = await resolve(dr, http_settings(index), specs_of(dr, request_name))
        return from_folder, over_http, index.url

    from_folder, over_http, url = run(both())

    assert comparable(over_http, url) == comparable(from_folder, str(EXAMPLE_INDEX))
    if request_name == "extra-spelt-as-its-project-does":
        assert "chardet" in [p.spec.name for p in over_http.packages]


@pytest.mark.parametrize("loop", ["asyncio", "uvloop"])
def test_concurrent_resolutions_on_one_loop_share_a_resolver(dr, loop):
    loop_factory = None
    if loop == "uvloop":
        loop_factory = pytest.importorskip("uvloop").new_event_loop
    names = sorted(REQUESTS) * 2

    async def resolve_all():
        expected = {name: await resolve(dr, folder_settings(), specs_of(dr, name)) for name in REQUESTS}
        async with LoopbackIndex() as index:
            resolver = dr.DependencyResolver(http_settings(index))
            async with resolver.client:
                results = await asyncio.gather(*(resolver.resolve(specs_of(dr, name)) for name in names))
        return expected, results, index

    expected, results, index = run(resolve_all(), loop_factory)

    for name, result in zip(names, results):
        assert comparable(result, index.url) == comparable(expected[name], str(EXAMPLE_INDEX)), name
    # Pages and metadata files are fetched once per client, not once per
    # resolution, also when resolutions ask for one at the same time (both
    # copies of each request start together).
    assert sorted(index.requests) == sorted(set(index.requests))


# Snapshots of real package metadata (name -> version -> requirement strings),
# shared with the project but not part of it.
SNAPSHOTS = ROOT.parent / "shared" / "data" / "index-snapshots"


@pytest.mark.parametrize(
    "snapshot, root, extras",
    [
        ("pypi-2020-02-13-dask.json", "dask", ["complete"]),
        ("pypi-2020-02-13-chalice.json", "chalice", []),
        ("pypi-2020-02-15-pandas.json", "pandas", []),
    ],
)
def test_a_snapshot_of_a_real_index_resolves_the_same_over_http(dr, tmp_path, snapshot, root, extras):
    source = SNAPSHOTS / snapshot
    if not source.is_file():
        oracle_missing(f"{source} is not here")
    from packaging.version import InvalidVersion, Version

    index_dir = tmp_path / "index"
    newest = {}
    for name, releases in json.loads(source.read_text()).items():
        folder = index_dir / re.sub(r"[-_.]+", "-", name).lower()
        folder.mkdir(parents=True, exist_ok=True)
        for version, release in releases.items():
            try:
                parsed = Version(version)
            except InvalidVersion:
                continue  # the served index names its files by version
            lines = [f"Name: {name}", f"Version: {version}"] + [f"Requires-Dist: {r}" for r in release["dependencies"]]
            (folder / f"{version}.METADATA").write_text("\n".join(lines) + "\n", encoding="utf-8")
            if not parsed.is_prerelease and (name not in newest or parsed > newest[name][0]):
                newest[name] = (parsed, version)
    specs = lambda: [dr.PackageSpec(root, newest[root][1], extras=list(extras))]  # noqa: E731

    async def both():
        from_folder = await resolve(dr, {"package_index_dir": str(index_dir)}, specs())
        async with LoopbackIndex(serve_index.simple_api_pages(index_dir)) as index:
            over_http = await resolve(dr, http_settings(index, package_index_timeout=30), specs())
        return from_folder, over_http, index.url

    from_folder, over_http, url = run(both())

    assert comparable(over_http, url) == comparable(from_folder, str(index_dir))
    assert len(from_folder.packages) > 3  # the walk went beyond the root


# --- an index that misbehaves ---------------------------------------------

PAGE = "/simple/requests/"
METADATA = "/files/requests/requests-2.31.0-py3-none-any.whl.metadata"
DEPENDENCY_PAGE = "/simple/urllib3/"  # asked for while choosing a version for requests' urllib3


@pytest.mark.parametrize(
    "path, fault, message",
    [
        (PAGE, "404", "package 'requests' not found in the package index {url}"),
        (PAGE, "500", "GET {base}/simple/requests/: HTTP 500 Error"),
        (PAGE, "garbage", "GET {base}/simple/requests/: the answer is not valid JSON ("),
        (PAGE, "not-a-page", "GET {base}/simple/requests/: not a project page of the Simple API: expected a JSON object"),
        (PAGE, "xml", "GET {base}/simple/requests/: the answer is application/xml, not a page of the Simple API"),
        # An HTML page is read, and this one lists no file of any version.
        (PAGE, "html", "version '2.31.0' of package 'requests' not found in the package index {url}"),
        (PAGE, "truncated", "GET {base}/simple/requests/: the answer was cut short ("),
        (PAGE, "silent", "GET {base}/simple/requests/: no answer within 0.5 seconds"),
        (METADATA, "404", f"GET {{base}}{METADATA}: the core metadata of requests-2.31.0-py3-none-any.whl is missing"),
        (METADATA, "500", f"GET {{base}}{METADATA}: HTTP 500 Error"),
        (METADATA, "garbage", f"GET {{base}}{METADATA}: the core metadata does not match its sha256 hash"),
        (METADATA, "truncated", f"GET {{base}}{METADATA}: the answer was cut short ("),
        (METADATA, "silent", f"GET {{base}}{METADATA}: no answer within 0.5 seconds"),
        (DEPENDENCY_PAGE, "500", "GET {base}/simple/urllib3/: HTTP 500 Error"),
        (DEPENDENCY_PAGE, "garbage", "GET {base}/simple/urllib3/: the answer is not valid JSON ("),
        (DEPENDENCY_PAGE, "silent", "GET {base}/simple/urllib3/: no answer within 0.5 seconds"),
    ],
)
def test_index_failure_becomes_the_error_entry_of_the_package_being_fetched(dr, path, fault, message):
    if path == DEPENDENCY_PAGE and PackageIndexClient(None).check_specifier_in_dist("urllib3", "", None):
        pytest.skip("urllib3 is installed here, so its index page is never asked for")

    async def resolve_with_fault():
        async with LoopbackIndex() as index:
            index.faults[path] = fault
            started = time.monotonic()
            result = await resolve(dr, http_settings(index), [dr.PackageSpec("requests", "2.31.0")])
            return result, time.monotonic() - started, index

    result, elapsed, index = run(resolve_with_fault())

    assert result.success is False
    assert [p.spec.name for p in result.packages] == ["requests"]  # none of its dependencies is walked
    assert len(result.errors) == 1
    prefix = "Failed to fetch dependencies for requests==2.31.0: "
    assert result.errors[0].startswith(prefix + message.format(base=index.base, url=index.url)), result.errors[0]
    assert path in index.requests
    assert elapsed < (5 * TIMEOUT if fault == "silent" else NO_HANG)


def test_index_that_refuses_connections_becomes_an_error_entry(dr):
    async def closed_port():
        async with LoopbackIndex() as index:
            pass  # closed again: nothing listens on its port any more
        return await resolve(dr, http_settings(index), [dr.PackageSpec("six", "1.16.0")]), index

    result, index = run(closed_port())

    assert result.success is False
    assert result.errors[0].startswith(f"Failed to fetch dependencies for six==1.16.0: GET {index.url}six/: ")
    assert "Cannot connect" in result.errors[0]


def test_client_errors_are_ordinary_exceptions():
    # The resolver records Exception subclasses and lets everything else
    # (cancellation) through; every failure of the client must be one.
    assert issubclass(PackageIndexError, Exception)
    assert not issubclass(PackageIndexError, (TimeoutError, asyncio.CancelledError))


# --- core-metadata files as indexes announce them --------------------------


def metadata(version, requirement):
    return f"Metadata-Version: 2.1\nName: demo\nVersion: {version}\nRequires-Dist: {requirement}\n".encode()


def sha256(body):
    return hashlib.sha256(body).hexdigest()


def demo_pages():
    """Project "demo": one release per way of announcing (or not) a core-metadata file."""
    bodies = {
        "demo-1.0-py3-none-any.whl": metadata("1.0", "one"),
        "demo-2.0-py3-none-any.whl": metadata("2.0", "two"),
        "demo-3.0.tar.gz": metadata("3.0", "three-from-sdist"),
        "demo-3.0-py3-none-any.whl": metadata("3.0", "three-from-wheel"),
        "demo-4.0-py3-none-any.whl": metadata("4.0", "four"),
        "demo-6.0-py3-none-any.whl": metadata("6.0", "six-from-wheel"),
        "demo-6.0.tar.gz": metadata("6.0", "six-from-sdist"),
    }
    files = [
        # the older key alone, with its hash
        {"filename": "demo-1.0-py3-none-any.whl", "url": "w/demo-1.0-py3-none-any.whl", "hashes": {},
         "data-dist-info-metadata": {"sha256": sha256(bodies["demo-1.0-py3-none-any.whl"])}},
        # the current key as a plain true
        {"filename": "demo-2.0-py3-none-any.whl", "url": "w/demo-2.0-py3-none-any.whl", "hashes": {},
         "core-metadata": True},
        # metadata only for the source archive
        {"filename": "demo-3.0.tar.gz", "url": "w/demo-3.0.tar.gz", "hashes": {}, "core-metadata": True},
        {"filename": "demo-3.0-py3-none-any.whl", "url": "w/demo-3.0-py3-none-any.whl", "hashes": {}},
        # yanked: not offered, but a pin still reads it
        {"filename": "demo-4.0-py3-none-any.whl", "url": "w/demo-4.0-py3-none-any.whl", "hashes": {},
         "core-metadata": True, "yanked": "broken build"},
        # no core metadata at all (and the wheel is not served)
        {"filename": "demo-5.0-py3-none-any.whl", "url": "w/demo-5.0-py3-none-any.whl", "hashes": {}},
        # both offer metadata: the wheel's is read
        {"filename": "demo-6.0.tar.gz", "url": "w/demo-6.0.tar.gz", "hashes": {}, "core-metadata": True},
        {"filename": "demo-6.0-py3-none-any.whl", "url": "https://elsewhere.invalid/x.whl", "hashes": {},
         "core-metadata": True},
        # neither a wheel nor a source archive
        {"filename": "demo-7.0.win32.exe", "url": "w/demo-7.0.win32.exe", "hashes": {}, "core-metadata": True},
    ]
    pages = {"/simple/demo/": json_page({"meta": {"api-version": "1.0"}, "name": "demo", "files": files})}
    for filename, body in bodies.items():
        pages[f"/simple/demo/w/{filename}.metadata"] = ("text/plain", body)
    # The 6.0 wheel lives on another host: point it back here.
    files[7]["url"] = "w/demo-6.0-py3-none-any.whl"
    pages["/simple/demo/"] = json_page({"meta": {"api-version": "1.0"}, "name": "demo", "files": files})
    return pages


def ask(pages, *queries):
    """Answers of an HTTP client to (method, args...) queries; exceptions are returned."""

    async def answers():
        async with LoopbackIndex(pages) as index, PackageIndexClient(http_settings(index)) as client:
            out = []
            for method, *args in queries:
                try:
                    out.append(await getattr(client, method)(*args))
                except Exception as error:  # noqa: BLE001 - the answer under test
                    out.append(error)
            return out

    return run(answers())


def test_versions_come_from_file_names_newest_first_without_yanked_ones():
    (versions,) = ask(demo_pages(), ("get_versions", "demo"))

    assert versions == ["6.0", "5.0", "3.0", "2.0", "1.0"]


@pytest.mark.parametrize(
    "version, dependency",
    [
        ("1.0", "one"),  # "data-dist-info-metadata" with a hash
        ("2.0", "two"),  # "core-metadata": true
        ("3.0", "three-from-sdist"),  # only the source archive offers metadata
        ("4.0", "four"),  # yanked, still readable when asked for by version
        ("6.0", "six-from-wheel"),  # a wheel is preferred
        ("6", "six-from-wheel"),  # versions compare as versions
    ],
)
def test_dependencies_come_from_the_announced_core_metadata_file(version, dependency):
    (records,) = ask(demo_pages(), ("get_dependencies", "Demo", version))

    assert [record["name"] for record in records] == [dependency]


@pytest.mark.parametrize(
    "query, error, message",
    [
        (("get_dependencies", "demo", "7.0"), LookupError, "version '7.0' of package 'demo' not found"),
        (("get_dependencies", "demo", "not a version"), LookupError, "version 'not a version' of package"),
        (("get_versions", "nowhere"), LookupError, "package 'nowhere' not found"),
        (("get_versions", "../simple"), LookupError, "package '../simple' not found"),
    ],
)
def test_what_the_index_does_not_have_is_a_lookup_error(query, error, message):
    (answer,) = ask(demo_pages(), query)

    assert isinstance(answer, error) and message in str(answer), answer


def test_the_versions_key_lists_versions_as_the_index_spells_them():
    pages = demo_pages()
    page = json.loads(pages["/simple/demo/"][1])
    page["meta"]["api-version"] = "1.1"
    page["versions"] = ["1.0.0", "2.0", "4.0", "5.0", "8.0"]  # 8.0 has no file, 4.0 only a yanked one
    pages["/simple/demo/"] = json_page(page)

    versions, records = ask(pages, ("get_versions", "demo"), ("get_dependencies", "demo", "1.0.0"))

    assert versions == ["5.0", "2.0", "1.0.0"]
    assert [record["name"] for record in records] == ["one"]


@pytest.mark.parametrize(
    "change, message",
    [
        ({"meta": {"api-version": "2.0"}}, "unsupported Simple API version '2.0'"),
        ({"meta": None}, "unsupported Simple API version None"),
        ({"files": {"a": 1}}, "a project page needs a 'name' string and a 'files' list"),
        ({"files": [{"filename": 3, "url": "x"}]}, "a file needs a 'filename' and a 'url' string"),
        ({"files": [{"filename": "demo-1.0.tar.gz", "url": "x", "core-metadata": "yes"}]}, "neither a boolean"),
        ({"versions": "1.0"}, "'versions' is not a list of strings"),
    ],
)
def test_a_page_of_the_wrong_shape_is_an_index_error(change, message):
    page = {"meta": {"api-version": "1.1"}, "name": "demo", "files": [], **change}

    (answer,) = ask({"/simple/demo/": json_page(page)}, ("get_versions", "demo"))

    assert isinstance(answer, PackageIndexError) and message in str(answer), answer


# --- settings and connections ----------------------------------------------


def test_the_url_setting_wins_and_is_read_at_each_query():
    settings = {"package_index_dir": "/nonexistent"}

    async def queries():
        async with LoopbackIndex() as index:
            client = PackageIndexClient(settings)
            with pytest.raises(LookupError, match="/nonexistent is not a directory"):
                await client.get_versions("six")
            settings["package_index_url"] = index.url
            over_http = await client.get_versions("six")
            settings["package_index_url"] = ""
            with pytest.raises(LookupError, match="/nonexistent is not a directory"):
                await client.get_versions("six")
            await client.close()
            return over_http, index.requests

    versions, requests = run(queries())

    assert versions == ["1.16.0"]
    assert requests == ["/simple/six/"]


def test_sessions_close_with_their_event_loop_without_warnings():
    # A host that never calls close() and runs each resolution with its own
    # asyncio.run: no unclosed sessions or connections may be reported.
    done = program_output("resolved_in_two_event_loops", options=("-X", "dev"),
                          environment={"PYTHONWARNINGS": "error"}, timeout=120,
                          examples=str(ROOT / "examples"), index=str(EXAMPLE_INDEX))

    assert reports_of(done) == [[True, 5, []], [True, 5, []], "resolved twice"]
    assert len(done.stdout.splitlines()) == 3  # nothing else on standard output
    assert "Unclosed" not in done.stderr and "unclosed" not in done.stderr, done.stderr
