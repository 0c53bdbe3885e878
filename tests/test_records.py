"""PackageSpec, ResolvedPackage and ResolutionResult: equality, hashing,
construction and their dictionary forms."""

import pytest

from support import SetSub, StrSub


# --- PackageSpec: equality and hashing ------------------------------------

# (first, second, equal): each side is (name, version, extras, from_dist)
EQUALITY_CASES = [
    (("Requests", "2.0", [], False), ("requests", "2.0", [], False), True),
    (("ΣΑΣ", "1", [], False), ("σας", "1", [], False), True),  # full Unicode lower-casing, final sigma
    (("ÄPFEL", "1", [], False), ("äpfel", "1", [], False), True),
    (("foo-bar", "1", [], False), ("foo_bar", "1", [], False), False),  # separators are not folded
    (("pkg", "1", ["b", "a"], False), ("pkg", "1", ["a", "b"], False), True),
    (("pkg", "1", ["a", "a"], False), ("pkg", "1", ["a"], False), False),
    (("pkg", "1", ["A"], False), ("pkg", "1", ["a"], False), False),
    (("pkg", "1.0", [], False), ("pkg", "1.0.0", [], False), False),
    (("pkg", "1", ["x"], True), ("pkg", "1", ["x"], False), True),  # from_dist takes no part
]


@pytest.mark.parametrize("first, second, equal", EQUALITY_CASES)
def test_equality_and_hash_agree(dr, first, second, equal):
    a, b = dr.PackageSpec(*first), dr.PackageSpec(*second)
    assert (a == b) is equal and (b == a) is equal
    assert (a != b) is (not equal)
    if equal:
        assert hash(a) == hash(b)
        assert len({a, b}) == 1
        assert {a: "first"}[b] == "first"


def test_hash_is_taken_from_the_fields_at_hashing_time(dr):
    spec = dr.PackageSpec("Requests", "2.0", ["b", "a"])
    assert hash(spec) == hash(("requests", "2.0", ("a", "b")))
    spec.name = "Other"
    assert hash(spec) == hash(("other", "2.0", ("a", "b")))
    assert spec.extras == ["b", "a"]  # sorting works on a copy


class AlwaysEqual:
    def __eq__(self, other):
        return True


@pytest.mark.parametrize("other", ["requests", {"name": "requests", "version": "2.0"}, None, 1,
                                   ("requests", "2.0", [], False), AlwaysEqual()])
def test_comparison_with_other_types_is_false(dr, other):
    spec = dr.PackageSpec("requests", "2.0")
    assert (spec == other) is False  # False itself, never NotImplemented: the other side is not asked
    assert (spec != other) is True
    assert spec.__eq__(other) is False


def test_subclass_instances_compare_by_fields(dr):
    class Pinned(dr.PackageSpec):
        pass

    assert dr.PackageSpec("A", "1") == Pinned("a", "1")
    assert Pinned("a", "1") == dr.PackageSpec("A", "1")


def test_class_for_the_instance_test_is_looked_up_at_each_comparison(dr, monkeypatch):
    a, b = dr.PackageSpec("a", "1"), dr.PackageSpec("a", "1")

    class Elsewhere:
        pass

    monkeypatch.setattr(dr, "PackageSpec", Elsewhere)
    assert (a == b) is False
    monkeypatch.undo()
    assert (a == b) is True


def test_comparison_steps_stop_at_the_first_difference(dr):
    broken = dr.PackageSpec("a", "1", None)
    assert (broken == dr.PackageSpec("b", "1", None)) is False  # names differ: extras never read
    assert (broken == dr.PackageSpec("a", "2", None)) is False  # versions differ
    with pytest.raises(TypeError):
        broken == dr.PackageSpec("a", "1", None)


class ComparesAs:
    """A version whose == answers with a fixed object."""

    def __init__(self, answer):
        self.answer = answer

    def __eq__(self, other):
        return self.answer

    __hash__ = object.__hash__


@pytest.mark.parametrize("answer, result", [(0, 0), ("", ""), ("yes", True)])
def test_comparison_returns_a_false_step_result_as_is(dr, answer, result):
    # a false step result is returned unchanged; a true one moves on to the extras
    outcome = dr.PackageSpec("a", ComparesAs(answer)) == dr.PackageSpec("a", ComparesAs(answer))
    assert type(outcome) is type(result) and outcome == result


