"""What a Python caller sees of the classes and their methods: names, docstrings,
signatures, awaitability, binding, and argument errors."""

import asyncio
import dataclasses
import gc
import inspect
import types
import warnings

import pytest

from frame_support import METHODS, METHODS_BY_QUALNAME, MODULE_NAME, method_of, plain_twin
from support import ListSub, SetSub, StrSub

FACES = pytest.mark.parametrize("face", METHODS, ids=lambda face: face.qualname)

RESOLVER_DOC = "\n".join([
    "",
    "    Resolves package dependencies using configured package indexes.",
    "    ",
    "    Uses a first-wins strategy for conflict resolution:",
    "    - The first version encountered for a package is kept",
    "    - Later conflicting versions generate warnings but are skipped",
    "    ",
    "    **Limitations:**",
    "    - Only handles exact version specifications (==) for dependencies",
    "    - Dependencies with version ranges (>=, <=, ~=, etc.) are currently skipped",
    "    - This is acceptable for Phase 2 usage with --no-deps installation",
    "    - Future versions should implement proper version range resolution",
    "    ",
    "    **Requirements:**",
    "    - Requires aiohttp for API access",
    "    - Will return errors if aiohttp is not available",
    "    ",
])


@pytest.fixture
def resolver(dr):
    return dr.DependencyResolver(object())


# --- classes --------------------------------------------------------------

@pytest.mark.parametrize("name, doc", [
    ("PackageSpec", "Specification for a package with version and extras."),
    ("ResolvedPackage", "A resolved package with its spec and metadata."),
    ("ResolutionResult", "Result of dependency resolution."),
    ("DependencyResolver", RESOLVER_DOC),
])
def test_class_identity_and_docstring(dr, name, doc):
    cls = getattr(dr, name)
    assert type(cls) is type
    assert cls.__mro__ == (cls, object)
    assert (cls.__name__, cls.__qualname__, cls.__module__) == (name, name, MODULE_NAME)
    assert cls.__doc__ == doc
    instance = cls.__new__(cls)
    instance.anything = 1  # instances carry a plain attribute dictionary
    assert vars(instance) == {"anything": 1}


@pytest.mark.parametrize("name, order", [
    ("PackageSpec", [
        "__module__", "__doc__", "__annotations__", "from_dist", "__hash__", "__eq__", "to_dict",
        "__dict__", "__weakref__", "__dataclass_params__", "__dataclass_fields__", "__replace__",
        "__init__", "__repr__", "__match_args__",
    ]),
    ("ResolvedPackage", [
        "__module__", "__doc__", "__annotations__", "path", "is_direct", "source", "is_error",
        "__init__", "to_dict", "__dict__", "__weakref__",
    ]),
    ("ResolutionResult", [
        "__module__", "__doc__", "__annotations__", "to_dict", "__dict__", "__weakref__",
        "__dataclass_params__", "__dataclass_fields__", "__replace__", "__hash__", "__init__",
        "__repr__", "__eq__", "__match_args__",
    ]),
    ("DependencyResolver", [
        "__module__", "__doc__", "__init__", "resolve", "get_package_dependencies",
        "_resolve_best_version", "_get_latest_version", "_get_all_versions", "_normalize_name",
        "__dict__", "__weakref__",
    ]),
])
def test_class_namespace_order(dr, name, order):
    # The order is what type() followed by dataclass() leaves behind.
    assert list(vars(getattr(dr, name))) == order


@pytest.mark.parametrize("name, fields", [
    ("PackageSpec", [("name", "str", dataclasses.MISSING, dataclasses.MISSING),
                     ("version", "str", dataclasses.MISSING, dataclasses.MISSING),
                     ("extras", "List[str]", dataclasses.MISSING, list),
                     ("from_dist", "bool", False, dataclasses.MISSING)]),
    ("ResolutionResult", [("success", "bool", dataclasses.MISSING, dataclasses.MISSING),
                          ("packages", "List[ResolvedPackage]", dataclasses.MISSING, list),
                          ("conflicts", "List[Dict[str, str]]", dataclasses.MISSING, list),
                          ("errors", "List[str]", dataclasses.MISSING, list)]),
])
def test_dataclass_fields(dr, name, fields):
    cls = getattr(dr, name)
    assert dataclasses.is_dataclass(cls)
    got = [(f.name, f.type, f.default, f.default_factory) for f in dataclasses.fields(cls)]
    assert got == fields
    assert cls.__annotations__ == {field_name: annotation for field_name, annotation, _, _ in fields}
    assert cls.__match_args__ == tuple(field_name for field_name, *_ in fields)
    params = cls.__dataclass_params__
    assert (params.init, params.repr, params.eq, params.order, params.frozen) == (True, True, True, False, False)


