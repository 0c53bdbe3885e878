"""Version selection with the native engine must be indistinguishable from
selection with packaging.

Each comparison runs the same selections in two fresh interpreters, one with
the engine and one with it switched off (DEPENDENCY_RESOLVER_NATIVE_VERSIONS=0),
for the installed packaging and for one release of each family the engine
knows, and compares everything a host could see: results, exceptions, log
lines (with packaging's own messages), client calls and calls on str
subclasses. sys.monitoring counts packaging's Version constructions, which
shows whether the engine answered at all.
"""

import asyncio
import importlib.metadata
import json
import os
import random
import subprocess
import sys
from pathlib import Path

import packaging.specifiers
import packaging.version
import pytest

import versions_support
from leak_support import InstantClient, assert_no_growth
from selection_runner import PackagingCalls
from support import SilentLogger, StrSub, make_resolver, oracle_missing, run_now

TESTS = Path(__file__).resolve().parent
RUNNER = TESTS / "selection_runner.py"

# One release of each family the engine knows (25.0 and 26.4 among them),
# besides the installed one.
INSTALLED = importlib.metadata.version("packaging")
RELEASES = [release for release in ["22.0", "23.1", "25.0", "26.1", "26.4"] if release != INSTALLED]
# Generated selections per release; raise it for a longer run.
GENERATED = int(os.environ.get("NATIVE_SELECTION_CASES", "2000"))


def release_path(release):
    """A folder holding packaging `release` alone (installed once, then reused)."""
    try:
        return versions_support.release_directory(release)
    except versions_support.SetupFailed as failure:
        oracle_missing(str(failure))


@pytest.fixture(scope="module", params=["installed"] + RELEASES)
def packaging_path(request):
    """PYTHONPATH entry for the packaging release under test ('' for the installed one)."""
    return "" if request.param == "installed" else str(release_path(request.param))


