"""Turning one package's dependency records into pinned PackageSpec records."""

import asyncio

import pytest

from fakes import ReadRecordingRecord
from support import make_resolver


def resolver_listing(m, records, **answers):
    """A resolver whose index lists `records` for pkg 1.0, and version 1.0 of
    every package that `answers` gives no versions for."""
    return make_resolver(m, dependencies={("pkg", "1.0"): records}, default_versions=["1.0"], **answers)


def fetch(resolver, extras=None, **kwargs):
    return asyncio.run(resolver.get_package_dependencies("pkg", "1.0", extras, **kwargs))


def dep(name, version_spec=">=1", **other):
    return {"name": name, "version_spec": version_spec, **other}


@pytest.mark.parametrize("from_dist", [True, 1, "yes"])
def test_package_from_current_dist_is_not_looked_up(dr, log, from_dist):
    resolver = resolver_listing(dr, [dep("a")])

    assert fetch(resolver, from_dist=from_dist) == []
    assert resolver.client.calls == []
    assert log.lines() == [("debug", "Skipping dependency resolution for pkg (from current dist)")]


@pytest.mark.parametrize("data", [None, [], {}, ()])
def test_no_dependency_data(dr, log, data):
    resolver = resolver_listing(dr, data)

    first, second = fetch(resolver), fetch(resolver)

    assert first == [] and type(first) is list
    assert first is not second  # a fresh list each time: callers may extend it
    assert resolver.client.names() == ["get_dependencies", "get_dependencies"]
    assert log.lines() == []


# (markers, requested extras, record kept)
MARKER_FILTER = [
    pytest.param("extra == 'socks'", ["socks"], True, id="requested"),
    pytest.param("extra == 'socks'", ["other", "socks"], True, id="requested-among-others"),
    pytest.param("extra == 'socks'", None, False, id="no-extras"),
    pytest.param("extra == 'socks'", [], False, id="empty-extras"),
    pytest.param("extra == 'socks'", ["Socks"], False, id="case-sensitive"),
    pytest.param('extra == "socks"', ["socks"], True, id="double-quotes-requested"),
    pytest.param('extra == "socks"', None, False, id="double-quotes-not-requested"),
    pytest.param("extra ==  'socks'", None, False, id="blanks-after-operator"),
    pytest.param("python_version >= '3' and extra == 'socks'", None, False, id="extra-later-in-marker"),
    pytest.param("extra=='socks'", None, True, id="no-blank-before-operator-never-filters"),
    pytest.param("extra == socks", None, True, id="unquoted-never-filters"),
    pytest.param("python_version < '3.8'", None, True, id="other-conditions-ignored"),
    pytest.param("extra == 'a' or extra == 'b'", ["b"], False, id="only-first-extra-counts"),
    pytest.param("extra == 'socks\"", None, False, id="mixed-quotes"),
    pytest.param("extra == ''", None, True, id="empty-quoted-name"),
    pytest.param("extra == 'socks", None, True, id="unclosed-quote"),
    pytest.param("extra == 'so cks'", ["so cks"], True, id="name-with-blank"),
    pytest.param("extra == 's\u00f6cks'", ["s\u00f6cks"], True, id="non-ascii-name"),
    pytest.param("extra ==\u2003'\U0001d5ba'", None, False, id="wide-characters"),
    pytest.param("myextra == 'socks'", None, False, id="inside-a-longer-word"),
    pytest.param("extra\t==\t'socks'", None, True, id="tab-before-operator-never-filters"),
    pytest.param("extra ==\n'socks'", None, False, id="newline-after-operator"),
    pytest.param("extra ==\u00a0'socks'", None, False, id="unicode-blank-after-operator"),
    pytest.param("extra ==\x1f'socks'", None, False, id="separator-control-is-blank"),
    pytest.param("extra == x or extra == 'socks'", None, False, id="later-condition-when-first-unquoted"),
    pytest.param("extra=='a' or extra == 'b'", ["b"], False, id="first-condition-may-lack-blanks"),
    pytest.param("extra=='a' or extra == 'b'", ["a"], True, id="first-condition-may-lack-blanks-requested"),
    pytest.param(None, None, True, id="markers-none"),
    pytest.param("", None, True, id="markers-empty"),
]


