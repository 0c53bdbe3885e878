// Version text -> Version, accepting exactly the spellings packaging accepts:
// `[v] [N!] N(.N)* [pre] [post] [dev] [+local]` with optional separators,
// alternative labels and implicit zeros, letters in any case.
#include "versions/ascii.hpp"
#include "versions/parse_core.hpp"

#include <charconv>

namespace versions {

namespace {

using ascii::is_digit;
using ascii::is_separator;

// A label and what it stands for; within a family sharing a first letter the
// longer spelling comes first, which is the only one that can lead to a
// valid version.
struct Label {
    std::string_view word;
    PreKind kind;
};
// The first matching entry wins and ends the scan, so for "1.0preview2" the "preview" entry must
// be tried before "pre", after which "view2" would not parse; "c", "pre" and "preview" all mean
// rc.
constexpr Label pre_labels[] = {
    {"alpha", PreKind::a}, {"a", PreKind::a},         {"beta", PreKind::b}, {"b", PreKind::b},
    {"preview", PreKind::rc}, {"pre", PreKind::rc}, {"c", PreKind::rc},   {"rc", PreKind::rc},
};
// "rev" precedes "r" for the same reason.
constexpr std::string_view post_labels[] = {"post", "rev", "r"};

// peek yields '\0' past the end, so lookahead never reads outside the text; the parse functions
// save pos() and seek back when nothing matches, so an absent optional part consumes nothing.
class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {}
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
    bool at_end() const { return pos_ == s_.size(); }
    std::size_t pos() const { return pos_; }
    void seek(std::size_t pos) { pos_ = pos; }
    void skip() { ++pos_; }
    bool skip_separator() {
        if (!is_separator(peek())) return false;
        ++pos_;
        return true;
    }
    bool word(std::string_view w) {
        if (!ascii::has_word_at(s_, pos_, w)) return false;
        pos_ += w.size();
        return true;
    }
    bool number(uint64_t& value) { return ascii::read_number(s_, pos_, value); }
    // An optional separator followed by an optional number (0 when absent).
    uint64_t optional_number() {
        skip_separator();
        uint64_t value = 0;
        number(value);
        return value;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

// The separator is consumed only tentatively: when no label follows it, seek restores it so that,
// e.g., the dash in "1.0-1" is still there for parse_post.
bool parse_pre(Cursor& c, Version& v) {
    std::size_t start = c.pos();
    c.skip_separator();
    for (const Label& label : pre_labels) {
        if (c.word(label.word)) {
            v.pre = label.kind;
            v.pre_number = c.optional_number();
            return true;
        }
    }
    c.seek(start);
    return false;
}

void parse_post(Cursor& c, Version& v) {
    // The implicit post form, a dash directly followed by a digit with no label: "1.0-3" gives
    // post 3. It is tested first because the generic path would consume the dash and then find no
    // label.
    if (c.peek() == '-' && is_digit(c.peek(1))) {
        c.skip();
        v.has_post = c.number(v.post_number);
        return;
    }
    std::size_t start = c.pos();
    c.skip_separator();
    for (std::string_view label : post_labels) {
        if (c.word(label)) {
            v.has_post = true;
            v.post_number = c.optional_number();
            return;
        }
    }
    c.seek(start);
}

void parse_dev(Cursor& c, Version& v) {
    std::size_t start = c.pos();
    c.skip_separator();
    if (c.word("dev")) {
        v.has_dev = true;
        v.dev_number = c.optional_number();
        return;
    }
    c.seek(start);
}

// Appends one local segment: lower case, a number without its leading zeros.
bool append_local_segment(std::string_view segment, Version& v) {
    if (!v.local.empty() && !v.local.push_back('.')) return false;
    bool numeric = true;
    for (char ch : segment) numeric = numeric && is_digit(ch);
    if (numeric) {
        std::size_t first = 0;
        while (first + 1 < segment.size() && segment[first] == '0') ++first;
        segment.remove_prefix(first);
    }
    for (char ch : segment) {
        if (!v.local.push_back(ascii::lower(ch))) return false;
    }
    return true;
}

// `+` already consumed: alphanumeric runs joined by single separators, up to
// the end of the text.
Outcome parse_local(std::string_view rest, Version& v) {
    std::size_t pos = 0;
    while (true) {
        std::size_t start = pos;
        while (pos < rest.size() && ascii::is_alnum(rest[pos])) ++pos;
        if (pos == start) return Outcome::invalid;
        if (!append_local_segment(rest.substr(start, pos - start), v)) return Outcome::hand_back;
        if (pos == rest.size()) return Outcome::ok;
        if (!is_separator(rest[pos])) return Outcome::invalid;
        ++pos;
    }
}

// The caller's Version may hold a previous result, so every field is cleared; clear keeps any heap
// blocks for reuse.
void reset(Version& v) {
    v.epoch = 0;
    v.release.clear();
    v.trimmed_size = 0;
    v.pre = PreKind::none;
    v.pre_number = 0;
    v.has_post = false;
    v.post_number = 0;
    v.has_dev = false;
    v.dev_number = 0;
    v.local.clear();
}

}  // namespace

namespace detail {

Outcome parse_core(std::string_view text, Version& v) {
    reset(v);
    Cursor c(text);
    if (ascii::lower(c.peek()) == 'v') c.skip();

    uint64_t number = 0;
    // This number is the epoch when '!' follows it, otherwise the first release component.
    if (!c.number(number)) return Outcome::invalid;
    if (c.peek() == '!') {
        c.skip();
        v.epoch = number;
        if (!c.number(number)) return Outcome::invalid;
    }
    if (!v.release.push_back(number)) return Outcome::hand_back;
    // A dot continues the release only when a digit follows, so in "1.0.dev1" the ".dev1" is left
    // for parse_dev.
    while (c.peek() == '.' && is_digit(c.peek(1))) {
        c.skip();
        c.number(number);
        if (!v.release.push_back(number)) return Outcome::hand_back;
    }

    // The suffixes are tried only in this order, each optional, so "1.0.dev1rc1" stops after dev
    // and then fails the end check.
    parse_pre(c, v);
    parse_post(c, v);
    parse_dev(c, v);
    // The local part runs to the end of the text, so the end check applies only when there is
    // none.
    if (c.peek() == '+') {
        Outcome local = parse_local(text.substr(c.pos() + 1), v);
        if (local != Outcome::ok) return local;
    } else if (!c.at_end()) {
        return Outcome::invalid;
    }

    std::size_t trimmed = v.release.size();
    while (trimmed > 0 && v.release[trimmed - 1] == 0) --trimmed;
    v.trimmed_size = trimmed;
    return Outcome::ok;
}

namespace {

// Walks `text` alongside the printed form of a version.
class Expect {
public:
    explicit Expect(std::string_view text) : text_(text) {}
    void literal(std::string_view s) {
        if (ok_ && text_.substr(pos_, s.size()) == s) {
            pos_ += s.size();
        } else {
            ok_ = false;
        }
    }
    void number(uint64_t n) {
        // 24 bytes hold any uint64_t, which has at most 20 digits.
        char buffer[24];
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, n);
        literal(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
    }
    bool matched_all() const { return ok_ && pos_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

// E.g. "1.0rc1" matches, while "v1.0", "1.0-rc1", "1.0c1", "0!1.0" and "1.01" do not; the release
// is printed in full, trailing zeros included.
bool is_normalised_text(std::string_view text, const Version& v) {
    Expect e(text);
    if (v.epoch != 0) {
        e.number(v.epoch);
        e.literal("!");
    }
    for (std::size_t k = 0; k < v.release.size(); ++k) {
        if (k) e.literal(".");
        e.number(v.release[k]);
    }
    if (v.pre != PreKind::none) {
        e.literal(v.pre == PreKind::a ? "a" : v.pre == PreKind::b ? "b" : "rc");
        e.number(v.pre_number);
    }
    if (v.has_post) {
        e.literal(".post");
        e.number(v.post_number);
    }
    if (v.has_dev) {
        e.literal(".dev");
        e.number(v.dev_number);
    }
    if (v.has_local()) {
        e.literal("+");
        e.literal(std::string_view(v.local.data(), v.local.size()));
    }
    return e.matched_all();
}

}  // namespace detail

// Surrounding whitespace is allowed here, whereas parse_core expects it already removed.
Outcome parse_version(std::string_view text, Version& out) {
    if (ascii::needs_packaging(text)) return Outcome::hand_back;
    return detail::parse_core(ascii::strip(text), out);
}

}  // namespace versions
