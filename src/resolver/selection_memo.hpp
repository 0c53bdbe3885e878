// Whole selections kept by what decides them. The engine's choice among
// listed versions depends on nothing but the family, the specifier set's text
// (none when the newest stable release is asked for) and the texts of the
// listed versions in their order; so an answer found under the same family,
// the same specifier text and the same listed texts, each compared character
// by character (never by hash or by address), is what choosing again would
// give.
//
// The table is set-associative with a fixed number of entries; an entry keeps
// copies of the texts, never the str objects (no Python reference is held,
// and an address may be reused by another str). Selections whose texts do not
// fit an entry are chosen every time. Used under the GIL only; nothing here
// runs Python code (hashing an exact str cannot).
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "runtime/ref.hpp"
#include "versions/engine.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace resolver {

// What a selection answered: the index of the chosen listed version, or:
inline constexpr Py_ssize_t kNoneQualifies = -1;  // no listed version qualifies
inline constexpr Py_ssize_t kHandedBack = -2;     // packaging must make the call

// One selection's inputs, described once and then looked up or kept.
class SelectionKey {
public:
    // The key of choosing from `listed` (exactly a list) under `family`, with
    // `specifier` the text of the set (nullopt: the newest stable release).
    // nullopt when an item is not an exact ASCII str: the engine hands every
    // such listing back, whatever it holds otherwise.
    static std::optional<SelectionKey> of(versions::Family family, std::optional<std::string_view> specifier,
                                          rt::Borrowed specifier_object, rt::Borrowed listed);

    // The answer kept for the same selection as when this listing object was
    // last chosen from with this specifier object, if that entry still holds
    // it: a shortcut past hashing every text (clients often hand back the
    // same list), verified in full like any other, so that it never depends
    // on the identity of the objects. nullopt says nothing (of() then decides).
    static std::optional<Py_ssize_t> recall_for_same_objects(versions::Family family,
                                                             std::optional<std::string_view> specifier,
                                                             rt::Borrowed specifier_object, rt::Borrowed listed);

    // The answer kept under this key, if any.
    std::optional<Py_ssize_t> recall() const;
    // Keeps `answer` under this key, in place of the least recently used
    // entry of its set (nothing when the texts do not fit an entry).
    void keep(Py_ssize_t answer) const;

private:
    SelectionKey() = default;

    versions::Family family_ = versions::Family::F22;
    bool has_specifier_ = false;
    std::string_view specifier_;
    PyObject* specifier_object_ = nullptr;  // borrowed for the life of the key (no Python code runs meanwhile)
    PyObject* listed_ = nullptr;
    std::size_t encoded_size_ = 0;
    bool fits_ = false;
    std::size_t set_ = 0;
};

}  // namespace resolver
