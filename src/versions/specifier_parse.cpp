// Specifier-set text -> SpecifierSet: comma-separated items, each an operator
// and a version, whitespace allowed around both.
#include "versions/ascii.hpp"
#include "versions/parse_core.hpp"

namespace versions {

namespace {

struct OperatorSpelling {
    std::string_view text;
    Operator op;
};
// Two-character operators first, so `<=` is never read as `<`.
constexpr OperatorSpelling operators[] = {
    {"~=", Operator::compatible},    {"==", Operator::equal}, {"!=", Operator::not_equal},
    {"<=", Operator::less_equal},    {">=", Operator::greater_equal},
    {"<", Operator::less},           {">", Operator::greater},
};

bool has_nonzero_epoch_rule(Family family) { return family == Family::F22 || family == Family::F23_1; }

// Releases before 26.3 build the `~=` prefix from the text as written, which
// only matches what this engine computes when the text is already normalised.
bool compatible_prefix_from_text(Family family) { return family != Family::F26_3; }

Outcome parse_item(std::string_view item, Family family, Specifier& out) {
    const OperatorSpelling* spelling = nullptr;
    for (const OperatorSpelling& candidate : operators) {
        if (item.substr(0, candidate.text.size()) == candidate.text) {
            spelling = &candidate;
            break;
        }
    }
    if (!spelling) return Outcome::invalid;
    out.op = spelling->op;
    std::string_view text = ascii::strip(item.substr(spelling->text.size()));

    bool equality = out.op == Operator::equal || out.op == Operator::not_equal;
    out.wildcard = equality && text.size() >= 2 && text.substr(text.size() - 2) == ".*";
    if (out.wildcard) text.remove_suffix(2);

    Outcome parsed = detail::parse_core(text, out.version);
    if (parsed != Outcome::ok) return parsed;
    const Version& v = out.version;

    if (out.wildcard) {
        // Only `[v][N!]N(.N)*` may precede `.*`.
        if (v.pre != PreKind::none || v.has_post || v.has_dev || v.has_local()) return Outcome::invalid;
    } else if (!equality && v.has_local()) {
        return Outcome::invalid;
    }
    if (out.op == Operator::compatible) {
        if (v.release.size() < 2) return Outcome::invalid;
        if (compatible_prefix_from_text(family) && !detail::is_normalised_text(text, v)) return Outcome::hand_back;
    }
    if ((out.wildcard || out.op == Operator::compatible) && has_nonzero_epoch_rule(family) && v.epoch != 0) {
        return Outcome::hand_back;
    }
    return Outcome::ok;
}

}  // namespace

Outcome parse_specifier_set(std::string_view text, Family family, SpecifierSet& out) {
    out.items.clear();
    if (ascii::needs_packaging(text)) return Outcome::hand_back;
    // Arbitrary equality compares raw strings; packaging keeps it.
    if (text.find("===") != std::string_view::npos) return Outcome::hand_back;

    // An invalid item outranks one handed back: either way packaging takes
    // the call, but this way the engine's verdict on validity stays exact.
    bool hand_back = false;
    while (true) {
        std::size_t comma = text.find(',');
        std::string_view item = ascii::strip(text.substr(0, comma));
        if (!item.empty()) {
            Specifier* spec = out.items.emplace_back();
            if (!spec) return Outcome::hand_back;
            Outcome parsed = parse_item(item, family, *spec);
            if (parsed == Outcome::invalid) {
                out.items.clear();
                return parsed;
            }
            hand_back = hand_back || parsed == Outcome::hand_back;
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (hand_back) {
        out.items.clear();
        return Outcome::hand_back;
    }
    return Outcome::ok;
}

}  // namespace versions
