"""The host's stand-in index client and package cache, against small indexes built in tmp_path."""

import asyncio
import importlib.metadata
from pathlib import Path

import pytest

from tarnwel_master.business_layer.packages.package_cache import PackageCache
from tarnwel_master.business_layer.packages.package_index_client import PackageIndexClient
from tarnwel_master.settings_manager import SettingsManager


def write_release(index_dir, folder, version, lines):
    package_dir = index_dir / folder
    package_dir.mkdir(parents=True, exist_ok=True)
    (package_dir / f"{version}.METADATA").write_text("\n".join(lines) + "\n", encoding="utf-8")


@pytest.fixture
def index_dir(tmp_path):
    index = tmp_path / "index"
    index.mkdir()
    return index


@pytest.fixture
def client(index_dir):
    return PackageIndexClient(SettingsManager({"package_index_dir": str(index_dir)}))


# --- get_versions ---------------------------------------------------------


def test_versions_newest_first_with_unparseable_last(index_dir, client):
    for version in ["1.0", "10.0", "2.0", "2.0rc1", "not-a-version", "0.9.post1", "abc"]:
        write_release(index_dir, "demo", version, ["Name: demo", f"Version: {version}"])
    (index_dir / "demo" / "notes.txt").write_text("not a release")

    versions = asyncio.run(client.get_versions("demo"))

    assert type(versions) is list
    assert versions == ["10.0", "2.0", "2.0rc1", "1.0", "0.9.post1", "abc", "not-a-version"]


def test_versions_equal_releases_keep_a_stable_order(index_dir, client):
    for version in ["1.0.0", "1.0", "0.5"]:
        write_release(index_dir, "demo", version, [])

    assert asyncio.run(client.get_versions("demo")) == ["1.0", "1.0.0", "0.5"]


@pytest.mark.parametrize("asked_name", ["My_Pkg", "my.pkg", "MY--PKG", "my-pkg"])
def test_names_are_looked_up_normalised(index_dir, client, asked_name):
    write_release(index_dir, "my-pkg", "1.0", ["Name: My_Pkg", "Version: 1.0", "Requires-Dist: six"])

    assert asyncio.run(client.get_versions(asked_name)) == ["1.0"]
    assert asyncio.run(client.get_dependencies(asked_name, "1.0"))[0]["name"] == "six"


def test_package_without_releases_lists_no_versions(index_dir, client):
    (index_dir / "empty").mkdir()

    assert asyncio.run(client.get_versions("empty")) == []


# --- get_dependencies -----------------------------------------------------


@pytest.mark.parametrize(
    "requires_dist, expected",
    [
        ("six", {"name": "six", "version_spec": "", "extras": [], "markers": ""}),
        (
            "pydantic-core==2.16.3",
            {"name": "pydantic-core", "version_spec": "==2.16.3", "extras": [], "markers": ""},
        ),
        (
            "PySocks (!=1.5.7,>=1.5.6) ; extra == 'socks'",
            {"name": "PySocks", "version_spec": "!=1.5.7,>=1.5.6", "extras": [], "markers": "extra == 'socks'"},
        ),
        (
            "coverage[toml,Async] >=7 ; python_version < '3.11'",
            {
                "name": "coverage",
                "version_spec": ">=7",
                "extras": ["Async", "toml"],
                "markers": "python_version < '3.11'",
            },
        ),
        (
            "uvicorn[standard]>=0.12.0; extra == 'all'",
            {"name": "uvicorn", "version_spec": ">=0.12.0", "extras": ["standard"], "markers": "extra == 'all'"},
        ),
        (
            "wheelhouse @ https://example.invalid/wheelhouse-1.0.tar.gz",
            {"name": "wheelhouse", "version_spec": "", "extras": [], "markers": ""},
        ),
        # The marker text is handed over as written: re-rendering it would
        # normalise extra names and quotes, and the resolver compares extra
        # names exactly as spelt.
        (
            "chardet (<6,>=3.0.2) ; extra == 'use_chardet_on_py3'",
            {"name": "chardet", "version_spec": "<6,>=3.0.2", "extras": [], "markers": "extra == 'use_chardet_on_py3'"},
        ),
        (
            'brotli>=1.0.9;(platform_python_implementation == "CPython")  and extra==\'Brotli.Fast\'',
            {
                "name": "brotli",
                "version_spec": ">=1.0.9",
                "extras": [],
                "markers": '(platform_python_implementation == "CPython")  and extra==\'Brotli.Fast\'',
            },
        ),
        (
            "mirror @ https://example.invalid/a;b/mirror-1.0.tar.gz ; extra == 'x_y'",
            {"name": "mirror", "version_spec": "", "extras": [], "markers": "extra == 'x_y'"},
        ),
    ],
)
def test_requires_dist_becomes_a_dependency_record(index_dir, client, requires_dist, expected):
    write_release(index_dir, "demo", "1.0", ["Name: demo", "Version: 1.0", f"Requires-Dist: {requires_dist}"])

    assert asyncio.run(client.get_dependencies("demo", "1.0")) == [expected]


