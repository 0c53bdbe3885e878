#include "resolver/parse_memo.hpp"

#include <array>
#include <cstddef>
#include <cstring>

namespace resolver {

using versions::Outcome;

namespace {

// One slot: the text it was parsed from (with the family, for specifiers) and
// the engine's answer.
template <class Parsed, std::size_t TextSize>
struct Slot {
    std::size_t length = 0;  // 0: empty (an empty text is never kept)
    versions::Family family = versions::Family::F22;
    char text[TextSize];
    Outcome outcome = Outcome::hand_back;
    Parsed parsed;

    bool holds(std::string_view wanted, versions::Family wanted_family) const {
        return length == wanted.size() && family == wanted_family && std::memcmp(text, wanted.data(), length) == 0;
    }
    void label(std::string_view from, versions::Family from_family) {
        length = from.size();
        family = from_family;
        std::memcpy(text, from.data(), length);
    }
};

// Power-of-two slot counts, sized for the distinct texts of a large
// resolution: versions recur across projects ("1.0", "2.3.1"), a project's
// specifiers are few.
constexpr std::size_t kVersionSlots = 1024;
constexpr std::size_t kVersionText = 24;
constexpr std::size_t kSpecifierSlots = 256;
constexpr std::size_t kSpecifierText = 56;

std::array<Slot<versions::Version, kVersionText>, kVersionSlots> version_slots;
std::array<Slot<versions::SpecifierSet, kSpecifierText>, kSpecifierSlots> specifier_slots;

// The slot for an exact str: its hash is computed once and kept by the str,
// and hashing an exact str cannot fail.
template <std::size_t Slots>
std::size_t slot_index(rt::Borrowed text_object) {
    return static_cast<std::size_t>(PyObject_Hash(text_object)) & (Slots - 1);
}

}  // namespace

ParsedVersion parse_listed_version(rt::Borrowed listed, std::string_view text, const versions::Version* keep,
                                   versions::Version& scratch) {
    if (text.empty() || text.size() > kVersionText) {
        return {versions::parse_version(text, scratch), &scratch};
    }
    auto& slot = version_slots[slot_index<kVersionSlots>(listed)];
    if (slot.holds(text, versions::Family::F22)) return {slot.outcome, &slot.parsed};
    if (&slot.parsed == keep) return {versions::parse_version(text, scratch), &scratch};
    slot.outcome = versions::parse_version(text, slot.parsed);
    slot.label(text, versions::Family::F22);  // a version's parse does not depend on the family
    return {slot.outcome, &slot.parsed};
}

ParsedSpecifierSet parse_specifier_text(rt::Borrowed spec, std::string_view text, versions::Family family,
                                        versions::SpecifierSet& scratch) {
    if (text.empty() || text.size() > kSpecifierText) {
        return {versions::parse_specifier_set(text, family, scratch), &scratch};
    }
    auto& slot = specifier_slots[slot_index<kSpecifierSlots>(spec)];
    if (!slot.holds(text, family)) {
        slot.outcome = versions::parse_specifier_set(text, family, slot.parsed);
        slot.label(text, family);
    }
    return {slot.outcome, &slot.parsed};
}

}  // namespace resolver