def run(request, packaging_path="", engine=True, extra_env=None):
    env = versions_support.engine_environment(engine, packaging_path)
    env.update(extra_env or {})
    done = subprocess.run([sys.executable, str(RUNNER)], input=json.dumps(request), capture_output=True,
                          text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def compare(request, packaging_path=""):
    """Runs `request` with and without the engine; returns both outcome lists after checking they agree."""
    on = run(request, packaging_path, engine=True)
    off = run(request, packaging_path, engine=False)
    assert on["packaging_version"] == off["packaging_version"]
    for case, with_engine, without in zip(request["cases"], on["outcomes"], off["outcomes"]):
        seen = {key: value for key, value in with_engine.items() if key != "packaging"}
        expected = {key: value for key, value in without.items() if key != "packaging"}
        assert seen == expected, f"case {case!r} under packaging {on['packaging_version']}"
    return on["outcomes"], off["outcomes"]


# ----------------------------------------------------------- generated cases

RELEASE_PARTS = ["1", "1.0", "1.0.0", "1.1", "1.2", "2", "2.0", "2.0.0.0", "2.20", "2.20.3", "0.9", "0", "0.0",
                 "10.0", "1.10", "1.2.3.4", "01.00", "3.0.1"]
SUFFIXES = ["", "", "", "", "a1", "b2", "rc1", "c1", "alpha", "-beta.2", ".pre3", "preview", ".dev0", "dev", "-dev1",
            ".post1", "-1", "post", "r2", "rev3", ".post1.dev2", "a1.post2", "rc1.dev3", "a", "_post_4"]
LOCALS = ["", "", "", "", "", "+local", "+ubuntu.1", "+1.a", "+Local-7", "+0", "+abc_def"]
PREFIXES = ["", "", "", "", "v", "V", "1!", "0!", "v2!"]
INVALID_VERSIONS = ["", "1.0\x00", "1.0-", "1..0", "latest", "1.0+", "dev", "1.0.dev1.post1", "1.0_1", "1.0a1--1", " ", "-1"]
HANDED_BACK_VERSIONS = ["1.0\u00e9", "1" + "0" * 20, "99999999999999999999.1", "1.0+\u00e9", "\u00a01.0",
                        "1." + "0" * 18, "123456789012345678"]
WHITESPACE = ["", "", "", "", " ", "\t", "\n", "\x1c", "\x1f", "\r\n "]
OPERATORS = ["==", "!=", "<=", ">=", "<", ">", "~=", "==", ">=", "<", "==="]
INVALID_SPECIFIERS = ["=>1.0", "~=1", ">=1.0.*", "==1.0+loc.*", "1.0", "<1.0+local", "==", ">= 1.0 .0", "~=1.0+a",
                      ">=1.0,,<2", "==1.0.*.*", "!=v", "=== ", "<>1.0", "~= 1.*"]


def random_version(rng):
    roll = rng.random()
    if roll < 0.06:
        return rng.choice(INVALID_VERSIONS)
    if roll < 0.08:
        return rng.choice(HANDED_BACK_VERSIONS)
    text = rng.choice(PREFIXES) + rng.choice(RELEASE_PARTS) + rng.choice(SUFFIXES) + rng.choice(LOCALS)
    if rng.random() < 0.15:
        text = text.upper() if rng.random() < 0.5 else text.replace(".", rng.choice("-_"), 1)
    return rng.choice(WHITESPACE) + text + rng.choice(WHITESPACE)


def equal_spellings(rng):
    """Listed versions that packaging orders as equal: listing order decides among them."""
    base = rng.choice(["1.0", "2.20", "0.9", "1!1.0"])
    spellings = [base, base + ".0", "v" + base, base.upper() + ".0.0", " " + base + " "]
    if rng.random() < 0.5:
        spellings = [s + ".post1" for s in spellings] + [base + "-1", base + "post1", base + ".rev1"]
    return rng.sample(spellings, rng.randint(2, len(spellings)))


def random_listing(rng):
    listed = [random_version(rng) for _ in range(rng.randint(0, 10))]
    if rng.random() < 0.3:
        listed += equal_spellings(rng)
        rng.shuffle(listed)
    return listed


def random_item(rng):
    op = rng.choice(OPERATORS)
    version = rng.choice(PREFIXES[:6]) + rng.choice(RELEASE_PARTS)
    if op in ("==", "!=") and rng.random() < 0.3:
        version += ".*"
    elif op in ("==", "!=", ">", ">=", "<", "<=") and rng.random() < 0.3:
        version += rng.choice(SUFFIXES)
        if op in ("==", "!=") and rng.random() < 0.2:
            version += rng.choice(LOCALS)
    return rng.choice(["", " "]) + op + rng.choice(["", "", " "]) + version + rng.choice(WHITESPACE[:6])


def random_specifier(rng):
    roll = rng.random()
    if roll < 0.05:
        return rng.choice(INVALID_SPECIFIERS)
    if roll < 0.07:
        return rng.choice([",", " , ", "\t"])
    items = [random_item(rng) for _ in range(rng.choice([1, 1, 2, 2, 3]))]
    if rng.random() < 0.05:
        items.append("")
    return ",".join(items)


def generated_cases(seed, count):
    rng = random.Random(seed)
    cases = []
    for _ in range(count):
        listed = random_listing(rng)
        if rng.random() < 0.25:
            cases.append({"method": "latest", "versions": listed})
        else:
            cases.append({"method": "best", "spec": random_specifier(rng), "versions": listed})
    return cases


def decided_by_engine(on, off, cases):
    """How many cases that packaging had to parse versions for the engine answered without packaging."""
    parsed = [(a, b) for a, b, case in zip(on, off, cases) if b["packaging"]["Version"] > 0]
    answered = [a for a, _ in parsed if a["packaging"]["Version"] == 0]
    return len(answered), len(parsed)


def test_generated_selections_match(packaging_path):
    cases = generated_cases(f"selections-{packaging_path}", GENERATED)
    on, off = compare({"cases": cases}, packaging_path)
    answered, parsed = decided_by_engine(on, off, cases)
    # Most selections stay clear of what the engine hands back.
    assert answered >= parsed * 0.6, (answered, parsed)


# ------------------------------------------------------------- chosen cases

CHOSEN = [
    # Equal versions: listing order decides, in both directions.
    {"method": "best", "spec": ">=1.0", "versions": ["1.0", "1.0.0", "v1.0"]},
    {"method": "best", "spec": ">=1.0", "versions": ["1.0.0", "1.0", "v1.0"]},
    {"method": "best", "spec": ">=1.0", "versions": ["v1.0", "1.0.0", "1.0"]},
    {"method": "latest", "versions": ["1.0.0", "1.0", "0.9"]},
    {"method": "latest", "versions": ["0.9", "1.0", "1.0.0"]},
    # Pre- and development releases are never chosen, even when named.
    {"method": "best", "spec": ">=1.0", "versions": ["1.0", "1.5", "2.0.dev1", "2.0b1", "not-a-version"]},
    {"method": "best", "spec": "==2.0b1", "versions": ["2.0b1", "1.0"]},
    {"method": "latest", "versions": ["2.0rc1", "1.0"]},
    {"method": "latest", "versions": ["2.0rc1"]},
    {"method": "latest", "versions": ["nonsense", "2.0rc1"]},
    # Invalid specifiers: the warning carries packaging's own message.
    {"method": "best", "spec": "=>1.0", "versions": ["1.0"]},
    {"method": "best", "spec": "~=1", "versions": ["1.0"]},
    {"method": "best", "spec": ">=1.0.*", "versions": ["1.0"]},
    # Handed back: ===, non-ASCII, huge numbers, str subclasses, other containers.
    {"method": "best", "spec": "===1.0", "versions": ["1.0", "1.0.0"]},
    {"method": "best", "spec": ">=1.0", "versions": ["1.0", "2.0\u00e9", "1.5"]},
    {"method": "best", "spec": ">=1.0", "versions": ["1.0", "1" + "0" * 30, "1.5"]},
    {"method": "latest", "versions": ["1" + "0" * 5000, "1.0"]},
    {"method": "best", "spec": ">=1.0", "versions": ["1.0", {"str_subclass": "1.5"}, "1.2"]},
    {"method": "latest", "versions": [{"str_subclass": "1.5"}, "1.2"]},
    {"method": "best", "spec": ">=1.0", "versions": {"tuple": ["1.0", "1.5"]}},
    {"method": "best", "spec": ">=1.0", "versions": {"list_subclass": ["1.0", "1.5"]}},
    {"method": "best", "spec": ">=1.0", "versions": ["1.0", {"int": 3}, "1.5"]},
    {"method": "latest", "versions": [{"int": 3}]},
    {"method": "latest", "versions": {"tuple": ["2.0", "1.0"]}},
    # Nothing listed, nothing matching.
    {"method": "best", "spec": ">=1.0", "versions": None},
    {"method": "best", "spec": ">=1.0", "versions": []},
    {"method": "best", "spec": ">=3", "versions": ["1.0", "2.0"]},
    {"method": "latest", "versions": []},
    # Awaiting a client that suspends.
    {"method": "best", "spec": ">=1.0,<2", "versions": ["1.0", "1.9", "2.0"], "suspend": True},
    {"method": "latest", "versions": ["1.0", "1.9"], "suspend": True},
]


def test_chosen_selections_match(packaging_path):
    on, off = compare({"cases": CHOSEN}, packaging_path)
    answered, parsed = decided_by_engine(on, off, CHOSEN)
    assert answered > 0


# --------------------------------------------- parses kept from call to call

# Selections whose answer would change if a kept parse were ever confused
# with another text's: more distinct versions than are kept (the best one,
# listed first, must survive every later text), texts either side of the
# longest kept length, a specifier set too long to keep, and a specifier's
# kept parse displaced by hundreds of other selections while its own
# selection awaits the index.
DISPLACING = """
from fakes import FakeIndexClient, Settings
for i in range(600):
    inner = module.DependencyResolver(Settings())
    inner.client = FakeIndexClient(versions={"pkg": ["1.0", "2.0"]})
    step = inner._resolve_best_version("pkg", f">={i}.0,<{i + 5}")
    try:
        step.send(None)
    except StopIteration:
        pass
"""
MANY = [f"1.{i}" for i in range(3000)]
LONG_SPEC = ">=1.0, !=1.1, !=1.2, !=1.3, !=1.4, !=1.5, !=1.6, !=1.7, !=1.8.*, <3"
MEMO_CASES = [
    {"method": "best", "spec": ">=1.0", "versions": ["9999.0"] + MANY},
    {"method": "latest", "versions": ["9999.0"] + MANY},
    {"method": "best", "spec": ">=1.0", "versions": MANY + MANY[::-1]},
    {"method": "best", "spec": ">=1", "versions": ["1.0.0.0.0.0.0.0.0.0.0.9", "1.0.0.0.0.0.0.0.0.0.0.10",
                                                   "1.0.0.0.0.0.0.0.0.0.0.0.8", "1.0.0.0.0.0.0.0.0.0.0.9"]},
    {"method": "best", "spec": LONG_SPEC, "versions": ["1.0", "1.8.1", "1.9", "2.0", "3.0"]},
    {"method": "best", "spec": LONG_SPEC, "versions": ["1.1", "1.9", "1.8.2"]},
    {"method": "best", "spec": ">=1.0,<2", "versions": ["1.0", "1.5", "2.5"], "during": DISPLACING},
    {"method": "best", "spec": ">=1.0,<2", "versions": ["1.0", "1.6", "2.5"]},
]


def test_kept_parses_answer_as_parsing_again(packaging_path):
    on, off = compare({"cases": MEMO_CASES}, packaging_path)
    assert all(answered for answered in engine_answers(on)[:3])
    assert [outcome["result"] for outcome in on[:3]] == [["9999.0", False], "9999.0", ["1.2999", False]]


# ------------------------------------------ whole selections kept by text

# Each selection follows one whose answer it would wrongly repeat if a kept
# selection were found by anything less than all its texts: one character
# of one text, the order, one more text, the specifier, the rule (latest or
# best match), and items the engine must hand back to packaging.
KEPT_SELECTIONS = [
    {"method": "best", "spec": ">=1.0,<2", "versions": ["1.0", "1.5", "1.2"]},
    {"method": "best", "spec": ">=1.0,<2", "versions": ["1.0", "1.5", "1.7"]},
    {"method": "best", "spec": ">=1.0,<2", "versions": ["1.0", "1.5", "1.2", "1.9"]},
    {"method": "best", "spec": ">=1.0,<2", "versions": ["1.2", "1.5", "1.0"]},
    {"method": "best", "spec": ">=1.0,<2", "versions": ["1.5", "1.2", "1.0"]},
    {"method": "best", "spec": ">=1.0,<1.5", "versions": ["1.0", "1.5", "1.2"]},
    {"method": "best", "spec": ">=1.0,<2", "versions": ["1.0", "1.5", "1.2"]},
    {"method": "latest", "versions": ["1.0", "1.5", "1.2"]},
    {"method": "best", "spec": ">=1.0,<2", "versions": ["1.0", "1.5", "2.0"]},
    {"method": "latest", "versions": ["1.0", "1.5", "2.0"]},
    {"method": "best", "spec": ">=1.0,<2", "versions": ["1.0", {"str_subclass": "1.5"}, "1.2"]},
    {"method": "best", "spec": ">=1.0,<2", "versions": ["1.0", "1.5\u00e9", "1.2"]},
    {"method": "latest", "versions": ["1.0", {"str_subclass": "1.5"}, "2.0"]},
    # Equal versions spelled apart: the first listed wins, so the texts decide.
    {"method": "latest", "versions": ["1.0", "1.0.0"]},
    {"method": "latest", "versions": ["1.0.0", "1.0"]},
]


def crowd(seed):
    """Selections alike in everything but one text, the order or the specifier, drawn from few listings and
    specifiers of equal lengths: more than the table holds, many sharing a listing or a specifier."""
    rng = random.Random(seed)
    listings = []
    for _ in range(30):
        listed = [f"{rng.randrange(1, 4)}.{rng.randrange(10)}" for _ in range(4)]
        if rng.random() < 0.3:
            listed[rng.randrange(4)] += rng.choice(["rc1", ".post1", "+x"])
        listings.append(listed)
    specs = [f">={rng.randrange(1, 3)}.{rng.randrange(10)},<{rng.randrange(2, 4)}.{rng.randrange(10)}"
             for _ in range(40)]
    cases = [{"method": "latest", "versions": listed} for listed in listings]
    cases += [{"method": "best", "spec": spec, "versions": listed} for listed in listings for spec in specs]
    rng.shuffle(cases)
    return cases


def test_kept_selections_answer_as_choosing_again(packaging_path):
    # Asked twice over: the second round answers from kept selections where
    # the first one has not been pushed out by later ones.
    once = KEPT_SELECTIONS + crowd(f"crowd-{packaging_path}")
    on, _ = compare({"cases": once + once}, packaging_path)
    assert sum(engine_answers(on[len(once):])) > len(once) * 0.8


# The same list object handed back by the index each time, changed in place
# between two selections: a kept selection found through the same objects
# must still match every text, and a listing the engine hands back must be
# handed back. (change, rule, answer after it, whether the engine answers)
SAME_LIST_CHANGES = [
    ("one character", lambda listed: listed.__setitem__(2, "1.7"), "best", "1.7", True),
    ("reversed", lambda listed: listed.reverse(), "latest", "1.5.0", True),
    ("reversed", lambda listed: listed.reverse(), "best", "1.5.0", True),
    ("one text more", lambda listed: listed.append("1.9"), "best", "1.9", True),
    ("a str subclass alike", lambda listed: listed.__setitem__(1, StrSub("1.5")), "best", "1.5", False),
    ("non-ASCII text", lambda listed: listed.__setitem__(2, "1.2\u00e9"), "best", "1.5", False),
    ("non-ASCII text", lambda listed: listed.__setitem__(2, "1.2\u00e9"), "latest", "1.5", False),
]


@pytest.mark.parametrize("change, rule, expected, engine", [row[1:] for row in SAME_LIST_CHANGES],
                         ids=[f"{row[0]}-{row[2]}" for row in SAME_LIST_CHANGES])
def test_a_listing_changed_in_place_is_chosen_from_again(dr, change, rule, expected, engine):
    listed = ["1.0", "1.5", "1.2", "1.5.0"]
    resolver = make_resolver(dr, versions={"pkg": listed})
    spec = ">=1.0,<2"

    def select():
        if rule == "latest":
            return asyncio.run(resolver._get_latest_version("pkg"))
        return asyncio.run(resolver._resolve_best_version("pkg", spec))[0]

    counter = PackagingCalls(packaging.version.Version, packaging.specifiers.SpecifierSet)
    try:
        assert select() == "1.5"
        assert select() == "1.5"
        assert counter.take()["Version"] == 0
        change(listed)
        assert select() == expected
        assert (counter.take()["Version"] == 0) == engine
    finally:
        counter.close()


# ----------------------------------------------------- the engine stands down

PLAIN_CASES = [
    {"method": "best", "spec": ">=1.0,<3", "versions": ["0.9", "1.0", "2.0", "2.1b1", "3.0"]},
    {"method": "latest", "versions": ["0.9", "1.0", "2.0", "2.1b1"]},
]


def engine_answers(outcomes):
    """Per case: True when packaging built no Version (the engine answered)."""
    return [outcome["packaging"]["Version"] == 0 for outcome in outcomes]


def test_engine_answers_when_nothing_changed(packaging_path):
    # packaging used through its public API before the selections (selection_setups/ordinary_use.py)
    outcomes = run({"setup": "ordinary_use", "cases": PLAIN_CASES}, packaging_path)["outcomes"]
    assert engine_answers(outcomes) == [True, True]


def test_switch_keeps_the_engine_off():
    outcomes = run({"cases": PLAIN_CASES}, engine=False)["outcomes"]
    assert engine_answers(outcomes) == [False, False]


def test_unknown_packaging_release_keeps_the_engine_off(tmp_path):
    # A packaging whose release the engine does not know: the installed one, relabelled.
    (tmp_path / "sitecustomize.py").write_text("import packaging\npackaging.__version__ = '26.99'\n")
    outcomes = run({"cases": PLAIN_CASES}, extra_env={"PYTHONPATH": str(tmp_path)})["outcomes"]
    assert engine_answers(outcomes) == [False, False]


# (label, packaging release, code): each changes one class or module that packaging's answers depend on.
PACKAGING_CHANGES = [
    (f"class {name}", "installed", f"setattr({path}, 'marker', 1)")
    for name, path in [
        ("Version", "packaging.version.Version"),
        ("_BaseVersion", "packaging.version._BaseVersion"),
        ("InvalidVersion", "packaging.version.InvalidVersion"),
        ("Specifier", "packaging.specifiers.Specifier"),
        ("SpecifierSet", "packaging.specifiers.SpecifierSet"),
        ("BaseSpecifier", "packaging.specifiers.BaseSpecifier"),
        ("InvalidSpecifier", "packaging.specifiers.InvalidSpecifier"),
    ]
] + [
    ("class Version, a method replaced", "installed", "packaging.version.Version.__str__ = lambda self: 'x'"),
    ("class Version, bases re-assigned", "installed",
     "packaging.version.Version.__bases__ = packaging.version.Version.__bases__"),
    ("class _ranges.LowerBound", "installed", "import packaging._ranges as r; r.LowerBound.marker = 1"),
    ("class _Version (25.0)", "25.0", "packaging.version._Version.marker = 1"),
    ("class InfinityType (25.0)", "25.0", "import packaging._structures as s; type(s.Infinity).marker = 1"),
    ("metaclass ABCMeta", "installed", "import abc; abc.ABCMeta.marker = 1"),
    ("module packaging.version", "installed", "packaging.version.marker = 1"),
    ("module packaging.specifiers", "installed", "del packaging.specifiers.__doc__"),
    ("module packaging._ranges", "installed", "import packaging._ranges as r; r.marker = 1"),
    ("module packaging.utils (25.0)", "25.0", "import packaging.utils as u; u.canonicalize_version = None"),
    ("module packaging._structures (25.0)", "25.0", "import packaging._structures as s; s.Infinity = None"),
]


@pytest.mark.parametrize("label,release,change", PACKAGING_CHANGES, ids=[c[0] for c in PACKAGING_CHANGES])
def test_a_change_to_packaging_turns_the_engine_off_for_good(label, release, change):
    path = "" if release == "installed" else str(release_path(release))
    # The change is made while the second selection awaits the index.
    request = {"cases": [PLAIN_CASES[0], dict(PLAIN_CASES[0], during=change), PLAIN_CASES[1]]}
    assert engine_answers(run(request, path)["outcomes"]) == [True, False, False]


# The patches use the stand-ins of selection_setups/spied_names.py; so do the
# `after` calls spied() (the constructions seen since the last call) and
# restore() (packaging's own objects back in the module).
NAME_PATCHES = {
    "Version": "module.Version = SpyVersion",
    "SpecifierSet": "module.SpecifierSet = SpySpecifierSet",
    "InvalidVersion": "module.InvalidVersion = OtherInvalidVersion",
    "InvalidSpecifier": "module.InvalidSpecifier = OtherInvalidSpecifier",
    "Version, removed": "del module.Version",
    "Version, shadowed by a builtin": "import builtins; builtins.Version = SpyVersion; del module.Version",
}


@pytest.mark.parametrize("name", NAME_PATCHES)
def test_patching_a_module_name_turns_the_engine_off_at_once(name):
    cases = [
        PLAIN_CASES[0],
        dict(PLAIN_CASES[0], during=NAME_PATCHES[name], after="spied()"),
        dict(PLAIN_CASES[1], after="spied()"),
        dict(PLAIN_CASES[0], during="restore()", after="spied()"),
        PLAIN_CASES[0],
    ]
    on, off = compare({"setup": "spied_names", "cases": cases})
    # The patch takes effect in the very call that awaits while it is made;
    # once packaging's own objects are back, the next call has the engine again.
    if name == "Version, removed":
        # Nothing builds a Version: every listed version fails with NameError.
        assert on[1]["logs"] == [["warning", "No stable versions of pkg match specifier >=1.0,<3"]]
        assert on[2]["result"] == "0.9"
        assert engine_answers(on) == [True, True, True, False, True]
    else:
        assert engine_answers(on) == [True, False, False, False, True]


def test_a_builtin_changed_alone_turns_the_engine_off_at_once():
    # Version is found in the builtins, the module's own dictionary untouched
    # from the first selection on: only the builtins' change can tell.
    before = "import builtins; builtins.Version = packaging.version.Version; del module.Version"
    cases = [
        PLAIN_CASES[0],
        dict(PLAIN_CASES[0], during="builtins.Version = SpyVersion", after="spied()"),
        dict(PLAIN_CASES[0], after="(setattr(builtins, 'Version', packaging.version.Version), spied())[1]"),
        PLAIN_CASES[0],
    ]
    on, _ = compare({"setup": "spied_names", "before": before, "cases": cases})
    assert engine_answers(on) == [True, False, False, True]
    assert [len(outcome["after"]) for outcome in on[1:3]] == [5, 5]


def test_patched_names_are_called_as_without_the_engine():
    cases = [
        # Patched while the call awaits the index: SpecifierSet was due before the
        # await (packaging's own, untouched class); Version is the spy from then on.
        dict(PLAIN_CASES[0], during="module.Version = SpyVersion; module.SpecifierSet = SpySpecifierSet",
             after="spied()"),
        dict(PLAIN_CASES[0], after="spied()"),
        dict(PLAIN_CASES[1], after="spied()"),
        {"method": "best", "spec": "=>1", "versions": ["1.0"], "after": "spied()"},
    ]
    on, _ = compare({"setup": "spied_names", "cases": cases})
    assert [len(outcome["after"]) for outcome in on] == [5, 6, 4, 2]


def test_a_trace_function_turns_the_engine_off_while_it_is_set():
    cases = [PLAIN_CASES[0], dict(PLAIN_CASES[0], during="import sys; sys.settrace(lambda *a: None)"),
             dict(PLAIN_CASES[0], during="import sys; sys.settrace(None); sys.setprofile(lambda *a: None)"),
             dict(PLAIN_CASES[0], during="import sys; sys.setprofile(None)"), PLAIN_CASES[0]]
    on, _ = compare({"cases": cases})
    assert engine_answers(on) == [True, False, False, False, True]


# Tools of sys.monitoring that see packaging's calls: each starts before the
# first selection; `stop()` switches it off and returns what it saw of packaging.
MONITORING_TOOLS = {"cProfile": "profiler", "a tool with global events": "global_events"}


@pytest.mark.parametrize("tool", MONITORING_TOOLS)
def test_a_monitoring_tool_sees_packaging_calls_as_without_the_engine(tool):
    cases = [
        dict(PLAIN_CASES[1], after="stop()"),
        PLAIN_CASES[0],
        # Switched on while the call awaits the index: packaging answers that call.
        dict(PLAIN_CASES[1], during="start()", after="stop()"),
        PLAIN_CASES[1],
    ]
    on, off = compare({"setup": MONITORING_TOOLS[tool], "before": "start()", "cases": cases})
    # compare() checked that the tool saw the same packaging calls either way.
    assert on[0]["after"] and on[2]["after"]
    assert engine_answers(on) == [False, True, False, True]


# (label, packaging release, change made in place while a selection awaits the
# index, a selection, whether the change alters its answer)
IN_PLACE_CHANGES = [
    ("pre-release rank table patched (26.4)", "26.4",
     "mock.patch.dict(packaging.version._PRE_RANK, {'rc': 5}).start()",
     {"method": "best", "spec": ">=2.0rc1", "versions": ["1.9", "2.0"]}, True),
    ("operator table patched (22.0)", "22.0",
     "mock.patch.dict(packaging.specifiers.Specifier._operators, {'>=': 'less_than'}).start()",
     {"method": "best", "spec": ">=1.5", "versions": ["1.0", "2.0"]}, True),
    ("operator table patched (25.0)", "25.0",
     "mock.patch.dict(packaging.specifiers.Specifier._operators, {'>=': 'less_than'}).start()",
     {"method": "best", "spec": ">=1.5", "versions": ["1.0", "2.0"]}, True),
    ("__code__ of a property swapped", "installed",
     "packaging.version.Version.is_prerelease.fget.__code__ = (lambda self: False).__code__",
     {"method": "latest", "versions": ["1.0", "2.0b1"]}, True),
    ("__code__ of a method swapped (22.0)", "22.0",
     "packaging.version.Version.is_prerelease.fget.__code__ = (lambda self: False).__code__",
     {"method": "latest", "versions": ["1.0", "2.0b1"]}, True),
    ("__defaults__ of a function replaced", "installed",
     "f = packaging.specifiers.SpecifierSet.contains; f.__defaults__ = (True, True)",
     {"method": "best", "spec": ">=1.0", "versions": ["1.0", "1.5"]}, False),
]


@pytest.mark.parametrize("release, change, case, changes_answer", [row[1:] for row in IN_PLACE_CHANGES],
                         ids=[row[0] for row in IN_PLACE_CHANGES])
def test_packaging_changed_in_place_answers_as_packaging_does(release, change, case, changes_answer):
    path = "" if release in ("installed", INSTALLED) else str(release_path(release))
    cases = [case, dict(case, during="from unittest import mock\n" + change), case]
    on, off = compare({"cases": cases}, path)
    # The engine answered until the change and stood down for good after it.
    assert engine_answers(on) == [True, False, False]
    # Where the change shows in packaging's answer, the engine's old answer would be wrong.
    assert (on[1]["result"] != on[0]["result"]) == changes_answer


def test_the_engine_is_still_on_in_this_test_process(dr):
    # Turning it off lasts as long as the process: still on here means that
    # the suite's earlier tests (the leak checks among them) ran with it.
    resolver = make_resolver(dr, versions={"pkg": ["1.0", "2.0", "3.0b1"]})
    counter = PackagingCalls(packaging.version.Version, packaging.specifiers.SpecifierSet)
    try:
        assert asyncio.run(resolver._resolve_best_version("pkg", ">=1.0")) == ("2.0", False)
        assert counter.take() == {"Version": 0, "SpecifierSet": 0}
    finally:
        counter.close()


def test_a_look_alike_put_in_packaging_before_load_keeps_the_engine_off(tmp_path):
    # The names and packaging's module agree, but the class is not packaging's own.
    (tmp_path / "sitecustomize.py").write_text(
        "import packaging.version\n"
        "class Version(packaging.version.Version):\n"
        "    pass\n"
        "packaging.version.Version = Version\n")
    outcomes = run({"cases": PLAIN_CASES}, extra_env={"PYTHONPATH": str(tmp_path)})["outcomes"]
    assert engine_answers(outcomes) == [False, False]


class PatchingClient(InstantClient):
    """Replaces the module's `Version` while a selection awaits the versions,
    so that the selection is handed back after the index was asked."""

    def __init__(self, module, **answers):
        super().__init__(**answers)
        self.module = module
        self.spy = type("SpyVersion", (packaging.version.Version,), {})

    async def get_versions(self, name):
        self.module.Version = self.spy
        return await super().get_versions(name)


# (label, versions listed, call, expected result)
ENGINE_PATHS = [
    ("answered", ["1.0", "2.0", "2.1b1"], lambda r: r._resolve_best_version("pkg", ">=1.0,<3"), ("2.0", False)),
    ("answered, nothing matches", ["1.0"], lambda r: r._resolve_best_version("pkg", ">=2"), (None, False)),
    ("latest answered", ["1.0", "2.0", "2.1b1"], lambda r: r._get_latest_version("pkg"), "2.0"),
    ("handed back: non-ASCII listed", ["1.0", "2.0\u00e9"], lambda r: r._resolve_best_version("pkg", ">=1.0"),
     ("1.0", False)),
    ("handed back: str subclass listed", ["1.0", StrSub("2.0")], lambda r: r._resolve_best_version("pkg", ">=1"),
     ("2.0", False)),
    ("handed back: ===", ["1.0"], lambda r: r._resolve_best_version("pkg", "===1.0"), ("1.0", False)),
]


@pytest.mark.parametrize("listed, call, expected", [row[1:] for row in ENGINE_PATHS], ids=[r[0] for r in ENGINE_PATHS])
def test_engine_paths_leak_nothing(dr, monkeypatch, listed, call, expected):
    monkeypatch.setattr(dr, "logger", SilentLogger())
    resolver = make_resolver(dr, InstantClient(versions={"pkg": listed}))

    def select():
        assert run_now(call(resolver)) == expected

    assert_no_growth(select)


def test_a_call_handed_back_after_the_await_leaks_nothing(dr, monkeypatch):
    monkeypatch.setattr(dr, "logger", SilentLogger())
    monkeypatch.setattr(dr, "Version", packaging.version.Version)
    client = PatchingClient(dr, versions={"pkg": ["1.0", "2.0", "2.1b1"]})
    resolver = make_resolver(dr, client)

    def select():
        assert run_now(resolver._resolve_best_version("pkg", ">=1.0,<3")) == ("2.0", False)
        dr.Version = packaging.version.Version

    assert_no_growth(select)
