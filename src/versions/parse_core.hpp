// The version grammar shared by plain versions and the version part of a
// specifier.
#pragma once

#include <string_view>

#include "versions/engine.hpp"

namespace versions::detail {

// Parses text with no surrounding whitespace, already screened by
// ascii::needs_packaging. hand_back only when memory ran out.
Outcome parse_core(std::string_view text, Version& out);

// Whether `text` is exactly how packaging prints the version parsed from it.
bool is_normalised_text(std::string_view text, const Version& v);

}  // namespace versions::detail
