"""Child interpreter for the version engine's differential tests: compares the
engine (through the _versions_probe extension) with one installed packaging
release and reports every difference.

    python versions_oracle.py --packaging DIR --probe DIR --release X.Y < job.json > report.json

The job names inputs: {"parse": [text], "order": [text] (every pair compared),
"sequence": [text] (parsed, each valid one compared with the previous one),
"contains": [[set, [candidate]]]}. packaging's answer is the expected one; the
engine may hand a case back only where packaging's own data shows a reason the
engine is not meant to decide it.
"""

import argparse
import json
import re
import sys
from pathlib import Path

LONG_DIGIT_RUN = re.compile(r"[0-9]{19}")
SHOWN_DIFFERENCES = 40


def text_needs_packaging(text):
    """Non-ASCII text, or a digit run the engine does not read itself."""
    return not text.isascii() or LONG_DIGIT_RUN.search(text) is not None


class Comparison:
    def __init__(self, release, packaging_version, packaging_specifiers, probe):
        self.release = release
        self.family = dict(probe.known_releases())[release]
        self.Version = packaging_version.Version
        self.InvalidVersion = packaging_version.InvalidVersion
        self.SpecifierSet = packaging_specifiers.SpecifierSet
        self.Specifier = packaging_specifiers.Specifier
        self.InvalidSpecifier = packaging_specifiers.InvalidSpecifier
        self.probe = probe
        self.checked = {}
        self.decided = {}
        self.differences = []
        self.difference_count = 0
        self.parsed = {}   # each candidate is parsed and counted once

    def count(self, kind, decided):
        self.checked[kind] = self.checked.get(kind, 0) + 1
        self.decided[kind] = self.decided.get(kind, 0) + bool(decided)

    def differ(self, kind, given, engine, packaging):
        self.difference_count += 1
        if len(self.differences) < SHOWN_DIFFERENCES:
            self.differences.append({"kind": kind, "input": repr(given), "engine": repr(engine), "packaging": repr(packaging)})

    # ---- versions

    def packaging_parse(self, text):
        try:
            v = self.Version(text)
        except self.InvalidVersion:
            return None
        except Exception as error:  # e.g. ValueError from int() on a huge number
            return ("raises", type(error).__name__)
        return (v.epoch, v.release, v.pre, v.post, v.dev, v.local, v.is_prerelease, v.is_devrelease)

    def parse_candidate(self, text):
        known = self.parsed.get(text)
        if known is None:
            known = self.parsed[text] = self.parse(text)
        return known

    def parse(self, text):
        engine = self.probe.parse(text)
        expected = self.packaging_parse(text)
        self.count("parse", engine != "hand_back")
        if engine == "hand_back":
            agree = text_needs_packaging(text)
        else:
            agree = engine == expected
        if not agree:
            self.differ("parse", text, engine, expected)
        return engine, expected

    def order(self, texts):
        """Every pair of the versions both sides decide, in both directions."""
        parsed = []
        for text in texts:
            engine, expected = self.parse(text)
            if engine not in ("hand_back", None) and engine == expected:
                parsed.append((text, self.Version(text)))
        for a_text, a in parsed:
            for b_text, b in parsed:
                expected = (a > b) - (a < b)
                engine = self.probe.compare(a_text, b_text)
                self.count("order", True)
                if engine != expected:
                    self.differ("order", (a_text, b_text), engine, expected)

    def sequence(self, texts):
        previous = None
        for text in texts:
            engine, expected = self.parse(text)
            if engine in ("hand_back", None) or engine != expected:
                continue
            if previous is not None:
                a, b = self.Version(previous), self.Version(text)
                expected_order = (a > b) - (a < b)
                engine_order = self.probe.compare(previous, text)
                self.count("order", True)
                if engine_order != expected_order:
                    self.differ("order", (previous, text), engine_order, expected_order)
            previous = text

    # ---- specifier sets

    def set_may_be_handed_back(self, text, valid):
        """The reasons to leave a specifier set to packaging, read from
        packaging's own parse of each item (a set may drop an item equal to
        another, so the items are parsed one by one)."""
        if text_needs_packaging(text) or "===" in text:
            return True
        items = [item.strip() for item in text.split(",") if item.strip()] if valid else ()
        for s in map(self.Specifier, items):
            base = s.version[:-2] if s.version.endswith(".*") else s.version
            prefixed = s.operator == "~=" or s.version.endswith(".*")
            if s.operator == "~=" and self.family != "F26.3" and str(self.Version(base)) != base:
                return True   # the prefix is built from the text as written
            if prefixed and self.family in ("F22", "F23.1") and self.Version(base).epoch != 0:
                return True
        return False

    def candidate_may_be_handed_back(self, specifiers, candidate):
        return (
            self.family in ("F22", "F23.1")
            and candidate.epoch != 0
            and any(s.operator == "~=" or s.version.endswith(".*") for s in specifiers)
        )

    def contains(self, text, candidates):
        try:
            specifiers = self.SpecifierSet(text)
            expected_set = "ok"
        except self.InvalidSpecifier:
            specifiers, expected_set = None, "invalid"
        except Exception as error:
            specifiers, expected_set = None, ("raises", type(error).__name__)

        engine_set = self.probe.parse_specifier_set(text, self.release)
        self.count("specifier set", engine_set != "hand_back")
        if engine_set == "hand_back":
            if not self.set_may_be_handed_back(text, specifiers is not None):
                self.differ("specifier set", text, engine_set, expected_set)
            return
        if engine_set != expected_set:
            self.differ("specifier set", text, engine_set, expected_set)
            return
        if specifiers is None:
            return

        stable = []
        for candidate in candidates:
            engine, expected = self.parse_candidate(candidate)
            if engine not in ("hand_back", None) and engine == expected and not expected[6]:
                stable.append(candidate)
        answers = self.probe.contains(text, stable, self.release)
        for candidate, engine in zip(stable, answers):
            version = self.Version(candidate)
            try:
                expected = version in specifiers
            except Exception as error:
                expected = ("raises", type(error).__name__)
            self.count("contains", engine != "hand_back")
            if engine == "hand_back":
                agree = self.candidate_may_be_handed_back(specifiers, version)
            else:
                agree = engine is expected
            if not agree:
                self.differ("contains", (text, candidate), engine, expected)

    def report(self):
        return {
            "release": self.release,
            "checked": self.checked,
            "decided": self.decided,
            "difference_count": self.difference_count,
            "differences": self.differences,
        }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--packaging", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--release", required=True)
    args = parser.parse_args()

    sys.path[:0] = [args.packaging, args.probe]
    import packaging
    import packaging.specifiers
    import packaging.version

    import _versions_probe

    if packaging.__version__ != args.release or not Path(packaging.__file__).is_relative_to(args.packaging):
        sys.exit(f"expected packaging {args.release} from {args.packaging}, got {packaging.__version__} from {packaging.__file__}")

    job = json.load(sys.stdin)
    comparison = Comparison(args.release, packaging.version, packaging.specifiers, _versions_probe)
    for text in job.get("parse", ()):
        comparison.parse(text)
    if job.get("order"):
        comparison.order(job["order"])
    comparison.sequence(job.get("sequence", ()))
    for text, candidates in job.get("contains", ()):
        comparison.contains(text, candidates)

    json.dump(comparison.report(), sys.stdout)


if __name__ == "__main__":
    main()
