"""The records under the standard library's generic tools.

dataclasses helpers, copy, pickle and match statements must treat
PackageSpec and ResolutionResult as they treat a dataclass written in
Python, and ResolvedPackage as an ordinary class instance. Where it helps,
the same scenario runs on pure-Python twins of the three records and the
observations must agree. help() and pydoc must render the module.
"""

import copy
import dataclasses
import io
import pickle
import pydoc
import types
from dataclasses import dataclass, field

import pytest


@dataclass
class TwinSpec:
    name: "str"
    version: "str"
    extras: "List[str]" = field(default_factory=list)
    from_dist: "bool" = False

    def __hash__(self):
        return hash((self.name.lower(), self.version, tuple(sorted(self.extras))))

    def __eq__(self, other):
        if not isinstance(other, TwinSpec):
            return False
        return (self.name.lower(), self.version, sorted(self.extras)) == (
            other.name.lower(), other.version, sorted(other.extras))

    def to_dict(self):
        return {"name": self.name, "version": self.version, "extras": self.extras, "from_dist": self.from_dist}


class TwinResolvedPackage:
    is_error = False

    def __init__(self, spec, path=None, is_direct=False, source=None):
        self.spec = spec
        self.path = path
        self.is_direct = bool(is_direct)
        self.source = source if source is not None else set()

    def to_dict(self):
        return {"spec": self.spec.to_dict(), "path": self.path, "is_direct": self.is_direct,
                "from_dist": self.spec.from_dist}


@dataclass
class TwinResult:
    success: "bool"
    packages: "List[ResolvedPackage]" = field(default_factory=list)
    conflicts: "List[Dict[str, str]]" = field(default_factory=list)
    errors: "List[str]" = field(default_factory=list)

    def to_dict(self):
        return {"success": self.success, "packages": [p.to_dict() for p in self.packages],
                "conflicts": self.conflicts, "errors": self.errors}


TWIN = types.SimpleNamespace(
    PackageSpec=TwinSpec, ResolvedPackage=TwinResolvedPackage, ResolutionResult=TwinResult)


@pytest.fixture(params=["compiled", "twin"])
def records(request, dr):
    """The module's record classes, or their pure-Python twins."""
    return dr if request.param == "compiled" else TWIN


def sample_result(ns):
    """A result with every field populated; two packages share one source set."""
    shared_source = {"web"}
    web = ns.PackageSpec("Web", "1.0", ["socks"], False)
    util = ns.PackageSpec("util", "2.0", [], True)
    return ns.ResolutionResult(
        False,
        [ns.ResolvedPackage(web, "/cache/web.pkg", True, shared_source),
         ns.ResolvedPackage(util, None, False, shared_source)],
        [{"package": "util", "existing_version": "2.0", "requested_version": "1.5", "requested_by": "web"}],
        ["Failed to fetch dependencies for json==1.0: boom"],
    )


def field_facts(cls):
    return [
        (f.name, f.type, f.default, f.default_factory, f.init, f.repr, f.hash, f.compare, f.kw_only,
         dict(f.metadata))
        for f in dataclasses.fields(cls)
    ]


# --- dataclasses helpers ------------------------------------------------------


@pytest.mark.parametrize("name, twin", [("PackageSpec", TwinSpec), ("ResolutionResult", TwinResult)])
def test_fields_and_parameters_match_a_python_dataclass(dr, name, twin):
    cls = getattr(dr, name)
    assert dataclasses.is_dataclass(cls)
    assert field_facts(cls) == field_facts(twin)
    assert repr(cls.__dataclass_params__) == repr(twin.__dataclass_params__)
    assert cls.__match_args__ == twin.__match_args__


def test_fields_of_an_instance(dr):
    spec = dr.PackageSpec("a", "1")
    assert dataclasses.is_dataclass(spec)
    assert [f.name for f in dataclasses.fields(spec)] == ["name", "version", "extras", "from_dist"]
    assert not dataclasses.is_dataclass(dr.ResolvedPackage(spec))


