"""Generated dependency graphs resolved by the compiled resolver and by the
walk model (reference/checked.py): same result, same collaborator calls in the same order, same log
lines.  Also arbitrary arguments for every method of the four classes."""

import collections
import re

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from fakes import RecordingLogger, Settings
from reference.checked import walk_model
from support import ListSub, SetSub, StrSub, make_resolver, outcome, run_now

EXAMPLES = 300
SETTINGS = settings(max_examples=EXAMPLES, deadline=None, suppress_health_check=[HealthCheck.too_slow])

# Spellings that normalise alike, letters whose lower-casing depends on context
# or grows the string, and leading or trailing separator runs.
NAME_VARIANTS = ["alpha", "Alpha", "ALPHA", "beta-pkg", "Beta_Pkg", "beta.pkg", "beta._-pkg", "gamma",
                 "ΑΣ", "ας", "İx", "i̇x", "ẞig", "ǅz", "_lead", "trail.", "", "My Pkg"]
NAME_ALPHABET = "aAzZ-_.ΣσςİẞßǅΩ 1"
LISTED = ["1.0", "2.0", "1.5", "1.0.0", "2.0b1", "3.0.dev1"]
VERSION_POOL = ["1.0", "1.0.0", "2.0", "1.5", "2.0b1", "3.0.dev1", "10.0", "1.0.post1", "not-a-version", "0!2.5"]
# Whitespace that regular expressions count as \s, ASCII and beyond.
BLANKS = [" ", "", "\t", "\n", "\x0b", "\x1c", "\x1f", "\x85", "\u00a0", "\u2003", "\u3000"]
# Specifiers that select one of the listed versions, and odd ones: invalid, pre-release pins,
# pins that only the exact-pin pattern reads, non-ASCII blanks and digits.
PLAIN_SPECS = ["", "==1.0", "== 2.0", " ==1.5", ">=1.0", "<2", ">=1.0,<2.0", "~=1.0", "!=1.5", ">=2.0b1"]
ODD_SPECS = ["  ", "==1.0,<2.0", "=>1.0", "==2.0b1", "===1.0", "==latest", "1.0", "==1.0.*",
             "==\u00a01.0", "==١.0", "==1.0 ; junk", "\u2003==\t2.0"]
SPEC_ALPHABET = " \t\n\u00a0\u2003\x1c=<>!~,.*0123456789ab_-١"
MARKER_POOL = ["", None, "python_version < '3.8'", "extra == 'a' or extra == 'b'", "extra == socks",
               "extra == ''", "extra=='socks'", "extra == 'socks\""]
EXTRAS_POOL = [[], ["socks"], ["a", "b"], ["b"], ["Socks"], ["z", "A", "a", "a"], None]
PATH_POOL = ["/cache/pkg.whl", "", None, "/cache/other.tar.gz"]


class ScenarioClient:
    """An index client that answers by package name and journals every call.

    An exception instance stored as an answer is raised from the call."""

    def __init__(self, dependencies, versions, installed, default_versions, calls):
        self.dependencies = dependencies
        self.versions = versions
        self.installed = installed
        self.default_versions = default_versions
        self.calls = calls

    @staticmethod
    def _answer(value):
        if isinstance(value, BaseException):
            raise value
        return value

    async def get_dependencies(self, name, version):
        self.calls.append(("get_dependencies", name, version))
        return self._answer(self.dependencies.get(name))

    async def get_versions(self, name):
        self.calls.append(("get_versions", name))
        return self._answer(self.versions.get(name, self.default_versions))

    def check_specifier_in_dist(self, name, version_spec, extras):
        self.calls.append(("check_specifier_in_dist", name, version_spec, extras))
        return self._answer(self.installed.get(name))


class ScenarioCache:
    def __init__(self, paths, calls):
        self.paths = paths
        self.calls = calls

    def get_cached_package(self, name, version, extras_key):
        self.calls.append(("get_cached_package", name, version, extras_key))
        return self.paths.get(name)


class EmptyScenarioCache(ScenarioCache):
    """A cache whose truth value is false: it must never be asked."""

    def __len__(self):
        return 0


def rarely(strategy, otherwise, one_in=10):
    """``strategy`` about once in ``one_in`` draws, ``otherwise`` the rest."""
    return st.integers(1, one_in).flatmap(lambda n: strategy if n == one_in else otherwise)


names = st.one_of(st.sampled_from(NAME_VARIANTS), st.text(NAME_ALPHABET, max_size=6))
version_specs = rarely(st.one_of(st.sampled_from(ODD_SPECS), st.text(SPEC_ALPHABET, max_size=10)),
                       st.sampled_from(PLAIN_SPECS), one_in=3)