@pytest.mark.parametrize("fields, operation, error", [
    (("n", "1"), "hash", None),
    ((None, "1"), "hash", AttributeError),
    ((None, "1"), "eq spec", AttributeError),
    ((None, "1"), "eq str", None),
    (("n", "1", None), "hash", TypeError),
    (("n", ["1"]), "hash", TypeError),
    (("n", "1", [1, "a"]), "hash", TypeError),
    (("n", "1", [1, "a"]), "eq spec", TypeError),
])
def test_bad_field_values_raise_from_the_fields(dr, fields, operation, error):
    spec = dr.PackageSpec(*fields)
    action = {
        "hash": lambda: hash(spec),
        "eq spec": lambda: spec == dr.PackageSpec(*fields),
        "eq str": lambda: spec == "n",
    }[operation]
    if error is None:
        action()
    else:
        with pytest.raises(error):
            action()


# --- PackageSpec: construction and dictionary -----------------------------

def test_generated_constructor_stores_without_checks(dr):
    spec = dr.PackageSpec(1, 2, 3, 4)
    assert (spec.name, spec.version, spec.extras, spec.from_dist) == (1, 2, 3, 4)
    keywords = dr.PackageSpec(version="1", name="n", from_dist=True)
    assert (keywords.name, keywords.version, keywords.extras, keywords.from_dist) == ("n", "1", [], True)


def test_every_record_gets_its_own_extras_list(dr):
    a, b = dr.PackageSpec("a", "1"), dr.PackageSpec("a", "1")
    assert a.extras == [] and b.extras == [] and a.extras is not b.extras
    assert a.from_dist is False
    with pytest.raises(TypeError):
        dr.PackageSpec("a")


def test_spec_to_dict_shares_the_extras_list(dr):
    spec = dr.PackageSpec("Pkg", "1.0")
    data = spec.to_dict()
    assert list(data.items()) == [("name", "Pkg"), ("version", "1.0"), ("extras", []), ("from_dist", False)]
    data["extras"].append("cli")
    assert spec.extras == ["cli"]
    assert spec.to_dict() is not data


# --- ResolvedPackage -------------------------------------------------------

def test_resolved_package_class_attributes(dr):
    cls = dr.ResolvedPackage
    assert cls.__annotations__ == {"spec": "PackageSpec", "path": "Optional[str]", "is_direct": "bool",
                                   "source": "set"}
    assert cls.path is None and cls.is_direct is False and cls.is_error is False
    assert type(cls.source) is set and cls.source == set()
    assert not hasattr(cls, "spec")


def test_resolved_package_defaults(dr):
    spec = dr.PackageSpec("a", "1")
    first, second = dr.ResolvedPackage(spec), dr.ResolvedPackage(spec)
    assert list(vars(first)) == ["spec", "path", "is_direct", "source"]
    assert first.spec is spec and first.path is None and first.is_direct is False
    assert type(first.source) is set and first.source == set()
    assert first.source is not second.source and first.source is not dr.ResolvedPackage.source
    assert first.is_error is False and "is_error" not in vars(first)


def test_resolved_package_keywords_and_shared_source(dr):
    spec = dr.PackageSpec("a", "1")
    source = {"root"}
    first = dr.ResolvedPackage(spec=spec, path="/cache/a.whl", is_direct=True, source=source)
    second = dr.ResolvedPackage(spec, None, False, source)
    assert (first.path, first.is_direct) == ("/cache/a.whl", True)
    assert first.source is source and second.source is source
    first.source.add("other")
    assert second.source == {"root", "other"}


class Truthy:
    def __bool__(self):
        return True


@pytest.mark.parametrize("given, stored", [
    (1, True), (0, False), ([], False), (["x"], True), ("", False), (None, False), (Truthy(), True),
])
def test_is_direct_keeps_truth_value(dr, given, stored):
    assert dr.ResolvedPackage(None, is_direct=given).is_direct is stored


class FailingTruth:
    def __bool__(self):
        raise ZeroDivisionError("truth test")