def test_asdict_and_astuple_copy_deeply(records):
    result = sample_result(records)
    spec = result.packages[0].spec

    spec_dict = dataclasses.asdict(spec)
    assert spec_dict == {"name": "Web", "version": "1.0", "extras": ["socks"], "from_dist": False}
    assert spec_dict["extras"] is not spec.extras
    assert dataclasses.astuple(spec) == ("Web", "1.0", ["socks"], False)

    result_dict = dataclasses.asdict(result)
    assert list(result_dict) == ["success", "packages", "conflicts", "errors"]
    assert result_dict["conflicts"] == result.conflicts and result_dict["conflicts"] is not result.conflicts
    # ResolvedPackage is no dataclass: asdict deep-copies it as an object.
    copied = result_dict["packages"]
    assert [type(p) for p in copied] == [records.ResolvedPackage] * 2
    assert [p.to_dict() for p in copied] == [p.to_dict() for p in result.packages]
    assert all(c is not p and c.spec is not p.spec for c, p in zip(copied, result.packages))
    # Each element is deep-copied on its own, so the source set that the two
    # packages share becomes two sets.
    assert copied[0].source == copied[1].source == {"web"}
    assert copied[0].source is not copied[1].source


def test_replace_builds_a_new_record_from_the_old_values(records):
    spec = records.PackageSpec("a", "1", ["x"])
    for replace in (dataclasses.replace, copy.replace):
        new = replace(spec, version="2", from_dist=True)
        assert type(new) is records.PackageSpec and new is not spec
        assert (new.name, new.version, new.from_dist) == ("a", "2", True)
        assert new.extras is spec.extras
        assert spec.version == "1"

    result = sample_result(records)
    new_result = dataclasses.replace(result, success=True)
    assert new_result.success is True and new_result.packages is result.packages
    with pytest.raises(TypeError):
        dataclasses.replace(spec, nonsense=1)


# --- copy and pickle ----------------------------------------------------------


def test_copy_and_deepcopy_of_the_dataclass_records(records):
    spec = records.PackageSpec("a", "1", ["x"], True)
    shallow, deep = copy.copy(spec), copy.deepcopy(spec)
    assert shallow == spec == deep and hash(deep) == hash(spec)
    assert shallow.extras is spec.extras and deep.extras is not spec.extras
    assert deep.from_dist is True

    result = sample_result(records)
    assert copy.copy(result) == result
    deep_result = copy.deepcopy(result)
    assert deep_result.to_dict() == result.to_dict()
    # ResolvedPackage compares by identity, so a deep copy is another result.
    assert deep_result != result


def test_resolved_package_copies_like_an_ordinary_instance(records):
    package = records.ResolvedPackage(records.PackageSpec("a", "1"), "/p", True, {"a"})
    package.note = "kept"
    shallow, deep = copy.copy(package), copy.deepcopy(package)
    assert shallow is not package and shallow != package
    assert vars(shallow) == vars(package) and shallow.spec is package.spec and shallow.source is package.source
    assert deep.spec == package.spec and deep.spec is not package.spec
    assert deep.source == {"a"} and deep.source is not package.source
    assert (deep.path, deep.is_direct, deep.note, deep.is_error) == ("/p", True, "kept", False)
    assert "is_error" not in vars(deep)


PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_pickle_round_trip_of_package_spec(dr, protocol):
    spec = dr.PackageSpec("Web", "1.0", ["b", "a"], True)
    back = pickle.loads(pickle.dumps(spec, protocol))
    assert type(back) is dr.PackageSpec
    assert dataclasses.asdict(back) == dataclasses.asdict(spec)
    assert back == spec and hash(back) == hash(spec)


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_pickle_round_trip_of_resolution_result(dr, protocol):
    result = sample_result(dr)
    back = pickle.loads(pickle.dumps(result, protocol))
    assert type(back) is dr.ResolutionResult
    assert back.to_dict() == result.to_dict()
    assert [type(p) for p in back.packages] == [dr.ResolvedPackage] * 2
    assert back.packages[0].source is back.packages[1].source


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("method", ["resolve", "_normalize_name", "__init__"])
def test_methods_pickle_and_copy_by_reference(dr, protocol, method):
    function = getattr(dr.DependencyResolver, method)
    assert pickle.loads(pickle.dumps(function, protocol)) is function
    assert copy.copy(function) is function and copy.deepcopy(function) is function


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_pickle_round_trip_of_resolved_package(dr, protocol):
    package = dr.ResolvedPackage(dr.PackageSpec("a", "1"), None, False, {"root"})
    package.note = "kept"
    back = pickle.loads(pickle.dumps(package, protocol))
    assert type(back) is dr.ResolvedPackage
    assert vars(back) == vars(package)
    assert back.is_error is False and "is_error" not in vars(back)


# --- match statements ---------------------------------------------------------