def test_dataclass_keeps_own_eq_and_hash_but_result_is_unhashable(dr):
    assert dr.PackageSpec.__eq__ is vars(dr.PackageSpec)["__eq__"]
    assert dr.PackageSpec.__hash__ is vars(dr.PackageSpec)["__hash__"]
    assert dr.ResolutionResult.__hash__ is None
    with pytest.raises(TypeError, match="unhashable type: 'ResolutionResult'"):
        hash(dr.ResolutionResult(True))


def test_dataclass_reprs(dr):
    spec = dr.PackageSpec("Requests", "2.0", ["b"], True)
    assert repr(spec) == "PackageSpec(name='Requests', version='2.0', extras=['b'], from_dist=True)"
    result = dr.ResolutionResult(False, errors=["x"])
    assert repr(result) == "ResolutionResult(success=False, packages=[], conflicts=[], errors=['x'])"
    package = dr.ResolvedPackage(spec)
    assert repr(package).startswith(f"<{MODULE_NAME}.ResolvedPackage object at 0x")


# --- methods --------------------------------------------------------------

@FACES
def test_method_attributes(dr, face):
    function = method_of(dr, face)
    assert function.__name__ == face.name
    assert function.__qualname__ == face.qualname
    assert function.__module__ == MODULE_NAME
    assert function.__doc__ == face.doc
    assert function.__defaults__ == face.defaults
    assert function.__kwdefaults__ is None
    assert list(function.__annotations__.items()) == list(face.annotations.items())
    assert all(type(value) is str for value in function.__annotations__.values())


@FACES
def test_signature_matches_plain_twin(dr, face):
    function = method_of(dr, face)
    expected = inspect.signature(plain_twin(face))
    assert inspect.signature(function) == expected
    assert str(inspect.signature(function)) == str(expected)
    kinds = {p.kind for p in inspect.signature(function).parameters.values()}
    assert kinds == {inspect.Parameter.POSITIONAL_OR_KEYWORD}


@FACES
def test_awaitability_reported_to_inspection(dr, resolver, face):
    function = method_of(dr, face)
    assert inspect.iscoroutinefunction(function) is face.awaitable
    assert asyncio.iscoroutinefunction(function) is face.awaitable
    if face.owner == "DependencyResolver":
        bound = getattr(resolver, face.name)
        assert inspect.iscoroutinefunction(bound) is face.awaitable
        assert asyncio.iscoroutinefunction(bound) is face.awaitable


def _instance(dr, owner):
    return {
        "PackageSpec": lambda: dr.PackageSpec("a", "1"),
        "ResolvedPackage": lambda: dr.ResolvedPackage(None),
        "ResolutionResult": lambda: dr.ResolutionResult(True),
        "DependencyResolver": lambda: dr.DependencyResolver(object()),
    }[owner]()


@FACES
def test_binding_like_a_python_function(dr, face):
    function = method_of(dr, face)
    cls = getattr(dr, face.owner)
    assert getattr(cls, face.name) is function
    obj = _instance(dr, face.owner)
    bound = getattr(obj, face.name)
    assert isinstance(bound, types.MethodType)
    assert bound.__func__ is function and bound.__self__ is obj
    assert bound == getattr(obj, face.name)
    assert function.__get__(None, cls) is function
    assert str(inspect.signature(bound)) == str(inspect.signature(plain_twin(face).__get__(obj)))


def test_class_read_method_needs_explicit_self(dr, resolver):
    assert dr.DependencyResolver._normalize_name(resolver, "A_b") == "a-b"
    assert dr.DependencyResolver._normalize_name(None, "A_b") == "a-b"  # self is never checked
    assert resolver._normalize_name(name="A_b") == "a-b"


# --- argument binding -----------------------------------------------------

def _binding_error(call):
    with pytest.raises(TypeError) as caught:
        call()
    return str(caught.value)