# Extra conditions with every kind of blank and quotation mark around the name.
extra_conditions = st.builds(
    lambda before, blank1, blank2, quote1, extra, quote2, after:
        f"{before}extra =={blank1}{quote1}{extra}{quote2}{blank2}{after}",
    st.sampled_from(["", "python_version >= '3' and ", "os_name == 'nt' or "]),
    st.sampled_from(BLANKS), st.sampled_from(BLANKS),
    st.sampled_from(["'", '"', ""]), st.sampled_from(["socks", "a", "b", "Socks", "sócks", "x y"]),
    st.sampled_from(["'", '"', ""]),
    st.sampled_from(["", " and extra == 'b'", ")"]))
markers = rarely(st.just(5), st.one_of(st.sampled_from(MARKER_POOL), extra_conditions), one_in=30)


@st.composite
def records(draw, name_choices):
    record = {}
    if draw(st.booleans()):
        record["markers"] = draw(markers)
    # Each kind of malformed record turns up in about one record in thirty.
    record["name"] = draw(rarely(st.sampled_from([None, 5]), name_choices, one_in=30))
    record["version_spec"] = draw(rarely(st.just(None), version_specs, one_in=30))
    if draw(st.booleans()):
        record["extras"] = draw(rarely(st.just(("socks",)), st.sampled_from(EXTRAS_POOL), one_in=30))
    for key in ("name", "version_spec"):
        if draw(st.integers(1, 40)) == 40:
            del record[key]
    return record


@st.composite
def scenarios(draw):
    pool = draw(st.lists(names, min_size=2, max_size=9))
    name_choices = st.sampled_from(pool)
    failures = st.builds(lambda kind, text: kind(text),
                         st.sampled_from([RuntimeError, LookupError, ValueError]),
                         st.sampled_from(["index down", ""]))
    # Most names have a dependency list; a few fail, have none, or answer falsy.
    dependency_answers = rarely(st.one_of(st.sampled_from([None, [], {}]), failures),
                                st.lists(records(name_choices), max_size=4))
    version_lists = rarely(st.one_of(st.sampled_from([None, ("1.0",)]), failures),
                           st.lists(rarely(st.sampled_from(VERSION_POOL + [3]), st.sampled_from(LISTED), one_in=4),
                                    min_size=1, max_size=5))
    installed = rarely(st.sampled_from(["", "1.0", "9.9"]), st.just(None))
    root = st.tuples(name_choices, st.sampled_from(VERSION_POOL), st.sampled_from(EXTRAS_POOL),
                     rarely(st.just(True), st.just(False)))
    # Few roots, so that most names of the pool are left for dependencies.
    roots = rarely(st.just([]), st.lists(root, min_size=1, max_size=3), one_in=30)
    cache = st.one_of(st.none(), st.tuples(st.sampled_from([ScenarioCache, EmptyScenarioCache]),
                                           st.dictionaries(name_choices, st.sampled_from(PATH_POOL))))
    answers_per_name = lambda answers: st.fixed_dictionaries({name: answers for name in pool})
    return {
        "roots": draw(roots),
        "dependencies": draw(answers_per_name(dependency_answers)),
        "versions": draw(answers_per_name(version_lists)),
        "default_versions": draw(st.sampled_from([["1.0"], ["2.0", "1.0"], [], None])),
        "installed": draw(answers_per_name(installed)),
        "cache": draw(cache),
        "bytes_path": draw(rarely(st.just(True), st.just(False))),
    }


def collaborators(scenario):
    calls = []
    client = ScenarioClient(scenario["dependencies"], scenario["versions"], scenario["installed"],
                            scenario["default_versions"], calls)
    cache = None
    if scenario["cache"] is not None:
        cache_class, paths = scenario["cache"]
        if scenario["bytes_path"]:
            # A truthy cached path that is not a str ends the walk with a TypeError.
            paths = {name: path.encode() if path else path for name, path in paths.items()}
        cache = cache_class(paths, calls)
    return client, cache, calls


def resolve_with_module(dr, scenario, specs):
    client, cache, calls = collaborators(scenario)
    logger = RecordingLogger()
    dr.logger = logger
    resolver = make_resolver(dr, client, cache)
    try:
        produced = run_now(resolver.resolve(list(specs)))
    except Exception as e:
        produced = e
    return outcome(produced), calls, logger.lines()


