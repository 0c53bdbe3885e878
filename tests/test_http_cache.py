"""The index client's cache folder: project pages revalidated, metadata kept
for good, so a second resolution of the same roots downloads (almost)
nothing."""

import asyncio
import json

import pytest

from loopback_index import EXAMPLE_INDEX, LoopbackIndex, json_page, serve_index
from tarnwel_master.business_layer.packages.http_cache import freshness_seconds

DEMO = [("requests", "2.31.0", ["socks"]), ("fastapi", "0.109.0", []), ("botocore", "1.34.0", [])]


def resolve_twice(dr, cache_dir, pages, cache_control="max-age=0", between=None):
    """Two resolutions by two clients sharing ``cache_dir``: (results, each run's (path, status) answers)."""

    async def run():
        async with LoopbackIndex(pages, cache_control=cache_control) as index:
            runs = []
            for number in range(2):
                if number == 1 and between is not None:
                    between(index)
                before = len(index.answers)
                settings = {"package_index_url": index.url, "package_index_cache_dir": str(cache_dir)}
                resolver = dr.DependencyResolver(settings)
                async with resolver.client:
                    result = await resolver.resolve([dr.PackageSpec(n, v, extras=list(e)) for n, v, e in DEMO])
                runs.append((result.to_dict(), index.answers[before:]))
            return runs

    return asyncio.run(asyncio.wait_for(run(), 60))


@pytest.mark.parametrize("core_metadata", [True, False], ids=["announced-metadata", "wheel-ranges"])
def test_a_second_resolution_revalidates_pages_and_downloads_no_metadata(dr, tmp_path, core_metadata):
    pages = serve_index.simple_api_pages(EXAMPLE_INDEX, core_metadata=core_metadata)

    (first, first_answers), (second, second_answers) = resolve_twice(dr, tmp_path / "cache", pages)

    assert second == first
    assert {status for _, status in first_answers} == ({200} if core_metadata else {200, 206})
    # Every page of the first run is asked again, and each answer is "not modified".
    first_pages = sorted(path for path, _ in first_answers if path.startswith("/simple/"))
    assert sorted(path for path, _ in second_answers) == first_pages
    assert {status for _, status in second_answers} == {304}


def test_fresh_pages_are_not_asked_for_again(dr, tmp_path):
    pages = serve_index.simple_api_pages(EXAMPLE_INDEX)

    (first, first_answers), (second, second_answers) = resolve_twice(dr, tmp_path / "cache", pages, "max-age=600")

    assert second == first and len(first_answers) > 10
    assert second_answers == []


def test_a_changed_page_is_read_again(dr, tmp_path):
    pages = serve_index.simple_api_pages(EXAMPLE_INDEX)
    newer = json.loads(pages["/simple/certifi/"][1])
    newer["files"] = [entry for entry in newer["files"] if "2024" not in entry["filename"]]
    newer["versions"] = [version for version in newer["versions"] if not version.startswith("2024")]

    def publish(index):
        index.pages["/simple/certifi/"] = json_page(newer)

    (first, _), (second, second_answers) = resolve_twice(dr, tmp_path / "cache", pages, between=publish)

    versions = lambda result: {p["spec"]["name"]: p["spec"]["version"] for p in result["packages"]}  # noqa: E731
    assert versions(first)["certifi"] == "2024.2.2"
    assert versions(second)["certifi"] == "2023.7.22"
    assert ("/simple/certifi/", 200) in second_answers


def test_an_unreadable_cache_entry_counts_as_missing(dr, tmp_path):
    pages = serve_index.simple_api_pages(EXAMPLE_INDEX)

    def spoil(_index):
        for entry in (tmp_path / "cache").rglob("*.json"):
            entry.write_text("{not json")

    (first, first_answers), (second, second_answers) = resolve_twice(dr, tmp_path / "cache", pages, between=spoil)

    assert second == first
    assert sorted(second_answers) == sorted(first_answers)  # everything fetched again, as on the first run


@pytest.mark.parametrize(
    "cache_control, seconds",
    [("max-age=600", 600), ("public, max-age=30", 30), ("max-age=600, no-cache", 0), ("no-store", 0), ("", 0)],
)
def test_freshness_comes_from_cache_control(cache_control, seconds):
    assert freshness_seconds(cache_control) == seconds
