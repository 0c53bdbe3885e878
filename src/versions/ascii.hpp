// Character classes of version text, ASCII only: anything else is handed back
// before these are consulted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace versions::ascii {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool is_alnum(char c) {
    char l = lower(c);
    return is_digit(c) || (l >= 'a' && l <= 'z');
}
inline bool is_separator(char c) { return c == '.' || c == '_' || c == '-'; }

// What str.isspace() accepts among ASCII characters (\x1c-\x1f included).
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

inline std::string_view strip(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && is_space(s[begin])) ++begin;
    while (end > begin && is_space(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

// Longest number the engine reads itself: 18 digits always fit in 63 bits.
inline constexpr std::size_t max_digits = 18;

// Text the engine leaves to packaging whatever its shape: non-ASCII
// characters, or a digit run longer than max_digits (leading zeros count).
inline bool needs_packaging(std::string_view s) {
    std::size_t run = 0;
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
        run = is_digit(c) ? run + 1 : 0;
        if (run > max_digits) return true;
    }
    return false;
}

// Case-insensitive: does `s` continue with the lower-case `word` at `pos`?
inline bool has_word_at(std::string_view s, std::size_t pos, std::string_view word) {
    if (s.size() - pos < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (lower(s[pos + k]) != word[k]) return false;
    }
    return true;
}

// Reads a run of digits at `pos` (at most max_digits, checked by the caller);
// false when there is none.
inline bool read_number(std::string_view s, std::size_t& pos, uint64_t& value) {
    std::size_t start = pos;
    uint64_t v = 0;
    while (pos < s.size() && is_digit(s[pos])) {
        v = v * 10 + static_cast<uint64_t>(s[pos] - '0');
        ++pos;
    }
    value = v;
    return pos != start;
}

}  // namespace versions::ascii