def resolve_with_model(scenario, specs, packaging_available):
    client, cache, calls = collaborators(scenario)
    logger = RecordingLogger()
    model = walk_model(client, cache, logger, packaging_available)
    try:
        produced = run_now(model.resolve(list(specs)))
    except Exception as e:
        produced = e
    return outcome(produced), calls, logger.lines()


@pytest.mark.parametrize("packaging_available", [True, False], ids=["packaging", "no-packaging"])
def test_walk_matches_model(dr, monkeypatch, packaging_available):
    monkeypatch.setattr(dr, "PACKAGING_AVAILABLE", packaging_available)
    monkeypatch.setattr(dr, "logger", dr.logger)
    generated = []

    @SETTINGS
    @given(scenario=scenarios())
    def check(scenario):
        generated.append(scenario)
        specs = [dr.PackageSpec(name, version, list(extras) if extras is not None else None, from_dist)
                 for name, version, extras, from_dist in scenario["roots"]]
        module_outcome, module_calls, module_log = resolve_with_module(dr, scenario, specs)
        model_outcome, model_calls, model_log = resolve_with_model(scenario, specs, packaging_available)
        assert module_outcome == model_outcome
        assert module_calls == model_calls
        assert module_log == model_log

    check()
    packages = sum(len(s["roots"]) + len(s["dependencies"]) for s in generated)
    print(f"\nwalk against model ({'with' if packaging_available else 'without'} packaging): "
          f"{len(generated)} generated graphs, {packages} roots and dependency entries")
    assert len(generated) >= EXAMPLES // 2


# --- arbitrary arguments ------------------------------------------------------

class TruthRefused(Exception):
    pass


class RefusesTruth:
    def __bool__(self):
        raise TruthRefused("no truth value")


class StubIndexClient:
    def __init__(self, settings_manager):
        self.settings_manager = settings_manager


def _recursive_list():
    items = []
    items.append(items)
    return items


def argument_values(dr):
    spec = dr.PackageSpec("Pkg", "1.0", ["b", "a"])
    objects = [
        None, 0, 1, True, 1.5, "", "pkg", "Foo_BAR.baz", StrSub("x"), [], ["a"], ListSub(["a"]), (), ("a",),
        set(), {"a"}, frozenset(), SetSub(), {}, {"name": "x"}, b"pkg", bytearray(b"x"), object(),
        RefusesTruth(), _recursive_list(), spec, dr.PackageSpec(None, [], None),
        dr.ResolvedPackage(spec), dr.ResolutionResult(success=True),
        dr.ResolutionResult(True, [object()]), dr.DependencyResolver(Settings()), int, str,
    ]
    # Drawn by index: some of these objects refuse to be hashed or compared.
    return st.one_of(st.integers(0, len(objects) - 1).map(objects.__getitem__),
                     st.text(max_size=8), st.lists(st.text(max_size=3), max_size=3), st.integers())


@st.composite
def calls(draw, parameters, checks, values):
    """Positional and keyword arguments near the method's own shape: mostly the right
    parameters, sometimes one too many, one missing, repeated or unknown; a checked
    parameter gets a value of its own type half of the time."""
    names = ["self"] + parameters
    own_type = {name: {str: st.text(max_size=8), list: st.lists(st.text(max_size=3), max_size=3),
                       set: st.sets(st.text(max_size=3), max_size=3)}[expected]
                for name, expected, _ in checks}
    value_for = lambda name: st.one_of(own_type[name], values) if name in own_type else values
    positional = draw(st.integers(0, len(names) + 1))
    args = [draw(value_for(name)) for name in (names + ["surplus"])[:positional]]
    kwargs = {name: draw(value_for(name)) for name in names[positional:] if draw(st.integers(0, 4))}
    if draw(st.integers(0, 4)) == 0:
        kwargs[draw(st.sampled_from(names + ["bogus", "Name"]))] = draw(values)
    return args, kwargs


