"""The native version engine against the real thing: every known packaging
release is installed into its own folder and asked the same questions as the
engine (parse, flags, order, specifier-set validity, containment of stable
versions), in a child interpreter per release. packaging's answer is the
expected one; the engine may hand a question back only for the inputs it is
meant to leave to packaging.
"""

import pytest

import versions_cases
import versions_support
from support import oracle_missing
from versions_support import TEST_VECTORS

RELEASES = list(versions_support.known_releases())


@pytest.fixture(scope="session")
def probe():
    try:
        return versions_support.load_probe()
    except versions_support.SetupFailed as error:
        pytest.fail(str(error))


def _report(release, job):
    try:
        return versions_support.compare_with_release(release, job)
    except versions_support.SetupFailed as error:
        oracle_missing(f"packaging {release} could not be prepared: {error}")


def _assert_no_difference(report):
    shown = "\n".join(f"  {d['kind']}: {d['input']}: engine {d['engine']}, packaging {d['packaging']}" for d in report["differences"])
    assert report["difference_count"] == 0, f"{report['difference_count']} differences with packaging {report['release']}:\n{shown}"


def _decided_share(report, kind):
    return report["decided"].get(kind, 0) / report["checked"][kind]


@pytest.mark.parametrize("release", RELEASES)
def test_engine_answers_packagings_own_test_vectors_like_each_release(release):
    if not TEST_VECTORS.exists():
        oracle_missing(f"{TEST_VECTORS} is absent")
    versions, sorted_versions, specifiers, candidates = versions_cases.vector_cases(TEST_VECTORS)
    report = _report(release, {
        "parse": versions,
        "order": sorted_versions,
        "contains": [(spec, candidates) for spec in specifiers],
    })
    _assert_no_difference(report)
    assert report["checked"]["order"] == len(sorted_versions) ** 2
    assert _decided_share(report, "contains") > 0.9


GENERATED_JOB = {
    "sequence": versions_cases.random_versions(seed=20240, count=3000),
    "contains": versions_cases.grid_cases(epochs=(0, 1), releases=((1, 0), (1, 0, 1)))
    + versions_cases.specifier_cases(seed=20241, sets=250, candidates_per_set=20),
}


@pytest.mark.parametrize("release", RELEASES)
def test_engine_answers_generated_corner_cases_like_each_release(release):
    report = _report(release, GENERATED_JOB)
    _assert_no_difference(report)
    # Hand-backs are rare: almost every question is decided by the engine.
    for kind, least in (("parse", 0.85), ("specifier set", 0.85), ("contains", 0.95), ("order", 1.0)):
        assert _decided_share(report, kind) >= least, (kind, report["checked"], report["decided"])


# ---- the engine's own verdicts, through the probe in this interpreter

@pytest.mark.parametrize(
    "text, fields",
    [
        ("1.0", (0, (1, 0), None, None, None, None, False, False)),
        (" \t\x1cV2!01.002.0-RC.3-4.DEV.5+Ab-007.x\x1f\n", (2, (1, 2, 0), ("rc", 3), 4, 5, "ab.7.x", True, True)),
        ("1.0a--1", (0, (1, 0), ("a", 0), 1, None, None, True, False)),
        ("1.0prer", (0, (1, 0), ("rc", 0), 0, None, None, True, False)),
        ("1.0-1", (0, (1, 0), None, 1, None, None, False, False)),
        ("999999999999999999.000000000000000001", (0, (10**18 - 1, 1), None, None, None, None, False, False)),
        # Longer than the inline storage of release parts and local label.
        ("1.2.3.4.5.6.7.8.9.10.11+abcdefghijklmnopqrstuvwxyz.0001.x-y",
         (0, tuple(range(1, 12)), None, None, None, "abcdefghijklmnopqrstuvwxyz.1.x.y", False, False)),
    ],
)
def test_ordinary_versions_are_decided_by_the_engine(probe, text, fields):
    assert probe.parse(text) == fields


@pytest.mark.parametrize("text", ["1.0-", "1.0.", "1..0", "1.0+", "1.0_1", "1.0a1--1", "1.0.dev1.post1", "", " ", "v", "1!", "1.0+a+b"])
def test_invalid_versions_are_decided_by_the_engine(probe, text):
    assert probe.parse(text) is None