# (qualname, positional args after self, keyword args); self is passed by binding
BINDING_CASES = [
    ("DependencyResolver._normalize_name", (), {}),                       # 1 missing
    ("DependencyResolver._normalize_name", ("a", "b"), {}),               # too many
    ("DependencyResolver._normalize_name", ("a",), {"zzz": 1}),           # unknown keyword
    ("DependencyResolver._normalize_name", ("a",), {"name": "b"}),        # given twice
    ("DependencyResolver._normalize_name", (), {"nme": "a"}),             # near miss: Python suggests a name
    ("DependencyResolver.get_package_dependencies", (), {}),              # 2 missing
    ("DependencyResolver.get_package_dependencies", ("p", "1", None, False, 5), {}),
    ("DependencyResolver.get_package_dependencies", ("p",), {"extras": None}),
    ("DependencyResolver.get_package_dependencies", ("p", "1"), {"version": "2"}),
    ("DependencyResolver._resolve_best_version", (), {"extras": [], "zzz": 1}),
    ("DependencyResolver.resolve", ([], []), {}),
    ("DependencyResolver.resolve", (), {"packages": []}),
    ("DependencyResolver._get_all_versions", (), {}),
    ("DependencyResolver._get_latest_version", ("a",), {"package_name": "a"}),
    ("DependencyResolver.__init__", (), {}),
    ("DependencyResolver.__init__", (1, 2, 3), {}),
    ("ResolvedPackage.__init__", (), {"path": None}),
    ("ResolvedPackage.__init__", (1, None, False, None, 5), {}),
    ("ResolvedPackage.__init__", (1,), {"spec": 1}),
    ("ResolvedPackage.__init__", (1,), {"cached_path": "x"}),
    ("PackageSpec.__eq__", (), {}),
    ("PackageSpec.to_dict", (1,), {}),
    ("ResolutionResult.to_dict", (), {"self": 1}),
]


@pytest.mark.parametrize("qualname, args, kwargs", BINDING_CASES)
def test_binding_errors_match_plain_function(dr, qualname, args, kwargs):
    face = METHODS_BY_QUALNAME[qualname]
    obj = _instance(dr, face.owner)
    bound = getattr(obj, face.name)
    twin = plain_twin(face).__get__(obj)
    assert _binding_error(lambda: bound(*args, **kwargs)) == _binding_error(lambda: twin(*args, **kwargs))


@pytest.mark.parametrize("qualname, args, expected", [
    ("DependencyResolver.get_package_dependencies", (),
     "missing 3 required positional arguments: 'self', 'package_name', and 'version'"),
    ("DependencyResolver._resolve_best_version", ("r",),
     "missing 2 required positional arguments: 'package_name' and 'version_spec'"),
    ("ResolvedPackage.__init__", (1, 2, 3, 4, 5, 6),
     "takes from 2 to 5 positional arguments but 6 were given"),
])
def test_binding_errors_through_the_class(dr, qualname, args, expected):
    face = METHODS_BY_QUALNAME[qualname]
    message = _binding_error(lambda: method_of(dr, face)(*args))
    assert message == f"{qualname}() {expected}"
    assert message == _binding_error(lambda: plain_twin(face)(*args))


def test_binding_error_comes_before_type_checks(dr, resolver):
    # wrong type and a surplus keyword: the binding error wins
    assert "unexpected keyword argument 'zzz'" in _binding_error(lambda: resolver._normalize_name(5, zzz=1))
    assert "missing 1 required" in _binding_error(lambda: resolver.get_package_dependencies(5))


# --- argument type checks -------------------------------------------------

class FailingTruth:
    def __bool__(self):
        raise ZeroDivisionError("truth test")


LONG_NAME_TYPE = type("T" * 250, (), {})


def _type_message(argument, expected, got):
    return f"Argument '{argument}' has incorrect type (expected {expected}, got {got})"


