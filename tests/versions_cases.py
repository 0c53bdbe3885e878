"""Inputs for comparing the version engine with packaging: packaging's own
test vectors (inputs only) and generated versions and specifier sets that
stress the corners: sloppy spellings, case, separators, `v`, epochs, locals,
whitespace, numbers around 10**18, trailing zeros, and the pre/post/dev/local
neighbours of a specifier's version.
"""

import json
import random

SPACES = " \t\n\r\v\f\x1c\x1d\x1e\x1f"
SEPARATORS = ("", ".", "-", "_")
PRE_LABELS = ("a", "alpha", "b", "beta", "c", "rc", "pre", "preview")
POST_LABELS = ("post", "rev", "r")
OPERATORS = ("==", "!=", "<=", ">=", "<", ">", "~=")
BAD_OPERATORS = ("=", "=>", "===", "~", "<>", "", "=<", "!")
# Characters a random edit may bring in, a few non-ASCII among them.
EDIT_ALPHABET = "0123456789.-_+!*vVaArRcCdDeEpPoOsStTbBlLhHiIwWxXzZ ,\t\x1f\x00" + "\u0130\u0131\u017f\u212a\u00e9\u0661\u00a0\u2028"


# ---------------------------------------------------------------- vectors

def _entries(vectors, suffix):
    return [e for key, cases in vectors.items() if key.endswith(suffix) for e in cases]


def vector_cases(path):
    """From packaging's test vectors: (every version text, the sorted valid
    versions, every specifier text, the versions the specifier tests use)."""
    vectors = json.loads(path.read_text())
    vectors.pop("_about", None)
    versions, specifiers, candidates = [], [], []
    for key, cases in vectors.items():
        for case in cases:
            texts = [case["version"]] if "version" in case else []
            texts += case.get("input", [])
            versions += texts
            if key.startswith("test_specifiers.py") and "specifier_normalized" not in key:
                candidates += texts
            specifiers += [case[k] for k in ("specifier", "spec_str") if k in case]
    for case in _entries(vectors, "test_specifiers_normalized"):
        # The sloppy spellings matter most where releases read the raw text.
        specifiers += [op + case["version"] for op in ("~=", "==")]
    sorted_versions = [c["version"] for c in _entries(vectors, "test_valid_versions")]
    unique = lambda texts: list(dict.fromkeys(texts))
    return unique(versions), sorted_versions, unique(specifiers), unique(candidates)


# ---------------------------------------------------------------- spellings

def number_text(rng):
    r = rng.random()
    if r < 0.55:
        return str(rng.randint(0, 12))
    if r < 0.7:
        return str(rng.randint(13, 10**6))
    if r < 0.85:  # around the 18-digit limit, leading zeros included
        width = rng.choice((17, 18, 18, 19, 20))
        body = rng.choice((str(rng.randint(10**16, 10**18 - 1)), "9" * 18, "1" + "0" * 17, str(2**63 - 1), "1" * 19))
        return body[:width].rjust(width, "0") if rng.random() < 0.3 else body[:width]
    return "0" * rng.randint(1, 3) + str(rng.randint(0, 99))


def recase(rng, text):
    r = rng.random()
    if r < 0.7:
        return text
    if r < 0.85:
        return text.upper()
    return "".join(c.upper() if rng.random() < 0.5 else c for c in text)


def separator(rng):
    return rng.choice(SEPARATORS)


def pre_text(rng, label=None, number=None):
    label = recase(rng, label or rng.choice(PRE_LABELS))
    n = number if number is not None else (number_text(rng) if rng.random() < 0.8 else "")
    return separator(rng) + label + (separator(rng) if n != "" else rng.choice(("", "", "."))) + str(n)


def post_text(rng, number=None):
    n = number if number is not None else (number_text(rng) if rng.random() < 0.8 else "")
    if n != "" and rng.random() < 0.25:
        return "-" + str(n)
    return separator(rng) + recase(rng, rng.choice(POST_LABELS)) + separator(rng) + str(n)


def dev_text(rng, number=None):
    n = number if number is not None else (number_text(rng) if rng.random() < 0.8 else "")
    return separator(rng) + recase(rng, "dev") + separator(rng) + str(n)


