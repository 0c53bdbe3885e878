"""Building a DependencyResolver, and package-name normalisation."""

import builtins

import pytest


class RecordingClient:
    """Stands in for PackageIndexClient and remembers how it was built."""

    built = []

    def __init__(self, *args, **kwargs):
        RecordingClient.built.append((args, kwargs))


@pytest.fixture
def recording_client(dr, monkeypatch):
    RecordingClient.built = []
    monkeypatch.setattr(dr, "PackageIndexClient", RecordingClient)
    return RecordingClient


class Settings:
    pass


class EmptyCache(list):
    """A package cache whose truth value is false."""


@pytest.mark.parametrize("build", [
    lambda cls, sm, cache: cls(sm, cache),
    lambda cls, sm, cache: cls(settings_manager=sm, package_cache=cache),
    lambda cls, sm, cache: cls(sm, package_cache=cache),
])
def test_construction_stores_arguments_and_builds_client(dr, recording_client, build):
    settings, cache = Settings(), EmptyCache()
    resolver = build(dr.DependencyResolver, settings, cache)
    assert list(vars(resolver)) == ["settings_manager", "package_cache", "client"]
    assert resolver.settings_manager is settings
    assert resolver.package_cache is cache  # stored as given, even when falsy
    assert type(resolver.client) is RecordingClient
    assert recording_client.built == [((settings,), {})]


def test_package_cache_defaults_to_none(dr, recording_client):
    resolver = dr.DependencyResolver(None)
    assert resolver.package_cache is None
    assert recording_client.built == [((None,), {})]
    assert dr.DependencyResolver.__init__(resolver, 1) is None


def test_default_client_is_the_hosts_index_client(dr):
    from tarnwel_master.business_layer.packages.package_index_client import PackageIndexClient

    settings = Settings()
    client = dr.DependencyResolver(settings).client
    assert type(client) is PackageIndexClient and client.settings_manager is settings


def test_client_class_is_looked_up_at_each_construction(dr, monkeypatch):
    class First:
        def __init__(self, settings):
            pass

    class Second(First):
        pass

    monkeypatch.setattr(dr, "PackageIndexClient", First)
    assert type(dr.DependencyResolver(None).client) is First
    monkeypatch.setattr(dr, "PackageIndexClient", Second)
    assert type(dr.DependencyResolver(None).client) is Second
    # a name missing from the module is searched among the builtins
    monkeypatch.delattr(dr, "PackageIndexClient")
    monkeypatch.setattr(builtins, "PackageIndexClient", First, raising=False)
    assert type(dr.DependencyResolver(None).client) is First


def test_missing_client_class_raises_name_error_after_storing_arguments(dr, monkeypatch):
    monkeypatch.delattr(dr, "PackageIndexClient")
    resolver = dr.DependencyResolver.__new__(dr.DependencyResolver)
    settings, cache = Settings(), object()
    with pytest.raises(NameError) as raised:
        resolver.__init__(settings, cache)
    assert str(raised.value) == "name 'PackageIndexClient' is not defined"
    assert vars(resolver) == {"settings_manager": settings, "package_cache": cache}


def test_client_constructor_exception_propagates_unchanged(dr, monkeypatch):
    error = LookupError("no index")

    def failing(settings):
        raise error

    monkeypatch.setattr(dr, "PackageIndexClient", failing)
    resolver = dr.DependencyResolver.__new__(dr.DependencyResolver)
    with pytest.raises(LookupError) as raised:
        resolver.__init__("settings")
    assert raised.value is error
    assert list(vars(resolver)) == ["settings_manager", "package_cache"]


# --- name normalisation ---------------------------------------------------

@pytest.fixture
def resolver(dr):
    return dr.DependencyResolver(Settings())


@pytest.mark.parametrize("name, normalised", [
    ("Foo_BAR.baz", "foo-bar-baz"),
    ("a--b", "a-b"),
    ("a._-b", "a-b"),
    ("A_._B", "a-b"),
    ("_private", "-private"),
    ("pkg.", "pkg-"),
    ("", ""),
    ("My Pkg", "my pkg"),
    ("a+b", "a+b"),
    ("requests", "requests"),
    ("ÄPFEL_Baum", "äpfel-baum"),
    # "." lets the sigma before it see the next word, "-" would not: lower-casing comes first
    ("ΣΑΣ.ΟΔΟΣ", "σασ-οδος"),
    ("ΣΑΣ_ΟΔΟΣ", "σας-οδος"),
    ("İx", "i\u0307x"),  # lower-casing may lengthen the text
    ("a\u2010b", "a\u2010b"),  # only ASCII separators fold
    ("\U0001d5ba_._b", "\U0001d5ba-b"),  # four bytes a character
])
def test_normalize_name(resolver, name, normalised):
    result = resolver._normalize_name(name)
    assert type(result) is str and result == normalised


def test_normalize_name_looks_up_re_at_each_call(dr, resolver, monkeypatch):
    calls = []

    class StubRe:
        @staticmethod
        def sub(*args, **kwargs):
            calls.append((args, kwargs))
            return "stubbed"

    monkeypatch.setattr(dr, "re", StubRe)
    assert resolver._normalize_name("Foo_Bar") == "stubbed"
    assert len(calls) == 1
    (pattern, replacement, text), kwargs = calls[0]
    assert getattr(pattern, "pattern", pattern) == "[-_.]+"
    assert (replacement, text, kwargs) == ("-", "foo_bar", {})
    monkeypatch.undo()
    assert resolver._normalize_name("Foo_Bar") == "foo-bar"


@pytest.mark.parametrize("produced, message", [
    (None, None),
    (5, "Expected str, got int"),
    (b"x", "Expected str, got bytes"),
])
def test_normalize_name_checks_what_re_sub_produced(dr, resolver, monkeypatch, produced, message):
    class StubRe:
        @staticmethod
        def sub(*args):
            return produced

    monkeypatch.setattr(dr, "re", StubRe)
    if message is None:
        assert resolver._normalize_name("x") is produced
    else:
        with pytest.raises(TypeError) as raised:
            resolver._normalize_name("x")
        assert str(raised.value) == message


def test_normalize_name_without_re(dr, resolver, monkeypatch):
    monkeypatch.delattr(dr, "re")
    with pytest.raises(NameError) as raised:
        resolver._normalize_name("x")
    assert str(raised.value) == "name 're' is not defined"
