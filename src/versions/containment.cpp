// Whether a stable version (no pre-release, no dev release) satisfies a
// specifier set, as each family of packaging releases decides it.
#include "versions/engine.hpp"

namespace versions {

namespace {

bool same_base(const Version& a, const Version& b) {
    if (a.epoch != b.epoch || a.trimmed_size != b.trimmed_size) return false;
    for (std::size_t k = 0; k < a.trimmed_size; ++k) {
        if (a.release[k] != b.release[k]) return false;
    }
    return true;
}

// The version without its local label equals `v` (which has none).
bool public_equals(const Version& p, const Version& v) {
    return same_base(p, v) && p.pre == v.pre && p.pre_number == v.pre_number && p.has_post == v.has_post &&
           p.post_number == v.post_number && p.has_dev == v.has_dev && p.dev_number == v.dev_number;
}

int compare_public(const Version& p, const Version& v) {
    if (!p.has_local()) return compare(p, v);
    return public_equals(p, v) ? 0 : compare(p, v);
}

// Same epoch, and p's release padded with zeros starts with the first
// `length` parts of v's release.
bool prefix_matches(const Version& p, const Version& v, std::size_t length) {
    if (p.epoch != v.epoch) return false;
    for (std::size_t k = 0; k < length; ++k) {
        uint64_t part = k < p.release.size() ? p.release[k] : 0;
        if (part != v.release[k]) return false;
    }
    return true;
}

// `>V` keeps V's own post-releases and local versions out unless V names
// them; the releases before 26.1 and from 26.1 on draw that line differently.
bool greater_than(const Version& p, const Version& v, Family family) {
    if (compare(p, v) <= 0) return false;
    if (family == Family::F22 || family == Family::F23_1 || family == Family::F24) {
        return !(same_base(p, v) && ((!v.has_post && p.has_post) || p.has_local()));
    }
    if (v.has_dev) return true;
    if (v.has_post) return !public_equals(p, v);
    if (v.pre != PreKind::none) return true;
    return !same_base(p, v);
}

bool equal(const Version& p, const Specifier& s) {
    const Version& v = s.version;
    if (s.wildcard) return prefix_matches(p, v, v.release.size());
    if (v.has_local()) return compare(p, v) == 0;
    return compare_public(p, v) == 0;
}

bool holds(const Specifier& s, const Version& p, Family family) {
    const Version& v = s.version;
    switch (s.op) {
        case Operator::equal:
            return equal(p, s);
        case Operator::not_equal:
            return !equal(p, s);
        case Operator::less_equal:
            return compare_public(p, v) <= 0;
        case Operator::greater_equal:
            return compare(p, v) >= 0;
        case Operator::less:
            return compare(p, v) < 0;
        case Operator::greater:
            return greater_than(p, v, family);
        case Operator::compatible:
            return compare(p, v) >= 0 && prefix_matches(p, v, v.release.size() - 1);
    }
    return false;
}

// Releases before 23.1/24.0 compare wildcard and `~=` prefixes as text in a
// way that goes wrong for nonzero epochs.
bool epoch_needs_packaging(const SpecifierSet& set, const Version& p, Family family) {
    if (p.epoch == 0 || (family != Family::F22 && family != Family::F23_1)) return false;
    for (const Specifier& s : set.items) {
        if (s.wildcard || s.op == Operator::compatible) return true;
    }
    return false;
}

}  // namespace

Outcome contains(const SpecifierSet& set, const Version& candidate, Family family, bool& result) {
    if (is_prerelease(candidate) || epoch_needs_packaging(set, candidate, family)) return Outcome::hand_back;
    for (const Specifier& s : set.items) {
        if (!holds(s, candidate, family)) {
            result = false;
            return Outcome::ok;
        }
    }
    result = true;
    return Outcome::ok;
}

}  // namespace versions