def local_text(rng):
    pieces = []
    for _ in range(rng.choice((1, 1, 2, 3))):
        kind = rng.random()
        if kind < 0.4:
            pieces.append(number_text(rng))
        elif kind < 0.8:
            pieces.append(recase(rng, rng.choice(("abc", "ubuntu", "x", "deadbeef", "g1a2", "local", "z"))))
        else:
            pieces.append(rng.choice(("1a", "a1", "00", "0x1f", "rc1")))
    text = "+" + pieces[0]
    for piece in pieces[1:]:
        text += rng.choice(".-_") + piece
    return text


def edit(rng, text):
    """One random insertion, deletion, replacement or duplication."""
    if not text:
        return rng.choice(EDIT_ALPHABET)
    i = rng.randrange(len(text) + 1)
    kind = rng.random()
    if kind < 0.35:
        return text[:i] + rng.choice(EDIT_ALPHABET) + text[i:]
    if kind < 0.6:
        return text[:i] + text[i + 1:]
    if kind < 0.85:
        return text[:i] + rng.choice(EDIT_ALPHABET) + text[i + 1:]
    return text[:i] + text[i:i + 2] + text[i:]


def whitespace(rng):
    return "".join(rng.choice(SPACES) for _ in range(rng.choice((1, 1, 2))))


def spell(rng, epoch, release, pre=None, post=None, dev=None, local=None, sloppy=0.5):
    """A spelling of the given parts; sloppy ones use any accepted form."""
    if rng.random() >= sloppy:
        text = (f"{epoch}!" if epoch else "") + ".".join(map(str, release))
        if pre is not None:
            text += f"{pre[0]}{pre[1]}"
        if post is not None:
            text += f".post{post}"
        if dev is not None:
            text += f".dev{dev}"
        return text + (f"+{local}" if local else "")
    text = rng.choice(("v", "V")) if rng.random() < 0.15 else ""
    if epoch or rng.random() < 0.1:
        text += ("0" * rng.randint(0, 1)) + f"{epoch}!"
    text += ".".join(("0" if rng.random() < 0.1 else "") + str(p) for p in release)
    if pre is not None:
        label = {"a": ("a", "alpha"), "b": ("b", "beta"), "rc": ("rc", "c", "pre", "preview")}[pre[0]]
        text += pre_text(rng, rng.choice(label), pre[1])
    if post is not None:
        text += post_text(rng, post)
    if dev is not None:
        text += dev_text(rng, dev)
    if local:
        text += "+" + "".join(recase(rng, c) if c.isalpha() else (rng.choice(".-_") if c == "." else c) for c in local)
    return text


# ---------------------------------------------------------------- versions

def random_version(rng):
    text = rng.choice(("v", "V")) if rng.random() < 0.1 else ""
    if rng.random() < 0.15:
        text += number_text(rng) + "!"
    text += ".".join(number_text(rng) for _ in range(rng.choice((1, 1, 2, 2, 2, 3, 3, 4, 5, 9))))
    if rng.random() < 0.1:
        text += ".0" * rng.randint(1, 3)
    if rng.random() < 0.3:
        text += pre_text(rng)
    if rng.random() < 0.3:
        text += post_text(rng)
    if rng.random() < 0.25:
        text += dev_text(rng)
    if rng.random() < 0.2:
        text += local_text(rng)
    if rng.random() < 0.15:
        text = whitespace(rng) + text
    if rng.random() < 0.15:
        text += whitespace(rng)
    while rng.random() < 0.25:
        text = edit(rng, text)
    return text


def random_versions(seed, count):
    rng = random.Random(seed)
    return [random_version(rng) for _ in range(count)]


# ---------------------------------------------------------------- specifier sets

def random_release(rng):
    parts = [rng.randint(0, 3) for _ in range(rng.choice((1, 2, 2, 3, 3, 4)))]
    if rng.random() < 0.05:
        parts[-1] = rng.choice((10**18 - 1, 10**17, 99999999999999999))
    return parts


def item_version(rng, op, release, epoch):
    """A version for one specifier item; now and then one the operator refuses."""
    pre = post = dev = local = None
    if rng.random() < 0.25:
        pre = (rng.choice(("a", "b", "rc")), rng.randint(0, 2))
    if rng.random() < 0.25:
        post = rng.randint(0, 2)
    if rng.random() < 0.2:
        dev = rng.randint(0, 2)
    if op in ("==", "!=") and rng.random() < 0.2:
        local = rng.choice(("abc", "1", "x.2", "ubuntu-1"))
    elif rng.random() < 0.02:
        local = "bad"
    wildcard = op in ("==", "!=") and rng.random() < 0.3
    if wildcard and rng.random() < 0.9:
        pre = post = dev = local = None
    if op == "~=" and len(release) < 2 and rng.random() < 0.9:
        release = release + [0]
    text = spell(rng, epoch, release, pre, post, dev, local, sloppy=0.35)
    return text + (".*" if wildcard else "")