@pytest.mark.parametrize("markers, extras, kept", MARKER_FILTER)
def test_extra_marker_filter(dr, log, markers, extras, kept):
    resolver = resolver_listing(dr, [dep("first"), dep("filtered", markers=markers), dep("last")])

    names = [spec.name for spec in fetch(resolver, extras)]

    assert names == (["first", "filtered", "last"] if kept else ["first", "last"])


def test_record_without_markers_key_is_kept(dr, log):
    resolver = resolver_listing(dr, [dep("a")])

    assert [spec.name for spec in fetch(resolver)] == ["a"]


@pytest.mark.parametrize("count", [1, 9, 10, 63, 64, 65, 1000])
def test_count_in_summary_line(dr, log, count):
    # Counts are written in decimal by hand, the small ones shared: the
    # digit boundaries and the end of the shared range are where that fails.
    resolver = resolver_listing(dr, [dep(f"d{i}") for i in range(count)])

    assert len(fetch(resolver)) == count
    assert log.lines()[-1] == ("debug", f"Found {count} dependencies for pkg==1.0")


def test_dropped_record_is_not_read_further(dr, log):
    # Neither "name" nor "version_spec" exists: reading them would raise KeyError.
    resolver = resolver_listing(dr, [{"markers": "extra == 'x'"}])

    assert fetch(resolver) == []
    assert log.lines() == [("debug", "Found 0 dependencies for pkg==1.0")]


class PlainRecord:
    """A mapping that is not a dict: only get and subscription."""

    def __init__(self, reads, **values):
        self.reads = reads
        self.values = values

    def get(self, key, *default):
        self.reads.append(("get", key) + default)
        return self.values.get(key, *default)

    def __getitem__(self, key):
        self.reads.append(("getitem", key))
        return self.values[key]


@pytest.mark.parametrize("record_type", [ReadRecordingRecord, PlainRecord])
def test_record_keys_read_in_order(dr, log, record_type):
    reads = []
    kept = record_type(reads, name="a", version_spec=">=1", extras=["x"], ignored=1)
    dropped = record_type(reads, markers="extra == 'x'", name="b", version_spec=">=1")
    resolver = resolver_listing(dr, [kept, dropped])

    result = fetch(resolver)

    assert [spec.name for spec in result] == ["a"]
    assert reads == [
        ("get", "markers", ""), ("getitem", "name"), ("getitem", "version_spec"), ("get", "extras", []),
        ("get", "markers", ""),
    ]


def test_dependency_specs_are_built_with_four_keywords(dr, log, monkeypatch):
    built = []

    class Recorded:
        def __init__(self, *args, **kwargs):
            built.append((args, kwargs))

    monkeypatch.setattr(dr, "PackageSpec", Recorded)
    extras = ["y", "x"]
    resolver = resolver_listing(
        dr, [dep("Foo_Bar", "==1.0", extras=extras), dep("baz", ">=2")],
        dist={("baz", ">=2"): "2.5"})

    result = fetch(resolver)

    assert all(type(spec) is Recorded for spec in result) and len(result) == 2
    (args1, kw1), (args2, kw2) = built
    assert args1 == args2 == ()
    assert list(kw1) == ["name", "version", "extras", "from_dist"]
    assert kw1 == {"name": "Foo_Bar", "version": "1.0", "extras": ["y", "x"], "from_dist": False}
    assert kw1["extras"] is extras  # the record's own list, not a copy
    assert kw2 == {"name": "baz", "version": "2.5", "extras": [], "from_dist": True}


def test_dependency_spec_shares_the_record_extras(dr, log):
    extras = ["y", "x"]
    resolver = resolver_listing(dr, [dep("a", extras=extras), dep("b", ">=2")], dist={("b", ">=2"): "2.5"})

    first, second = fetch(resolver)

    assert type(first) is dr.PackageSpec
    assert first.extras is extras
    assert second.extras == [] and second.extras is not first.extras
    assert first.from_dist is False and second.from_dist is True


@pytest.mark.parametrize("flag, expected", [(1, True), ("", False), (None, False), ([0], True)])
def test_from_dist_flag_is_reduced_to_bool(dr, log, flag, expected):
    resolver = resolver_listing(dr, [dep("a")])

    async def selection(name, version_spec, extras):
        return "1.0", flag

    resolver._resolve_best_version = selection
    (spec,) = fetch(resolver)

    assert spec.from_dist is expected