@pytest.mark.parametrize(
    "text",
    ["1.0\u00e9", "\u0661.0", "1.0\u00a0", "1" * 19, "0" * 18 + "1", "1.0+abc" + "0" * 19, "1.0" + "1" * 19 + "x"],
)
def test_versions_with_non_ascii_text_or_long_digit_runs_are_handed_back(probe, text):
    assert probe.parse(text) == "hand_back"


def test_order_is_decided_for_neighbours(probe):
    ascending = ["0.9", "1.0.dev0", "1.0a0", "1.0a1.dev0", "1.0a1", "1.0a1.post0", "1.0b0", "1.0rc0",
                 "1.0", "1.0+abc", "1.0+abc.1", "1.0+1", "1.0+1.abc", "1.0+2", "1.0.post0.dev0", "1.0.post0", "1.0.1", "1!0"]
    for i, a in enumerate(ascending):
        for j, b in enumerate(ascending):
            assert probe.compare(a, b) == (i > j) - (i < j), (a, b)
    assert probe.compare("1.0", "v1.0.0") == 0
    assert probe.compare("1.0+001", "1.0+1") == 0


@pytest.mark.parametrize(
    "spec, release, outcome",
    [
        (">=1.0, <2, !=1.5.*, ~=1.2", "26.4", "ok"),
        ("", "22.0", "ok"),
        (" , ,", "22.0", "ok"),
        ("==1.0+local, ==1!2.*", "24.0", "ok"),
        ("~=1.0", "26.1", "ok"),
        ("1.0", "26.4", "invalid"),
        (">=1.0+local", "26.4", "invalid"),
        ("~=1", "26.4", "invalid"),
        ("==1.0a1.*", "26.4", "invalid"),
        ("=>1.0", "26.4", "invalid"),
        ("~=v2.20, >=1", "26.4", "ok"),
        ("===1.0", "26.4", "hand_back"),
        (">=1.0, ===foo", "22.0", "hand_back"),
        (">=1.0\u00e9", "26.4", "hand_back"),
        (">=" + "1" * 19, "26.4", "hand_back"),
        ("~=v2.20", "26.2", "hand_back"),       # prefix built from the raw text up to 26.2
        ("~=1.0.pre1", "24.0", "hand_back"),
        ("==1!2.*", "23.2", "hand_back"),       # epochs in prefixes before 24.0
        ("~=1!2.0", "22.0", "hand_back"),
        ("~=1!2.0", "24.0", "ok"),
        ("~=v2.20, 1.0", "26.2", "invalid"),    # invalid wins over a hand-back
    ],
)
def test_specifier_sets_are_decided_or_handed_back(probe, spec, release, outcome):
    assert probe.parse_specifier_set(spec, release) == outcome


@pytest.mark.parametrize(
    "spec, release, candidates, answers",
    [
        (">1.0a1", "26.0", ["1.0.post1", "1.0", "1.1"], [False, True, True]),
        (">1.0a1", "26.1", ["1.0.post1", "1.0", "1.1"], [True, True, True]),
        (">1.0.post1", "26.0", ["1.0.post2+x", "1.0.post1+x"], [False, False]),
        (">1.0.post1", "26.1", ["1.0.post2+x", "1.0.post1+x"], [True, False]),
        ("~=1.0.pre1", "26.3", ["1.1", "1.0", "2.0"], [True, True, False]),
        ("==0.*", "24.0", ["1!0.5", "0.5+x"], [False, True]),
        ("==0.*", "22.0", ["1!0.5", "0.5+x"], ["hand_back", True]),
        ("<=1.0, !=0.5", "22.0", ["1!0.5", "1.0+x", "0.5.0"], [False, True, False]),
        ("", "26.4", ["1.0", "1!1.0+x"], [True, True]),
    ],
)
def test_containment_per_release_family(probe, spec, release, candidates, answers):
    assert probe.contains(spec, candidates, release) == answers


def test_every_known_release_has_a_family_and_nothing_else_does(probe):
    families = [probe.family(release) for release in RELEASES]
    assert families == [0, 0, 1, 1, 2, 2, 2, 2, 2, 3, 3, 4, 4]
    for other in ("21.3", "26.5", "26.4.dev0", "26.4.0", " 26.4", "v26.4", ""):
        assert probe.family(other) is None