def test_dependencies_keep_file_order_and_skip_other_headers(index_dir, client):
    write_release(
        index_dir,
        "demo",
        "1.0",
        [
            "Name: demo",
            "Version: 1.0",
            "Requires-Dist: zeta>=1",
            "Provides-Extra: socks",
            "Requires-Dist: alpha",
            "Requires-Dist: mid<2; extra == 'socks'",
        ],
    )

    records = asyncio.run(client.get_dependencies("demo", "1.0"))

    assert [record["name"] for record in records] == ["zeta", "alpha", "mid"]


def test_release_without_requirements_has_no_dependencies(index_dir, client):
    write_release(index_dir, "demo", "1.0", ["Name: demo", "Version: 1.0", "Provides-Extra: docs"])

    assert asyncio.run(client.get_dependencies("demo", "1.0")) == []


def test_invalid_requires_dist_names_the_line(index_dir, client):
    write_release(index_dir, "demo", "1.0", ["Requires-Dist: broken >>= 1"])

    with pytest.raises(ValueError, match="broken >>= 1"):
        asyncio.run(client.get_dependencies("demo", "1.0"))


EXAMPLE_INDEX = Path(__file__).resolve().parent.parent / "examples" / "index"


@pytest.mark.parametrize(
    "extras, gets_chardet",
    [
        (["use_chardet_on_py3"], True),  # as requests' own Provides-Extra line spells it
        (["use-chardet-on-py3"], False),  # extra names are compared exactly as written
        ([], False),
    ],
)
def test_extra_spelled_as_the_project_spells_it_reaches_the_resolver(dr, extras, gets_chardet):
    resolver = dr.DependencyResolver(SettingsManager({"package_index_dir": str(EXAMPLE_INDEX)}))

    result = asyncio.run(resolver.resolve([dr.PackageSpec("requests", "2.31.0", extras=extras)]))

    assert result.success, result.errors
    assert ("chardet" in [p.spec.name for p in result.packages]) is gets_chardet


# --- unknown packages, versions and indexes -------------------------------


def test_unknown_package_raises_lookup_error(index_dir, client):
    with pytest.raises(LookupError, match="package 'nowhere' not found"):
        asyncio.run(client.get_versions("nowhere"))
    with pytest.raises(LookupError, match="package 'nowhere' not found"):
        asyncio.run(client.get_dependencies("nowhere", "1.0"))


@pytest.mark.parametrize("version", ["2.0", "1.0.0", "", "..", "../demo/1.0"])
def test_unknown_version_raises_lookup_error(index_dir, client, version):
    write_release(index_dir, "demo", "1.0", ["Requires-Dist: six"])

    with pytest.raises(LookupError, match=f"version {version!r} of package 'demo' not found"):
        asyncio.run(client.get_dependencies("demo", version))


@pytest.mark.parametrize("name", ["..", ".", "a/b", ""])
def test_names_cannot_leave_the_index(index_dir, client, name):
    write_release(index_dir, "a", "1.0", [])

    with pytest.raises(LookupError, match="not found"):
        asyncio.run(client.get_versions(name))


@pytest.mark.parametrize(
    "settings_manager, message",
    [
        (SettingsManager(), "no package index configured"),
        (object(), "no package index configured"),
        (None, "no package index configured"),
        (SettingsManager({"package_index_dir": "/nonexistent/index"}), "is not a directory"),
    ],
)
def test_index_setting_is_checked_when_queried(settings_manager, message):
    client = PackageIndexClient(settings_manager)  # construction itself never fails

    with pytest.raises(LookupError, match=message):
        asyncio.run(client.get_versions("six"))


def test_a_plain_dict_serves_as_settings_manager(index_dir):
    write_release(index_dir, "six", "1.16.0", [])
    client = PackageIndexClient({"package_index_dir": index_dir})

    assert asyncio.run(client.get_versions("six")) == ["1.16.0"]