def test_unresolvable_dependency_is_left_out_and_logged(dr, log):
    resolver = resolver_listing(
        dr, [dep("a"), dep("b", ""), dep("c", "==9.0"), dep("d")],
        versions={"b": None, "c": ["1.0"]})

    result = fetch(resolver)

    assert [(spec.name, spec.version) for spec in result] == [("a", "1.0"), ("d", "1.0")]
    assert log.lines() == [
        ("debug", "Could not resolve version for b with spec "),
        ("warning", "No stable versions of c match specifier ==9.0"),
        ("debug", "Could not resolve version for c with spec ==9.0"),
        ("debug", "Found 2 dependencies for pkg==1.0"),
    ]


def test_records_are_handled_one_after_another(dr, log):
    resolver = resolver_listing(dr, [dep("a", "==1.0"), dep("b", "")], versions={"a": ["1.0"], "b": ["2.0"]})

    fetch(resolver, ["e"])

    assert resolver.client.calls == [
        ("get_dependencies", "pkg", "1.0"),
        ("check_specifier_in_dist", "a", "==1.0", []),
        ("get_versions", "a"),
        ("check_specifier_in_dist", "b", "", []),
        ("get_versions", "b"),
    ]


def test_missing_version_spec_fails_the_whole_fetch(dr, log):
    resolver = resolver_listing(dr, [dep("a"), {"name": "b"}])

    with pytest.raises(KeyError) as raised:
        fetch(resolver)
    assert type(raised.value) is KeyError and raised.value.args == ("version_spec",)
    # The first record was already resolved, but nothing is returned or counted.
    assert resolver.client.names() == ["get_dependencies", "check_specifier_in_dist", "get_versions"]
    assert log.lines() == []


@pytest.mark.parametrize("markers", [5, b"extra == 'x'"])
def test_markers_that_are_not_text_fail(dr, log, markers):
    resolver = resolver_listing(dr, [dep("a", markers=markers)])

    with pytest.raises(TypeError):
        fetch(resolver)


@pytest.mark.parametrize("record, argument", [
    (dep(5), "package_name"),
    (dep("a", None), "version_spec"),
    (dep("a", extras=("x",)), "extras"),
])
def test_record_values_of_wrong_type_fail(dr, log, record, argument):
    resolver = resolver_listing(dr, [record])

    with pytest.raises(TypeError, match=f"^Argument '{argument}' has incorrect type"):
        fetch(resolver)


class IteratesOtherwise(tuple):
    """A pair whose iteration disagrees with its stored items."""

    def __iter__(self):
        return iter(("9.9", True))


@pytest.mark.parametrize("selection, version, from_dist", [
    (["1.0", False], "1.0", False),
    (IteratesOtherwise(("1.0", False)), "9.9", True),
    ((v for v in ("2.0", 1)), "2.0", True),
])
def test_selection_is_unpacked_like_any_iterable(dr, log, selection, version, from_dist):
    resolver = resolver_listing(dr, [dep("a")])

    async def select(name, version_spec, extras):
        return selection

    resolver._resolve_best_version = select
    (spec,) = fetch(resolver)

    assert (spec.version, spec.from_dist) == (version, from_dist)


@pytest.mark.parametrize("selection", [("1.0",), ("1.0", False, "extra"), (), ["1.0"], 5])
def test_selection_that_is_not_a_pair_fails(dr, log, selection):
    resolver = resolver_listing(dr, [dep("a")])

    async def select(name, version_spec, extras):
        return selection

    resolver._resolve_best_version = select

    with pytest.raises(ValueError if isinstance(selection, (tuple, list)) else TypeError):
        fetch(resolver)


def test_unhashable_requested_extra_fails_once_there_are_records(dr, log):
    assert fetch(resolver_listing(dr, None), [["socks"]]) == []

    with pytest.raises(TypeError):
        fetch(resolver_listing(dr, [dep("a")]), [["socks"]])


def test_index_failure_propagates(dr, log):
    resolver = resolver_listing(dr, LookupError("index down"))

    with pytest.raises(LookupError, match="index down"):
        fetch(resolver)
    assert log.lines() == []