# (qualname, args after self, kwargs, argument, expected type, got type name)
TYPE_CASES = [
    ("DependencyResolver._normalize_name", (5,), {}, "name", "str", "int"),
    ("DependencyResolver._normalize_name", (None,), {}, "name", "str", "NoneType"),
    ("DependencyResolver._normalize_name", (b"x",), {}, "name", "str", "bytes"),
    ("DependencyResolver._normalize_name", (), {"name": StrSub("x")}, "name", "str", "StrSub"),
    ("DependencyResolver._normalize_name", (LONG_NAME_TYPE(),), {}, "name", "str", "T" * 200),
    ("DependencyResolver.resolve", ((),), {}, "package_specs", "list", "tuple"),
    ("DependencyResolver.resolve", (None,), {}, "package_specs", "list", "NoneType"),
    ("DependencyResolver.resolve", (ListSub(),), {}, "package_specs", "list", "ListSub"),
    ("DependencyResolver.get_package_dependencies", (1, 2), {}, "package_name", "str", "int"),
    ("DependencyResolver.get_package_dependencies", ("p", None), {}, "version", "str", "NoneType"),
    ("DependencyResolver.get_package_dependencies", ("p", "1", ()), {}, "extras", "list", "tuple"),
    ("DependencyResolver.get_package_dependencies", ("p", "1"), {"extras": ListSub()}, "extras", "list", "ListSub"),
    ("DependencyResolver._resolve_best_version", (1, 2, 3), {}, "package_name", "str", "int"),
    ("DependencyResolver._resolve_best_version", ("p", StrSub(">1")), {}, "version_spec", "str", "StrSub"),
    ("DependencyResolver._resolve_best_version", ("p", ">1", "a"), {}, "extras", "list", "str"),
    ("DependencyResolver._get_latest_version", (StrSub("p"),), {}, "package_name", "str", "StrSub"),
    ("DependencyResolver._get_all_versions", (None,), {}, "package_name", "str", "NoneType"),
    ("ResolvedPackage.__init__", (None, b"p"), {}, "path", "str", "bytes"),
    ("ResolvedPackage.__init__", (None, StrSub("p")), {}, "path", "str", "StrSub"),
    ("ResolvedPackage.__init__", (None, b"p", True, [1]), {}, "path", "str", "bytes"),
    ("ResolvedPackage.__init__", (None,), {"source": frozenset()}, "source", "set", "frozenset"),
    ("ResolvedPackage.__init__", (None,), {"source": ["a"]}, "source", "set", "list"),
    ("ResolvedPackage.__init__", (None,), {"source": SetSub()}, "source", "set", "SetSub"),
]


@pytest.mark.parametrize("qualname, args, kwargs, argument, expected, got", TYPE_CASES)
def test_argument_type_check_message(dr, qualname, args, kwargs, argument, expected, got):
    face = METHODS_BY_QUALNAME[qualname]
    obj = _instance(dr, face.owner)
    with pytest.raises(TypeError) as caught:
        getattr(obj, face.name)(*args, **kwargs)
    assert str(caught.value) == _type_message(argument, expected, got)
    if got.endswith("Sub"):  # a subclass of the expected built-in type
        assert caught.value.__notes__ and all(type(note) is str for note in caught.value.__notes__)
    else:
        assert not hasattr(caught.value, "__notes__")


@pytest.mark.parametrize("qualname, args", [
    ("DependencyResolver.get_package_dependencies", (1, 2, None, FailingTruth())),
    ("ResolvedPackage.__init__", (None, b"p", FailingTruth(), frozenset())),
])
def test_truth_value_is_taken_before_type_checks(dr, qualname, args):
    face = METHODS_BY_QUALNAME[qualname]
    obj = _instance(dr, face.owner)
    with pytest.raises(ZeroDivisionError, match="truth test"):
        getattr(obj, face.name)(*args)


@pytest.mark.parametrize("qualname, args", [
    ("DependencyResolver.resolve", ((),)),
    ("DependencyResolver.get_package_dependencies", ("p", 1)),
    ("DependencyResolver._resolve_best_version", ("p", ">1", "x")),
    ("DependencyResolver._get_latest_version", (StrSub("p"),)),
    ("DependencyResolver._get_all_versions", (None,)),
])
def test_refused_argument_makes_no_coroutine(dr, resolver, qualname, args):
    name = METHODS_BY_QUALNAME[qualname].name
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        with pytest.raises(TypeError):
            getattr(resolver, name)(*args)
        gc.collect()
    assert [str(w.message) for w in seen] == []


def test_checked_methods_accept_none_where_allowed(dr, resolver):
    package = dr.ResolvedPackage(None, None, False, None)
    assert package.path is None and package.source == set()
    coroutine = resolver.get_package_dependencies("p", "1", None, None)
    coroutine.close()
    assert asyncio.iscoroutine(coroutine)