def random_specifier_set(rng, release, epoch):
    items = []
    for _ in range(rng.choice((1, 1, 1, 2, 2, 3))):
        op = rng.choice(OPERATORS) if rng.random() < 0.97 else rng.choice(BAD_OPERATORS)
        near = list(release)
        if rng.random() < 0.3:
            near[-1] = max(0, near[-1] + rng.choice((-1, 1)))
        if rng.random() < 0.15:
            near = near + [0] if rng.random() < 0.5 else near[:-1] or [0]
        item_epoch = epoch if rng.random() < 0.9 else rng.randint(0, 2)
        gap = rng.choice(("", "", " ", "  ", "\t", "\x1c", " \n"))
        items.append(op + gap + item_version(rng, op, near, item_epoch))
    text = rng.choice((",", ", ", " ,")).join(items)
    if rng.random() < 0.05:
        text = rng.choice((",", " , ", ",,")) + text + rng.choice(("", ",", " "))
    if rng.random() < 0.1:
        text = whitespace(rng) + text + whitespace(rng)
    if rng.random() < 0.05:
        text = edit(rng, text)
    return text


def neighbour_candidates(rng, release, epoch, count):
    """Stable versions at and around `release`: trailing zeros, shorter and
    longer releases, the next and previous last part, post-releases, locals,
    other epochs, very large numbers."""
    found = []
    while len(found) < count:
        rel = list(release)
        r = rng.random()
        if r < 0.15:
            rel = rel + [0] * rng.randint(1, 2)
        elif r < 0.3:
            rel = rel[:-1] or [0]
        elif r < 0.45:
            rel[-1] = max(0, rel[-1] + rng.choice((-1, 1)))
        elif r < 0.55:
            rel = rel + [rng.randint(0, 2)]
        elif r < 0.6:
            rel[-1] = rng.choice((10**18 - 1, 10**17))
        elif r < 0.7 and len(rel) > 1:
            rel[-2] += 1
        e = epoch if rng.random() < 0.85 else rng.choice((0, 1, 2))
        post = rng.randint(0, 2) if rng.random() < 0.3 else None
        local = rng.choice(("x", "1", "abc.5", "0", "ubuntu-1")) if rng.random() < 0.25 else None
        found.append(spell(rng, e, rel, post=post, local=local, sloppy=0.3))
    return found


def specifier_cases(seed, sets, candidates_per_set):
    """[(specifier set text, [stable candidate texts])]"""
    rng = random.Random(seed)
    cases = []
    for _ in range(sets):
        release = random_release(rng)
        epoch = 0 if rng.random() < 0.85 else rng.randint(1, 2)
        spec = random_specifier_set(rng, release, epoch)
        cases.append((spec, neighbour_candidates(rng, release, epoch, candidates_per_set)))
    return cases


# ---------------------------------------------------------------- grid

GRID_RELEASES = ((0,), (1,), (1, 0), (1, 0, 0), (1, 1), (1, 0, 1), (2,), (0, 1))
GRID_SUFFIXES = ("", "a1", "rc0", ".post0", ".post1", ".dev0", ".dev1", "a1.post1", ".post1.dev1", "b2.dev0")


def grid_cases(epochs=(0, 1), releases=GRID_RELEASES):
    """Every operator with every version near a few releases, against every
    stable version near them: [(specifier set text, [candidates])]."""
    bases = [(f"{e}!" if e else "") + ".".join(map(str, r)) for e in epochs for r in releases]
    candidates = [
        base + post + local
        for base in bases
        for post in ("", ".post0", ".post1")
        for local in ("", "+x", "+1")
    ]
    specs = []
    for base in bases:
        for suffix in GRID_SUFFIXES:
            specs += [op + base + suffix for op in OPERATORS]
        specs += [op + base + local for op in ("==", "!=") for local in ("+x", "+1", "+1.x")]
        specs += [op + base + ".*" for op in ("==", "!=")]
    return [(spec, candidates) for spec in specs]