def classify(ns, value):
    match value:
        case ns.PackageSpec(name, version, [], False):
            return ("plain spec", name, version)
        case ns.PackageSpec(name, version, [first, *_], from_dist=True):
            return ("installed spec with extras", name, first)
        case ns.PackageSpec(name=name):
            return ("other spec", name)
        case ns.ResolutionResult(True, [], [], []):
            return ("empty success",)
        case ns.ResolutionResult(False, [ns.ResolvedPackage(spec=ns.PackageSpec(name=first)), *_], conflicts, [error]):
            return ("failure", first, len(conflicts), error)
        case ns.ResolvedPackage(spec=ns.PackageSpec(version=version), is_direct=True):
            return ("direct package", version)
    return ("no match",)


def cases(ns):
    return [
        ns.PackageSpec("a", "1"),
        ns.PackageSpec("b", "2", ["x", "y"], True),
        ns.PackageSpec("c", "3", ["x"]),
        ns.ResolutionResult(True),
        sample_result(ns),
        ns.ResolvedPackage(ns.PackageSpec("d", "4"), is_direct=True),
        ns.ResolvedPackage(ns.PackageSpec("e", "5")),
    ]


def test_match_with_positional_and_keyword_patterns(dr):
    expected = [
        ("plain spec", "a", "1"),
        ("installed spec with extras", "b", "x"),
        ("other spec", "c"),
        ("empty success",),
        ("failure", "Web", 1, "Failed to fetch dependencies for json==1.0: boom"),
        ("direct package", "4"),
        ("no match",),
    ]
    assert [classify(dr, value) for value in cases(dr)] == expected
    assert [classify(TWIN, value) for value in cases(TWIN)] == expected


def match_error(ns, value):
    with pytest.raises(TypeError) as caught:
        match value:
            case ns.PackageSpec(_, _, _, _, _):
                pass
            case ns.ResolvedPackage(_):
                pass
    return str(caught.value)


def test_too_many_positional_sub_patterns(dr):
    spec_error = match_error(dr, dr.PackageSpec("a", "1"))
    package_error = match_error(dr, dr.ResolvedPackage(dr.PackageSpec("a", "1")))
    assert spec_error == "PackageSpec() accepts 4 positional sub-patterns (5 given)"
    # An ordinary class has no __match_args__: no positional sub-pattern at all.
    assert package_error == "ResolvedPackage() accepts 0 positional sub-patterns (1 given)"
    assert match_error(TWIN, TwinSpec("a", "1")) == spec_error.replace("PackageSpec", "TwinSpec")


# --- help and pydoc -----------------------------------------------------------


MODULE_DOC_LINES = [
    "Dependency Resolver - Resolves package dependencies from configured indexes.",
    "- Conflict detection with first-wins strategy",
]


def test_help_renders_the_module_with_its_docstrings(dr, capsys):
    help(dr)
    text = capsys.readouterr().out
    for expected in MODULE_DOC_LINES + [
        "class DependencyResolver(builtins.object)",
        "class PackageSpec(builtins.object)",
        "Uses a first-wins strategy for conflict resolution:",
        "async resolve(self, package_specs: 'List[PackageSpec]') -> 'ResolutionResult'",
        "Resolve dependencies for a list of package specifications.",
        "A resolved package with its spec and metadata.",
        "Result of dependency resolution.",
        "PACKAGING_AVAILABLE = ",
    ]:
        assert expected in text, expected


@pytest.mark.parametrize("path, expected", [
    ("DependencyResolver._resolve_best_version", "Supports: ==, >=, <=, >, <, !=, ~=, and compound specifiers."),
    ("DependencyResolver._normalize_name", "Normalize package name according to PEP 503."),
    ("PackageSpec.to_dict", "Convert to dictionary for serialization."),
    ("ResolvedPackage", "A resolved package with its spec and metadata."),
])
def test_pydoc_renders_classes_and_methods(dr, path, expected):
    obj = dr
    for part in path.split("."):
        obj = getattr(obj, part)
    assert expected in pydoc.render_doc(obj, renderer=pydoc.plaintext)


def test_pydoc_html_and_helper_output(dr):
    html = pydoc.html.page(pydoc.describe(dr), pydoc.html.document(dr, dr.__name__))
    assert "Resolve&nbsp;dependencies&nbsp;for&nbsp;a&nbsp;list&nbsp;of&nbsp;package&nbsp;specifications." in html
    assert "Dependency&nbsp;Resolver&nbsp;-&nbsp;Resolves&nbsp;package&nbsp;dependencies" in html
    output = io.StringIO()
    pydoc.Helper(output=output).help(dr.DependencyResolver.get_package_dependencies)
    text = output.getvalue()
    assert "async get_package_dependencies(" in text
    assert "Fetch package dependencies from configured indexes." in text
