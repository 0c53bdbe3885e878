// The engine's parses, kept by text. A listed version's parse depends on
// nothing but its text, a specifier set's on its text and the family, so a
// parse found under the same text (compared in full, not by hash) is what
// parsing again would give. Each table is direct-mapped with a fixed number
// of slots: memory stays bounded, and a new text simply takes the place of
// the one in its slot. Texts longer than a slot holds are parsed every time.
//
// The tables live for the process and are used under the GIL only; nothing
// here runs Python code (hashing an exact str cannot).
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "runtime/ref.hpp"
#include "versions/engine.hpp"

#include <string_view>

namespace resolver {

struct ParsedVersion {
    versions::Outcome outcome;
    const versions::Version* version;  // filled when outcome is ok
};

// parse_version(text) for `listed`, an exact str whose characters are `text`.
// The result stays valid until the next call that may reuse its slot: a
// later call never reuses the slot holding `keep` (a version the caller still
// compares against) and parses into `scratch` instead.
ParsedVersion parse_listed_version(rt::Borrowed listed, std::string_view text, const versions::Version* keep,
                                   versions::Version& scratch);

struct ParsedSpecifierSet {
    versions::Outcome outcome;
    const versions::SpecifierSet* set;  // filled when outcome is ok
};

// parse_specifier_set(text, family) for `spec`, an exact str whose characters
// are `text`; a text too long to keep is parsed into `scratch`. The result
// stays valid until the next call.
ParsedSpecifierSet parse_specifier_text(rt::Borrowed spec, std::string_view text, versions::Family family,
                                        versions::SpecifierSet& scratch);

}  // namespace resolver
