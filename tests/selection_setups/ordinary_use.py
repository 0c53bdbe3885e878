"""packaging used the ordinary way, through its public API and pickle and
copy, before any selection: none of it may turn the native engine off."""

import copy
import pickle

from packaging.specifiers import Specifier, SpecifierSet
from packaging.version import Version, parse

v = Version("1.0.post1+abc.5")
seen = [str(v), repr(v), hash(v), v.public, v.base_version, v.local, v.release, v.is_postrelease, v.micro]
seen += sorted([Version("2.0"), v, parse("0.1"), Version("1!0")])
s = SpecifierSet(">=1.0,!=1.5.*,<3")
seen += ["2.0" in s, Version("2.0") in s, list(s.filter(["1.0", "2.0a1", "3.0"])), s.contains("2.0a1", True)]
seen += [s & SpecifierSet("~=2.0"), Specifier("==1.*").contains("1.3"), s.prereleases, str(s), hash(s), len(s)]
seen += [pickle.loads(pickle.dumps(v)), pickle.loads(pickle.dumps(s)), copy.deepcopy(s), copy.copy(v)]
for bad, build in [("nope", Version), ("=>1", SpecifierSet), ("~=1", Specifier)]:
    try:
        build(bad)
    except Exception as exc:
        seen.append(str(exc))
