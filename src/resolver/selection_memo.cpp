#include "resolver/selection_memo.hpp"

#include <array>
#include <cstdlib>
#include <cstring>

namespace resolver {

namespace {

// Sized for the distinct selections of a large resolution (a project's
// specifiers are few, and every project has one listing); two ways per set
// keep two selections that share a set from pushing each other out in turn.
constexpr std::size_t kSetBits = 9;
constexpr std::size_t kSets = std::size_t{1} << kSetBits;
constexpr std::size_t kWays = 2;
// An entry's texts, encoded: a few hundred short versions at most, so the
// table never holds more than kSets * kWays * kMaxEncoded bytes.
constexpr std::size_t kMaxEncoded = 2048;
constexpr std::size_t kMaxText = 255;  // a listed text's length is kept in one byte

// A selection's texts, encoded as the specifier's text, then each listed
// text after its length.
struct Entry {
    bool filled = false;
    versions::Family family = versions::Family::F22;
    bool has_specifier = false;
    std::size_t specifier_size = 0;
    Py_ssize_t count = 0;
    std::size_t size = 0;
    Py_ssize_t answer = kHandedBack;
    char* bytes = nullptr;  // on the heap, kept for reuse by later selections
    std::size_t capacity = 0;
};

struct Set {
    std::array<Entry, kWays> ways;
    std::size_t recent = 0;  // the way used last
};

std::array<Set, kSets> table;

std::string_view text_of(PyObject* exact_ascii) {
    return {static_cast<const char*>(PyUnicode_DATA(exact_ascii)),
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(exact_ascii))};
}

// memcmp and memcpy for possibly empty ranges (whose pointers may be null).
bool same_bytes(const char* a, const char* b, std::size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }
void copy_bytes(char* to, const char* from, std::size_t n) {
    if (n != 0) std::memcpy(to, from, n);
}

// Folds `value` into the running hash `h`.
uint64_t mix(uint64_t h, Py_hash_t value) {
    return (h ^ static_cast<uint64_t>(value)) * 0x9E3779B97F4A7C15ull;
}

}  // namespace

std::optional<SelectionKey> SelectionKey::of(versions::Family family, std::optional<std::string_view> specifier,
                                             rt::Borrowed specifier_object, rt::Borrowed listed) {
    SelectionKey key;
    key.family_ = family;
    key.has_specifier_ = specifier.has_value();
    key.specifier_ = specifier.value_or(std::string_view());
    key.listed_ = listed.get();
    uint64_t h = mix(static_cast<uint64_t>(family) * 2 + key.has_specifier_, 0);
    // Hashing an exact str cannot fail and is computed once per str.
    if (specifier) h = mix(h, PyObject_Hash(specifier_object));
    Py_ssize_t count = PyList_GET_SIZE(listed.get());
    std::size_t size = key.specifier_.size() + static_cast<std::size_t>(count);
    bool short_texts = true;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GET_ITEM(listed.get(), i);
        if (!PyUnicode_CheckExact(item) || !PyUnicode_IS_ASCII(item)) return std::nullopt;
        std::size_t length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(item));
        short_texts = short_texts && length <= kMaxText;
        size += length;
        h = mix(h, PyObject_Hash(item));
    }
    key.encoded_size_ = size;
    key.fits_ = short_texts && size <= kMaxEncoded;
    key.set_ = static_cast<std::size_t>(h >> (64 - kSetBits));
    return key;
}

namespace {

bool holds(const Entry& entry, versions::Family family, bool has_specifier, std::string_view specifier,
           PyObject* listed, std::size_t encoded_size) {
    Py_ssize_t count = PyList_GET_SIZE(listed);
    if (!entry.filled || entry.family != family || entry.has_specifier != has_specifier || entry.count != count ||
        entry.size != encoded_size || entry.specifier_size != specifier.size() ||
        !same_bytes(entry.bytes, specifier.data(), specifier.size()))
        return false;
    // Equal sizes and equal lengths so far: the walk stays within the entry.
    const char* at = entry.bytes + specifier.size();
    for (Py_ssize_t i = 0; i < count; ++i) {
        std::string_view text = text_of(PyList_GET_ITEM(listed, i));
        if (static_cast<unsigned char>(*at) != text.size()) return false;
        ++at;
        if (!same_bytes(at, text.data(), text.size())) return false;
        at += text.size();
    }
    return true;
}

}  // namespace

std::optional<Py_ssize_t> SelectionKey::recall() const {
    if (!fits_) return std::nullopt;
    Set& set = table[set_];
    for (std::size_t way = 0; way < kWays; ++way) {
        const Entry& entry = set.ways[way];
        if (holds(entry, family_, has_specifier_, specifier_, listed_, encoded_size_)) {
            set.recent = way;
            return entry.answer;
        }
    }
    return std::nullopt;
}

void SelectionKey::keep(Py_ssize_t answer) const {
    if (!fits_) return;
    Set& set = table[set_];
    std::size_t way = (set.recent + 1) % kWays;
    Entry& entry = set.ways[way];
    entry.filled = false;
    if (!entry.bytes || entry.capacity < encoded_size_) {
        std::size_t capacity = (encoded_size_ + 64) & ~std::size_t{63};
        char* bigger = static_cast<char*>(std::malloc(capacity));
        if (!bigger) return;  // not kept: chosen again next time
        std::free(entry.bytes);
        entry.bytes = bigger;
        entry.capacity = capacity;
    }
    char* at = entry.bytes;
    copy_bytes(at, specifier_.data(), specifier_.size());
    at += specifier_.size();
    Py_ssize_t count = PyList_GET_SIZE(listed_);
    for (Py_ssize_t i = 0; i < count; ++i) {
        std::string_view text = text_of(PyList_GET_ITEM(listed_, i));
        *at++ = static_cast<char>(static_cast<unsigned char>(text.size()));
        copy_bytes(at, text.data(), text.size());
        at += text.size();
    }
    entry.family = family_;
    entry.has_specifier = has_specifier_;
    entry.specifier_size = specifier_.size();
    entry.count = count;
    entry.size = encoded_size_;
    entry.answer = answer;
    entry.filled = true;
    set.recent = way;
}

}  // namespace resolver