# --- check_specifier_in_dist ----------------------------------------------

PACKAGING_VERSION = importlib.metadata.version("packaging")


@pytest.mark.parametrize(
    "version_spec, installed",
    [
        ("", True),
        ("   ", True),
        (f">={PACKAGING_VERSION}", True),
        (f"=={PACKAGING_VERSION}", True),
        (">=1.0,<1000", True),
        (f">{PACKAGING_VERSION}", False),
        ("<1.0", False),
        ("=>1.0", False),  # an unreadable specifier is never satisfied
    ],
)
def test_installed_packaging_against_specifiers(version_spec, installed):
    client = PackageIndexClient(None)

    result = client.check_specifier_in_dist("packaging", version_spec, None)

    assert result == (PACKAGING_VERSION if installed else None)


def test_package_not_installed():
    client = PackageIndexClient(None)

    assert client.check_specifier_in_dist("surely-not-installed-pkg", "", None) is None


@pytest.fixture
def fake_installation(tmp_path, monkeypatch):
    """An installed distribution Fake_Pkg 2.0b1 that declares the extras socks and Http-Client."""
    dist_info = tmp_path / "site" / "fake_pkg-2.0b1.dist-info"
    dist_info.mkdir(parents=True)
    (dist_info / "METADATA").write_text(
        "Metadata-Version: 2.1\nName: Fake_Pkg\nVersion: 2.0b1\n"
        "Provides-Extra: socks\nProvides-Extra: http_client\n",
        encoding="utf-8",
    )
    monkeypatch.syspath_prepend(str(tmp_path / "site"))


@pytest.mark.parametrize(
    "name, version_spec, extras, expected",
    [
        ("fake-pkg", "", None, "2.0b1"),
        ("FAKE.PKG", ">=1.0", [], "2.0b1"),  # an installed pre-release inside the range counts
        ("fake_pkg", ">=1.0", ["socks"], "2.0b1"),
        ("fake-pkg", "", ["Socks", "http-client"], "2.0b1"),  # extras compare normalised
        ("fake-pkg", "", ["socks", "missing"], None),
        ("fake-pkg", "", ["missing"], None),
        ("fake-pkg", "<2.0b1", ["socks"], None),
    ],
)
def test_installed_version_with_extras(fake_installation, name, version_spec, extras, expected):
    client = PackageIndexClient(None)

    assert client.check_specifier_in_dist(name, version_spec, extras) == expected


def test_installed_packaging_without_the_requested_extra():
    client = PackageIndexClient(None)
    provided = importlib.metadata.distribution("packaging").metadata.get_all("Provides-Extra") or []
    assert "no-such-extra" not in provided

    assert client.check_specifier_in_dist("packaging", "", ["no-such-extra"]) is None


# --- package cache ----------------------------------------------------------


def test_cache_returns_stored_path_for_same_package_and_extras(tmp_path):
    cache = PackageCache(tmp_path / "cache")
    stored = cache.store("Requests", "2.31.0", "security,socks", b"payload")

    found = cache.get_cached_package("requests", "2.31.0", "security,socks")

    assert type(found) is str
    assert found == stored
    assert found.endswith("requests[security,socks]-2.31.0.pkg")
    with open(found, "rb") as cached_file:
        assert cached_file.read() == b"payload"


@pytest.mark.parametrize(
    "name, version, extras_key",
    [
        ("requests", "2.31.0", ""),  # other extras
        ("requests", "2.31.0", "socks"),
        ("requests", "2.31", "security,socks"),  # versions are not normalised
        ("urllib3", "2.31.0", "security,socks"),
        ("requests", "../cache/requests[security,socks]-2.31.0", ""),
    ],
)
def test_cache_misses(tmp_path, name, version, extras_key):
    cache = PackageCache(tmp_path / "cache")
    cache.store("requests", "2.31.0", "security,socks", b"payload")

    assert cache.get_cached_package(name, version, extras_key) is None


def test_cache_without_extras_and_with_normalised_names(tmp_path):
    cache = PackageCache(tmp_path)
    stored = cache.store("Typing_Extensions", "4.10.0", "", b"")

    assert stored.endswith("typing-extensions-4.10.0.pkg")
    assert cache.get_cached_package("typing.extensions", "4.10.0", "") == stored


def test_cache_refuses_to_store_outside_its_directory(tmp_path):
    cache = PackageCache(tmp_path / "cache")

    with pytest.raises(ValueError, match="not usable in a file name"):
        cache.store("evil", "1.0/../../x", "", b"")
