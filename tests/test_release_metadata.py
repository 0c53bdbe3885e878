"""Where the index client over HTTP gets a release's requirements when the
index announces no core-metadata file: the wheel by range requests or
whole, a source archive's PKG-INFO; which file of a release it reads;
hashes; requires-python."""

import asyncio

import pytest

from index_files import metadata_text, project, sdist, wheel
from loopback_index import LoopbackIndex
from tarnwel_master.business_layer.packages.http_fetcher import PackageIndexError
from tarnwel_master.business_layer.packages.package_index_client import PackageIndexClient

REQUIRES = ["six>=1.5", "idna; extra == 'net'"]


def ask(pages, *queries, ranges=True):
    """(answers, index) of an HTTP client without fetch-ahead; exceptions are answers too."""

    async def answers():
        async with LoopbackIndex(pages, ranges=ranges) as index:
            settings = {"package_index_url": index.url, "package_index_timeout": 5, "package_index_fetch_ahead": False}
            async with PackageIndexClient(settings) as client:
                out = []
                for method, *args in queries:
                    try:
                        out.append(await getattr(client, method)(*args))
                    except Exception as error:  # noqa: BLE001 - the answer under test
                        out.append(error)
                return out, index

    return asyncio.run(asyncio.wait_for(answers(), 30))


def names(records):
    return [(record["name"], record["version_spec"], record["markers"]) for record in records]


EXPECTED = [("six", ">=1.5", ""), ("idna", "", "extra == 'net'")]
WHEEL = "demo-1.0-py3-none-any.whl"


# --- a wheel without announced metadata -------------------------------------


@pytest.mark.parametrize(
    "padding, ranges, statuses",
    [
        # The directory and METADATA lie in the last bytes: one range request.
        (0, True, [206]),
        # METADATA sits far before the end: the tail, then the member.
        (200_000, True, [206, 206]),
        # A server that ignores ranges sends the file once, whole.
        (200_000, False, [200]),
    ],
    ids=["small-wheel", "big-wheel", "no-ranges"],
)
def test_a_wheels_metadata_is_read_by_ranges_or_whole(padding, ranges, statuses):
    body = wheel("demo", "1.0", REQUIRES, padding=padding)
    (records,), index = ask(project("demo", {WHEEL: (body, {})}), ("get_dependencies", "demo", "1.0"), ranges=ranges)

    assert names(records) == EXPECTED
    wheel_answers = [status for path, status in index.answers if path == f"/files/{WHEEL}"]
    assert wheel_answers == statuses


def test_range_reads_take_a_small_part_of_a_big_wheel():
    body = wheel("demo", "1.0", REQUIRES, padding=500_000)

    async def read():
        async with LoopbackIndex(project("demo", {WHEEL: (body, {})})) as index:
            settings = {"package_index_url": index.url, "package_index_fetch_ahead": False}
            async with PackageIndexClient(settings) as client:
                records = await client.get_dependencies("demo", "1.0")
                return records, client.stats.bytes_read

    records, bytes_read = asyncio.run(read())

    assert names(records) == EXPECTED
    assert bytes_read < 40_000 < len(body)


@pytest.mark.parametrize("ranges", [True, False], ids=["ranges", "no-ranges"])
def test_a_stored_metadata_member_reads_like_a_deflated_one(ranges):
    import zipfile

    body = wheel("demo", "1.0", REQUIRES, compression=zipfile.ZIP_STORED)
    (records,), _ = ask(project("demo", {WHEEL: (body, {})}), ("get_dependencies", "demo", "1.0"), ranges=ranges)

    assert names(records) == EXPECTED


