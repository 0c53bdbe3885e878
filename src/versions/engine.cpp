// Placeholder bodies: every call is handed back until the engine lands.
#include "versions/engine.hpp"

namespace versions {

std::optional<Family> family_of_release(std::string_view) { return std::nullopt; }
Outcome parse_version(std::string_view, Version&) { return Outcome::hand_back; }
bool is_prerelease(const Version& v) { return v.pre != PreKind::none || v.has_dev; }
bool is_devrelease(const Version& v) { return v.has_dev; }
int compare(const Version&, const Version&) { return 0; }
Outcome parse_specifier_set(std::string_view, Family, SpecifierSet&) { return Outcome::hand_back; }
Outcome contains(const SpecifierSet&, const Version&, Family, bool&) { return Outcome::hand_back; }

}  // namespace versions