@pytest.mark.parametrize("kwargs, error, message", [
    ({"path": b"/p"}, TypeError, "Argument 'path' has incorrect type (expected str, got bytes)"),
    ({"path": StrSub("/p")}, TypeError, "Argument 'path' has incorrect type (expected str, got StrSub)"),
    ({"source": frozenset()}, TypeError, "Argument 'source' has incorrect type (expected set, got frozenset)"),
    ({"source": ["a"]}, TypeError, "Argument 'source' has incorrect type (expected set, got list)"),
    ({"source": SetSub()}, TypeError, "Argument 'source' has incorrect type (expected set, got SetSub)"),
    ({"path": 1, "source": []}, TypeError, "Argument 'path' has incorrect type (expected str, got int)"),
    ({"path": 1, "is_direct": FailingTruth()}, ZeroDivisionError, "truth test"),
])
def test_refused_arguments_set_no_attribute(dr, kwargs, error, message):
    package = dr.ResolvedPackage.__new__(dr.ResolvedPackage)
    with pytest.raises(error) as raised:
        package.__init__(dr.PackageSpec("a", "1"), **kwargs)
    assert str(raised.value) == message
    assert vars(package) == {}


def test_resolved_packages_compare_by_identity(dr):
    spec = dr.PackageSpec("a", "1")
    first, second = dr.ResolvedPackage(spec), dr.ResolvedPackage(spec)
    assert first != second and first == first
    assert len({first, second}) == 2


def test_resolved_package_to_dict(dr):
    spec = dr.PackageSpec("Pkg", "1.0", ["x"], True)
    package = dr.ResolvedPackage(spec, "/cache/pkg-1.0.whl", True, {"Pkg"})
    data = package.to_dict()
    assert list(data) == ["spec", "path", "is_direct", "from_dist"]
    assert data == {
        "spec": {"name": "Pkg", "version": "1.0", "extras": ["x"], "from_dist": True},
        "path": "/cache/pkg-1.0.whl",
        "is_direct": True,
        "from_dist": True,
    }
    assert data["spec"]["extras"] is spec.extras


def test_resolved_package_to_dict_needs_a_spec_with_to_dict(dr):
    package = dr.ResolvedPackage("not a spec")
    with pytest.raises(AttributeError):
        package.to_dict()


# --- ResolutionResult -----------------------------------------------------

def test_result_defaults_and_dictionary(dr):
    result = dr.ResolutionResult(success=True)
    assert (result.packages, result.conflicts, result.errors) == ([], [], [])
    other = dr.ResolutionResult(True)
    assert result.packages is not other.packages and result.errors is not other.errors
    data = result.to_dict()
    assert list(data.items()) == [("success", True), ("packages", []), ("conflicts", []), ("errors", [])]
    data["errors"].append("boom")
    data["conflicts"].append({})
    data["packages"].append("x")
    assert result.errors == ["boom"] and result.conflicts == [{}] and result.packages == []


def test_result_to_dict_converts_packages_in_order(dr):
    specs = [dr.PackageSpec("b", "2"), dr.PackageSpec("a", "1", from_dist=True)]
    conflict = {"package": "a", "existing_version": "1", "requested_version": "2", "requested_by": "direct"}
    result = dr.ResolutionResult(False, [dr.ResolvedPackage(s) for s in specs], [conflict], ["failed"])
    data = result.to_dict()
    assert data["packages"] == [p.to_dict() for p in result.packages]
    assert [p["spec"]["name"] for p in data["packages"]] == ["b", "a"]
    assert data["packages"] is not result.packages
    assert data["conflicts"] is result.conflicts and data["errors"] is result.errors
    assert data["success"] is False


def test_result_to_dict_fails_on_a_package_without_to_dict(dr):
    result = dr.ResolutionResult(True, [dr.ResolvedPackage(dr.PackageSpec("a", "1")), object()])
    with pytest.raises(AttributeError):
        result.to_dict()
    assert len(result.packages) == 2


def test_results_compare_by_fields_and_are_unhashable(dr):
    assert dr.ResolutionResult(True, errors=["e"]) == dr.ResolutionResult(True, errors=["e"])
    assert dr.ResolutionResult(True) != dr.ResolutionResult(False)
    assert (dr.ResolutionResult(True) == (True, [], [], [])) is False
    with pytest.raises(TypeError):
        {dr.ResolutionResult(True)}