@pytest.mark.parametrize("kwargs, argument, got", [
    ({"package_name": None}, "package_name", "NoneType"),
    ({"version": 1.0}, "version", "float"),
    ({"extras": ("x",)}, "extras", "tuple"),
])
def test_argument_checks_happen_at_call(dr, log, kwargs, argument, got):
    resolver = resolver_listing(dr, [])
    arguments = {"package_name": "pkg", "version": "1.0", "extras": None, **kwargs}

    with pytest.raises(TypeError, match=rf"^Argument '{argument}' has incorrect type \(expected \w+, got {got}\)$"):
        resolver.get_package_dependencies(**arguments)
    assert resolver.client.calls == []


# --- records of every shape a dict can take ------------------------------------

class _Attributes:
    pass


def _instance_dict(**values):
    """A dict whose keys table is shared with other instances of a class."""
    holder = _Attributes()
    for key, value in values.items():
        setattr(holder, key, value)
    return vars(holder)


def _readded(**values):
    """The first key deleted and added again: the keys' entries are shifted."""
    record = dict(values, markers="")
    first = next(iter(values))
    del record[first]
    record[first] = values[first]
    return record


RECORD_SHAPES = [
    pytest.param(lambda **v: dict(v), id="literal"),
    pytest.param(lambda **v: dict(reversed(list(v.items()))), id="reversed-keys"),
    pytest.param(lambda **v: {"markers": "", **v}, id="markers-first"),
    pytest.param(_readded, id="key-deleted-and-added-again"),
    pytest.param(lambda **v: {"".join(k): value for k, value in v.items()}, id="keys-made-at-run-time"),
    pytest.param(_instance_dict, id="shared-keys-table"),
    pytest.param(lambda **v: {**v, 1: "not a str key"}, id="non-str-key"),
]


def test_records_of_mixed_shapes_in_one_listing(dr, log):
    # Every shape after every other: a read tuned to one record's layout must
    # still find the keys of the next.
    records, expected = [], []
    for round_ in range(2):
        for i, shape in enumerate(RECORD_SHAPES):
            name = f"d{round_}-{i}"
            extras = [f"x{i}"] if i % 2 else None
            values = dict(name=name, version_spec=">=1")
            if extras:
                values["extras"] = extras
            records.append(shape.values[0](**values))
            expected.append((name, "1.0", extras or []))
    resolver = resolver_listing(dr, records)

    assert [(spec.name, spec.version, spec.extras) for spec in fetch(resolver)] == expected


@pytest.mark.parametrize("shape", RECORD_SHAPES)
def test_missing_name_raises_key_error_in_every_shape(dr, log, shape):
    good = dep("a")
    resolver = resolver_listing(dr, [good, shape(version_spec=">=1")])

    with pytest.raises(KeyError) as raised:
        fetch(resolver)
    assert raised.value.args == ("name",)


# --- the listing changed while it is walked -------------------------------------

class _ChangingListing:
    """A client whose installed-version check changes the listing being walked."""

    def __init__(self, listing, change):
        self.listing = listing
        self.change = change
        self.checks = 0

    async def get_dependencies(self, name, version):
        return self.listing

    def check_specifier_in_dist(self, name, version_spec, extras):
        self.checks += 1
        self.change(self.listing, self.checks)
        return None

    async def get_versions(self, name):
        return ["1.0"]


LISTING_CHANGES = {
    "append-at-first": lambda listing, n: n == 1 and listing.append(dep("late")),
    "append-each-time": lambda listing, n: n < 4 and listing.append(dep(f"late{n}")),
    "remove-next": lambda listing, n: n == 1 and listing.pop(1),
    "remove-current": lambda listing, n: n == 2 and listing.pop(0),
    "clear": lambda listing, n: n == 1 and listing.clear(),
    "insert-at-front": lambda listing, n: n == 1 and listing.insert(0, dep("front")),
}


@pytest.mark.parametrize("change", LISTING_CHANGES.values(), ids=LISTING_CHANGES.keys())
def test_listing_changed_during_the_walk_is_seen_as_a_for_loop_sees_it(dr, log, change):
    from reference import twin

    names = []
    for module in (dr, twin):
        listing = [dep("a"), dep("b"), dep("c")]
        resolver = make_resolver(module, client=_ChangingListing(listing, change))
        result = asyncio.run(resolver.get_package_dependencies("pkg", "1.0", None))
        names.append([spec.name for spec in result])
    assert names[0] == names[1]
