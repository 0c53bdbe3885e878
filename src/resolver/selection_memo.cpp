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

// A selection's texts, encoded as the specifier's text, the length of each
// listed text (one byte each), then the listed texts.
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

// Per pair of listing and specifier objects, the entry last used for them
// (many more pairs than texts: every project has its own listing object).
// The addresses only pick a hint (they are never dereferenced or compared):
// whatever entry a hint names is verified in full.
// A hint is an entry's number, set * kWays + way.
constexpr std::size_t kHintBits = 15;
using Hint = uint16_t;
static_assert(kSets * kWays <= 0x10000);
std::array<Hint, std::size_t{1} << kHintBits> hints;

// Folds `value` into the running hash `h`.
uint64_t mix(uint64_t h, uint64_t value) { return (h ^ value) * 0x9E3779B97F4A7C15ull; }

Hint& hint_for(rt::Borrowed specifier_object, rt::Borrowed listed) {
    uint64_t h = mix(mix(0, reinterpret_cast<uintptr_t>(listed.get())), reinterpret_cast<uintptr_t>(specifier_object.get()));
    return hints[static_cast<std::size_t>(h >> (64 - kHintBits))];
}

template <class Word>
[[gnu::always_inline]] inline Word load(const char* from) {
    Word word;
    std::memcpy(&word, from, sizeof word);
    return word;
}

// Byte ranges compared and copied, possibly empty (whose pointers may be
// null). Texts here are a few characters: two overlapping loads from either
// end cover up to twice a word, which beats a library call or a byte loop.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8) {
        if (n > 16) return std::memcmp(a, b, n) == 0;
        return load<uint64_t>(a) == load<uint64_t>(b) && load<uint64_t>(a + n - 8) == load<uint64_t>(b + n - 8);
    }
    if (n >= 4) return load<uint32_t>(a) == load<uint32_t>(b) && load<uint32_t>(a + n - 4) == load<uint32_t>(b + n - 4);
    // One to three bytes: the first, middle and last cover them all.
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}
void copy_bytes(char* to, const char* from, std::size_t n) {
    if (n != 0) std::memcpy(to, from, n);
}

std::string_view text_of(rt::Borrowed exact_ascii) {
    return {static_cast<const char*>(PyUnicode_DATA(exact_ascii.get())),
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(exact_ascii.get()))};
}

// Whether `entry` was kept for these texts. Each item is checked to be an
// exact ASCII str on the way (a listing not checked by SelectionKey::of()
// gets here through a hint).
bool holds(const Entry& entry, versions::Family family, bool has_specifier, std::string_view specifier,
           rt::Borrowed listed) {
    Py_ssize_t count = PyList_GET_SIZE(listed.get());
    if (!entry.filled || entry.family != family || entry.has_specifier != has_specifier || entry.count != count ||
        entry.specifier_size != specifier.size() || !same_bytes(entry.bytes, specifier.data(), specifier.size()))
        return false;
    const unsigned char* lengths = reinterpret_cast<const unsigned char*>(entry.bytes) + specifier.size();
    const char* at = entry.bytes + specifier.size() + static_cast<std::size_t>(count);
    // Every length equal to the kept one so far: the texts are read where
    // keep() wrote them, never past the entry.
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GET_ITEM(listed.get(), i);
        if (!PyUnicode_CheckExact(item) || !PyUnicode_IS_ASCII(item)) return false;
        std::size_t length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(item));
        if (length != lengths[i] || !same_bytes(at, static_cast<const char*>(PyUnicode_DATA(item)), length))
            return false;
        at += length;
    }
    return true;
}

}  // namespace

std::optional<Py_ssize_t> SelectionKey::recall_for_same_objects(versions::Family family,
                                                                std::optional<std::string_view> specifier,
                                                                rt::Borrowed specifier_object, rt::Borrowed listed) {
    const Hint hint = hint_for(specifier_object.get(), listed.get());
    Set& set = table[hint / kWays];
    const Entry& entry = set.ways[hint % kWays];
    if (!holds(entry, family, specifier.has_value(), specifier.value_or(std::string_view()), listed.get()))
        return std::nullopt;
    set.recent = hint % kWays;
    return entry.answer;
}

std::optional<SelectionKey> SelectionKey::of(versions::Family family, std::optional<std::string_view> specifier,
                                             rt::Borrowed specifier_object, rt::Borrowed listed) {
    SelectionKey key;
    key.family_ = family;
    key.has_specifier_ = specifier.has_value();
    key.specifier_ = specifier.value_or(std::string_view());
    key.specifier_object_ = specifier_object.get();
    key.listed_ = listed.get();
    uint64_t h = mix(static_cast<uint64_t>(family) * 2 + key.has_specifier_, 0);
    // Hashing an exact str cannot fail and is computed once per str.
    if (specifier) h = mix(h, static_cast<uint64_t>(PyObject_Hash(specifier_object)));
    Py_ssize_t count = PyList_GET_SIZE(listed.get());
    std::size_t size = key.specifier_.size() + static_cast<std::size_t>(count);
    bool short_texts = true;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GET_ITEM(listed.get(), i);
        if (!PyUnicode_CheckExact(item) || !PyUnicode_IS_ASCII(item)) return std::nullopt;
        std::size_t length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(item));
        short_texts = short_texts && length <= kMaxText;
        size += length;
        h = mix(h, static_cast<uint64_t>(PyObject_Hash(item)));
    }
    key.encoded_size_ = size;
    key.fits_ = short_texts && size <= kMaxEncoded;
    key.set_ = static_cast<std::size_t>(h >> (64 - kSetBits));
    return key;
}

std::optional<Py_ssize_t> SelectionKey::recall() const {
    if (!fits_) return std::nullopt;
    Set& set = table[set_];
    for (std::size_t way = 0; way < kWays; ++way) {
        const Entry& entry = set.ways[way];
        if (entry.size == encoded_size_ && holds(entry, family_, has_specifier_, specifier_, listed_)) {
            set.recent = way;
            hint_for(specifier_object_, listed_) = static_cast<Hint>(set_ * kWays + way);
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
    copy_bytes(entry.bytes, specifier_.data(), specifier_.size());
    char* lengths = entry.bytes + specifier_.size();
    Py_ssize_t count = PyList_GET_SIZE(listed_);
    char* at = lengths + count;
    for (Py_ssize_t i = 0; i < count; ++i) {
        std::string_view text = text_of(PyList_GET_ITEM(listed_, i));
        lengths[i] = static_cast<char>(static_cast<unsigned char>(text.size()));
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
    hint_for(specifier_object_, listed_) = static_cast<Hint>(set_ * kWays + way);
}

}  // namespace resolver