@pytest.mark.parametrize(
    "files, message",
    [
        # Downloaded whole: the file's hash is checked.
        ({WHEEL: (wheel("demo", "1.0", REQUIRES), {"hashes": {"sha256": "0" * 64}})}, "the file does not match its sha256 hash"),
        ({"demo-1.0.tar.gz": (sdist("demo", "1.0", metadata_text("demo", "1.0", REQUIRES, "2.2")),
                              {"hashes": {"sha256": "0" * 64}})}, "the file does not match its sha256 hash"),
        # An announced metadata file with a wrong hash.
        ({WHEEL: (wheel("demo", "1.0", REQUIRES), {"core-metadata": {"sha256": "0" * 64}})},
         "the core metadata does not match its sha256 hash"),
        # Not a zip archive at all.
        ({WHEEL: (b"not a zip archive" * 100, {})}, "demo-1.0-py3-none-any.whl is not a readable wheel"),
        # The file is gone.
        ({WHEEL: (None, {})}, "the file demo-1.0-py3-none-any.whl is missing (HTTP 404)"),
    ],
    ids=["wheel-hash", "sdist-hash", "metadata-hash", "not-a-zip", "missing"],
)
def test_a_file_that_is_not_what_the_index_says_is_an_index_error(files, message):
    pages = project("demo", {name: (body or b"", extra) for name, (body, extra) in files.items()})
    for name, (body, _) in files.items():
        if body is None:
            del pages[f"/files/{name}"]
    if "core-metadata" in next(iter(files.values()))[1]:
        pages[f"/files/{WHEEL}.metadata"] = ("text/plain", metadata_text("demo", "1.0", REQUIRES).encode())

    (answer,), _ = ask(pages, ("get_dependencies", "demo", "1.0"), ranges=False)

    assert isinstance(answer, PackageIndexError) and message in str(answer), answer


# --- source archives --------------------------------------------------------


@pytest.mark.parametrize(
    "metadata_version, more, problem",
    [
        ("2.2", [], None),
        ("2.3", ["Dynamic: Description"], None),  # other fields may be dynamic
        ("2.1", [], "Metadata-Version 2.1) predates static metadata"),
        ("2.2", ["Dynamic: Requires-Dist"], "declares Requires-Dist dynamic"),
        ("2.4", ["Dynamic: requires-dist"], "declares Requires-Dist dynamic"),
    ],
)
def test_a_source_archive_gives_its_requirements_only_when_they_are_static(metadata_version, more, problem):
    pkg_info = metadata_text("demo", "1.0", REQUIRES, metadata_version, more)
    pages = project("demo", {"demo-1.0.tar.gz": (sdist("demo", "1.0", pkg_info), {})})

    (answer,), _ = ask(pages, ("get_dependencies", "demo", "1.0"))

    if problem is None:
        assert names(answer) == EXPECTED
    else:
        assert isinstance(answer, LookupError), answer
        assert str(answer).startswith("cannot read the requirements of demo 1.0: it has only a source archive")
        assert problem in str(answer) and "never run" in str(answer)


# --- which file of a release ------------------------------------------------


@pytest.mark.parametrize(
    "files, chosen",
    [
        # A wheel for this interpreter over one for another platform, whatever the order.
        (["demo-1.0-cp27-cp27m-win32.whl", "demo-1.0-py3-none-any.whl"], "demo-1.0-py3-none-any.whl"),
        (["demo-1.0-py3-none-any.whl", "demo-1.0-cp27-cp27m-win32.whl"], "demo-1.0-py3-none-any.whl"),
        # Any wheel over a source archive.
        (["demo-1.0.tar.gz", "demo-1.0-cp27-cp27m-win32.whl"], "demo-1.0-cp27-cp27m-win32.whl"),
        # A file that is not yanked first.
        (["demo-1.0-py3-none-any.whl!yanked", "demo-1.0.tar.gz"], "demo-1.0.tar.gz"),
    ],
)
def test_the_metadata_comes_from_the_best_file_of_the_release(files, chosen):
    served = {}
    for spelled in files:
        filename, _, flag = spelled.partition("!")
        requires = [f"from-{filename.replace('.', '-')}"]
        if filename.endswith(".whl"):
            body = wheel("demo", "1.0", requires)
        else:
            body = sdist("demo", "1.0", metadata_text("demo", "1.0", requires, "2.2"))
        served[filename] = (body, {"yanked": True} if flag else {})

    (records,), _ = ask(project("demo", served), ("get_dependencies", "demo", "1.0"))

    assert [record["name"] for record in records] == [f"from-{chosen.replace('.', '-')}"]


# --- requires-python --------------------------------------------------------


def test_releases_whose_every_file_excludes_this_interpreter_are_not_offered():
    def entry(version, requires_python, suffix="-py3-none-any.whl"):
        filename = f"demo-{version}{suffix}"
        extra = {} if requires_python is None else {"requires-python": requires_python}
        return filename, (wheel("demo", version, [f"dep-{version}"]), extra)

    files = dict([
        entry("5.0", ">=4"),  # a future interpreter only
        entry("4.0", "<3"),
        entry("3.0", "<3", "-py2-none-any.whl"),  # one file excludes us ...
        entry("3.0", ">=3.8"),  # ... another does not
        entry("2.0", ">=3.8, <4"),
        entry("1.5", "not a specifier"),  # unreadable: excludes nothing
        entry("1.0", None),
    ])

    versions, pinned = ask(project("demo", files), ("get_versions", "demo"), ("get_dependencies", "demo", "5.0"))[0]

    assert versions == ["3.0", "2.0", "1.5", "1.0"]
    # A release left out of the list is still readable when asked for by version.
    assert [record["name"] for record in pinned] == ["dep-5.0"]