# Parameters after self, their defaults, the parameters whose truth value is taken,
# and the exact-type checks (parameter, type, None allowed), in the order they apply.
FACES = {
    ("PackageSpec", "__init__"): (["name", "version", "extras", "from_dist"], {"extras": [], "from_dist": False}, [], []),
    ("PackageSpec", "__hash__"): ([], {}, [], []),
    ("PackageSpec", "__eq__"): (["other"], {}, [], []),
    ("PackageSpec", "__repr__"): ([], {}, [], []),
    ("PackageSpec", "to_dict"): ([], {}, [], []),
    ("ResolvedPackage", "__init__"): (["spec", "path", "is_direct", "source"],
                                      {"path": None, "is_direct": False, "source": None},
                                      ["is_direct"], [("path", str, True), ("source", set, True)]),
    ("ResolvedPackage", "to_dict"): ([], {}, [], []),
    ("ResolutionResult", "__init__"): (["success", "packages", "conflicts", "errors"],
                                       {"packages": [], "conflicts": [], "errors": []}, [], []),
    ("ResolutionResult", "to_dict"): ([], {}, [], []),
    ("DependencyResolver", "__init__"): (["settings_manager", "package_cache"], {"package_cache": None}, [], []),
    ("DependencyResolver", "resolve"): (["package_specs"], {}, [], [("package_specs", list, False)]),
    ("DependencyResolver", "get_package_dependencies"): (
        ["package_name", "version", "extras", "from_dist"], {"extras": None, "from_dist": False}, ["from_dist"],
        [("package_name", str, False), ("version", str, False), ("extras", list, True)]),
    ("DependencyResolver", "_resolve_best_version"): (
        ["package_name", "version_spec", "extras"], {"extras": None}, [],
        [("package_name", str, False), ("version_spec", str, False), ("extras", list, True)]),
    ("DependencyResolver", "_get_latest_version"): (["package_name"], {}, [], [("package_name", str, False)]),
    ("DependencyResolver", "_get_all_versions"): (["package_name"], {}, [], [("package_name", str, False)]),
    ("DependencyResolver", "_normalize_name"): (["name"], {}, [], [("name", str, False)]),
}
AWAITABLE = {"resolve", "get_package_dependencies", "_resolve_best_version", "_get_latest_version",
             "_get_all_versions"}


def bind(parameters, defaults, args, kwargs):
    """Python's binding rules for a function with these positional-or-keyword parameters
    (self included in ``args``); None when the call cannot bind."""
    names = ["self"] + parameters
    if len(args) > len(names):
        return None
    bound = dict(zip(names, args))
    for key, value in kwargs.items():
        if key not in names or key in bound:
            return None
        bound[key] = value
    for name in names:
        if name not in bound:
            if name not in defaults:
                return None
            bound[name] = defaults[name]
    return bound


def expected_refusal(bound, truth_params, checks):
    """The exception the argument checks raise before the body runs, or None."""
    for name in truth_params:
        try:
            bool(bound[name])
        except TruthRefused as e:
            return e
    for name, expected, allow_none in checks:
        value = bound[name]
        if value is None and allow_none:
            continue
        if type(value) is not expected:
            return TypeError(f"Argument '{name}' has incorrect type "
                             f"(expected {expected.__name__}, got {type(value).__name__})")
    return None


@pytest.mark.parametrize("class_name, method_name", list(FACES), ids=lambda part: str(part))
def test_arbitrary_arguments_raise_only_type_errors(dr, monkeypatch, class_name, method_name):
    monkeypatch.setattr(dr, "PackageIndexClient", StubIndexClient)
    parameters, defaults, truth_params, checks = FACES[(class_name, method_name)]
    method = getattr(getattr(dr, class_name), method_name)
    generated = collections.Counter()

    # Derandomized: the same calls every run, so the counts below cannot
    # come out short by chance.
    @settings(max_examples=150, deadline=None, derandomize=True)
    @given(call=calls(parameters, checks, argument_values(dr)))
    def check(call):
        args, kwargs = call
        bound = bind(parameters, defaults, args, kwargs)
        try:
            returned = method(*args, **kwargs)
        except (TypeError, AttributeError, TruthRefused) as e:
            raised = e
        else:
            raised = None
            if method_name in AWAITABLE:
                assert type(returned).__name__ == "coroutine" or hasattr(returned, "send")
                returned.close()

        if bound is None:
            generated["unbindable"] += 1
            assert type(raised) is TypeError, (args, kwargs, raised)
            return
        refusal = expected_refusal(bound, truth_params, checks)
        generated["refused" if refusal is not None else "accepted"] += 1
        if refusal is not None:
            assert (type(raised), str(raised)) == (type(refusal), str(refusal))
            return
        if method_name in AWAITABLE:
            assert raised is None
        elif method_name == "_normalize_name":
            assert returned == re.sub(r"[-_.]+", "-", bound["name"].lower())
        elif (class_name, method_name) == ("PackageSpec", "__eq__") and not isinstance(bound["other"], dr.PackageSpec):
            assert raised is None and returned is False

    check()
    print(f"\n{class_name}.{method_name}: {generated.total()} generated calls ({dict(generated)})")
    assert generated.total() >= 100 and generated["accepted"] > 0
