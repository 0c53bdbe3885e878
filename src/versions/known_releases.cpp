#include "versions/engine.hpp"

namespace versions {

namespace {

// A new packaging release goes here, once the differential tests show which
// family it answers like (or that it needs a family of its own).
constexpr KnownRelease kKnown[] = {
    {"22.0", Family::F22},   {"23.0", Family::F22},   {"23.1", Family::F23_1}, {"23.2", Family::F23_1},
    {"24.0", Family::F24},   {"24.1", Family::F24},   {"24.2", Family::F24},   {"25.0", Family::F24},
    {"26.0", Family::F24},   {"26.1", Family::F26_1}, {"26.2", Family::F26_1}, {"26.3", Family::F26_3},
    {"26.4", Family::F26_3},
};

}  // namespace

std::span<const KnownRelease> known_releases() { return kKnown; }

std::optional<Family> family_of_release(std::string_view release) {
    for (const KnownRelease& known : kKnown) {
        if (known.release == release) return known.family;
    }
    return std::nullopt;
}

std::string_view family_name(Family family) {
    switch (family) {
        case Family::F22:
            return "F22";
        case Family::F23_1:
            return "F23.1";
        case Family::F24:
            return "F24";
        case Family::F26_1:
            return "F26.1";
        case Family::F26_3:
            return "F26.3";
    }
    return "";
}

}  // namespace versions
