// The order of versions: epoch, release without trailing zeros, then the
// pre/post/dev suffix, then the local label.
#include "versions/ascii.hpp"
#include "versions/engine.hpp"

namespace versions {

namespace {

template <class T>
int three_way(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A dev release with neither pre nor post sorts before every pre-release of
// its release; a version without a pre-release sorts after all of them.
int pre_rank(const Version& v) {
    if (v.pre == PreKind::none) return (v.has_dev && !v.has_post) ? -1 : 3;
    return static_cast<int>(v.pre) - 1;
}

int compare_release(const Version& a, const Version& b) {
    std::size_t common = a.trimmed_size < b.trimmed_size ? a.trimmed_size : b.trimmed_size;
    for (std::size_t k = 0; k < common; ++k) {
        if (int c = three_way(a.release[k], b.release[k])) return c;
    }
    return three_way(a.trimmed_size, b.trimmed_size);
}

bool all_digits(std::string_view s) {
    for (char c : s) {
        if (!ascii::is_digit(c)) return false;
    }
    return true;
}

// Segments are normalised: numbers carry no leading zeros, so a longer
// number is a larger one.
int compare_local_segment(std::string_view a, std::string_view b) {
    bool a_number = all_digits(a);
    bool b_number = all_digits(b);
    if (a_number != b_number) return a_number ? 1 : -1;   // a word sorts before a number
    if (a_number && a.size() != b.size()) return three_way(a.size(), b.size());
    return three_way(a.compare(b), 0);
}

std::string_view next_segment(std::string_view& rest) {
    std::size_t dot = rest.find('.');
    std::string_view segment = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    return segment;
}

int compare_local(const Version& a, const Version& b) {
    if (a.has_local() != b.has_local()) return a.has_local() ? 1 : -1;
    std::string_view ra(a.local.data(), a.local.size());
    std::string_view rb(b.local.data(), b.local.size());
    while (!ra.empty() && !rb.empty()) {
        if (int c = compare_local_segment(next_segment(ra), next_segment(rb))) return c;
    }
    return three_way(!ra.empty(), !rb.empty());   // the shorter label first
}

}  // namespace

bool is_prerelease(const Version& v) { return v.pre != PreKind::none || v.has_dev; }
bool is_devrelease(const Version& v) { return v.has_dev; }

int compare(const Version& a, const Version& b) {
    if (int c = three_way(a.epoch, b.epoch)) return c;
    if (int c = compare_release(a, b)) return c;
    if (int c = three_way(pre_rank(a), pre_rank(b))) return c;
    if (a.pre != PreKind::none) {
        if (int c = three_way(a.pre_number, b.pre_number)) return c;
    }
    if (int c = three_way(a.has_post, b.has_post)) return c;
    if (int c = three_way(a.post_number, b.post_number)) return c;
    if (int c = three_way(!a.has_dev, !b.has_dev)) return c;
    if (int c = three_way(a.dev_number, b.dev_number)) return c;
    return compare_local(a, b);
}

}  // namespace versions
