// A native twin of packaging's version and specifier-set semantics for the
// cases it can decide exactly; everything else is handed back to packaging.
//
// Pure C++ over std::string_view: no Python objects, no exceptions, and no
// heap allocation for ordinary inputs (small inline storage).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "versions/small_vector.hpp"

namespace versions {

// Releases of packaging that answer alike on everything this engine decides.
enum class Family : uint8_t { F22, F23_1, F24, F26_1, F26_3 };

// Every packaging release the engine claims to match, oldest first: the one
// list of them (tests and benchmarks read it through the test probe).
struct KnownRelease {
    std::string_view release;
    Family family;
};
std::span<const KnownRelease> known_releases();

// The family of a known packaging release ("22.0" ... "26.4"); nullopt for anything else.
std::optional<Family> family_of_release(std::string_view packaging_version);

// "F22", "F23.1", "F24", "F26.1", "F26.3": the family as the tests name it.
std::string_view family_name(Family family);

// ok: decided (parsed, contained, ...); invalid: packaging would reject the
// input; hand_back: packaging must make this call itself.
enum class Outcome : uint8_t { ok, invalid, hand_back };

enum class PreKind : uint8_t { none, a, b, rc };

// Move-only (its storage may be on the heap for very long versions).
struct Version {
    uint64_t epoch = 0;
    SmallVector<uint64_t, 8> release;   // as written, trailing zeros kept
    std::size_t trimmed_size = 0;       // release length without trailing zeros
    PreKind pre = PreKind::none;
    uint64_t pre_number = 0;
    bool has_post = false;
    uint64_t post_number = 0;
    bool has_dev = false;
    uint64_t dev_number = 0;
    // Local label normalised: lower case, segments joined by '.'; empty when absent.
    SmallVector<char, 24> local;

    bool has_local() const { return !local.empty(); }
};

// Parses like packaging.version.Version(text) into `out` (reuse one Version
// across calls: its storage is kept). hand_back for non-ASCII text
// and for digit runs longer than 18 characters (leading zeros included).
Outcome parse_version(std::string_view text, Version& out);

bool is_prerelease(const Version& v);
bool is_devrelease(const Version& v);

// <0, 0, >0 as packaging orders the two versions.
int compare(const Version& a, const Version& b);

enum class Operator : uint8_t { compatible, equal, not_equal, less_equal, greater_equal, less, greater };

struct Specifier {
    Operator op = Operator::equal;
    bool wildcard = false;   // ==V.* / !=V.*
    Version version;
};

struct SpecifierSet {
    SmallVector<Specifier, 2> items;   // all must hold; empty matches everything
};

// Parses like packaging.specifiers.SpecifierSet(text) under `family`.
// invalid and hand_back both mean: let packaging build (and reject) it.
Outcome parse_specifier_set(std::string_view text, Family family, SpecifierSet& out);

// `candidate in set` for a stable candidate (no pre, no dev) under `family`.
// hand_back where that family's answer depends on something not decided here
// (and for a candidate that is not stable).
Outcome contains(const SpecifierSet& set, const Version& stable_candidate, Family family, bool& result);

}  // namespace versions