def test_the_resolver_skips_releases_for_other_interpreters(dr):
    pages = {
        **project("app", {"app-1.0-py3-none-any.whl": (wheel("app", "1.0", ["lib>=1"]), {})}),
        **project("lib", {
            "lib-3.0-py3-none-any.whl": (wheel("lib", "3.0"), {"requires-python": ">=4"}),
            "lib-2.0-py3-none-any.whl": (wheel("lib", "2.0"), {"requires-python": ">=3.8"}),
        }),
    }

    async def resolve():
        async with LoopbackIndex(pages) as index:
            resolver = dr.DependencyResolver({"package_index_url": index.url})
            async with resolver.client:
                return await resolver.resolve([dr.PackageSpec("app", "1.0")])

    result = asyncio.run(resolve())

    assert [(p.spec.name, p.spec.version) for p in result.packages] == [("app", "1.0"), ("lib", "2.0")]


# --- the HTML form of project pages -----------------------------------------


def html_form(page):
    """The HTML form of a JSON project page, as an index renders it."""
    import html

    anchors = []
    for entry in page["files"]:
        attributes = ""
        if "requires-python" in entry:
            attributes += f' data-requires-python="{html.escape(entry["requires-python"])}"'
        if entry.get("yanked"):
            attributes += f' data-yanked="{html.escape(str(entry["yanked"]))}"'
        metadata = entry.get("core-metadata")
        if metadata:
            value = "true" if metadata is True else "".join(f"{k}={v}" for k, v in metadata.items())
            attributes += f' data-dist-info-metadata="{value}" data-core-metadata="{value}"'
        fragment = "".join(f"#{k}={v}" for k, v in entry["hashes"].items())
        anchors.append(f'<a href="{entry["url"]}{fragment}"{attributes}>{entry["filename"]}</a><br/>')
    return ("text/html", ("<!DOCTYPE html><html><body>" + "\n".join(anchors) + "</body></html>").encode())


def as_html(pages):
    import json

    return {path: html_form(json.loads(body)) if path.startswith("/simple/") and path != "/simple/" else (kind, body)
            for path, (kind, body) in pages.items()}


@pytest.mark.parametrize("core_metadata", [True, False], ids=["announced-metadata", "wheel-ranges"])
def test_an_html_index_answers_as_its_json_form_does(core_metadata):
    from loopback_index import EXAMPLE_INDEX, serve_index

    pages = serve_index.simple_api_pages(EXAMPLE_INDEX, core_metadata=core_metadata)
    queries = []
    for project_dir in sorted(EXAMPLE_INDEX.iterdir()):
        queries.append(("get_versions", project_dir.name))
        queries += [("get_dependencies", project_dir.name, path.name.removesuffix(".METADATA"))
                    for path in sorted(project_dir.glob("*.METADATA"))]

    from_json, _ = ask(pages, *queries)
    from_html, index = ask(as_html(pages), *queries)

    assert from_html == from_json
    assert not any(isinstance(answer, Exception) for answer in from_json)
    assert any(path.endswith(".metadata") for path in index.requests) == core_metadata


def test_html_attributes_carry_requires_python_yanked_and_hashes():
    files = {
        "demo-3.0-py3-none-any.whl": (wheel("demo", "3.0", ["three"]), {"requires-python": ">=3.8,<4"}),
        "demo-2.0-py3-none-any.whl": (wheel("demo", "2.0", ["two"]), {"requires-python": ">=4"}),
        "demo-1.5-py3-none-any.whl": (wheel("demo", "1.5", ["one-five"]), {"yanked": "broken"}),
        "demo-1.0-py3-none-any.whl": (wheel("demo", "1.0", ["one"]), {"hashes": {"sha256": "0" * 64}}),
    }
    pages = as_html(project("demo", files))

    (versions, three, one), _ = ask(
        pages, ("get_versions", "demo"), ("get_dependencies", "demo", "3.0"), ("get_dependencies", "demo", "1.0"),
        ranges=False,
    )

    assert versions == ["3.0", "1.0"]
    assert [record["name"] for record in three] == ["three"]
    assert isinstance(one, PackageIndexError) and "does not match its sha256 hash" in str(one)
