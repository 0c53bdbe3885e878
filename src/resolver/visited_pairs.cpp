/*
 * Keeps the (name, version) pairs of exact strs in an open-addressing table. pairs_ holds them in
 * arrival order with their mixed hash, and slots_ is a power-of-two array of pairs_ indexes plus
 * one, probed linearly. first_visit grows the table before it passes half full, asks slot_for for
 * the equal or empty slot, and fills it. The first pair that is not two exact strs makes
 * move_to_tuples rebuild every kept pair as a set of tuples, and that set answers from then on.
 */
#include "resolver/visited_pairs.hpp"

#include "runtime/error.hpp"

#include <cstring>
#include <utility>

namespace resolver {

using rt::Ref;

namespace {

// Equal strs share one kind, since CPython stores each str in the narrowest kind that fits, so
// comparing length, kind and raw code units decides equality without running Python code.
bool same_text(rt::Borrowed first, rt::Borrowed second) {
    PyObject* a = first.get();
    PyObject* b = second.get();
    if (a == b) return true;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    return length == PyUnicode_GET_LENGTH(b) && PyUnicode_KIND(a) == PyUnicode_KIND(b) &&
           std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<size_t>(length) * PyUnicode_KIND(a)) == 0;
}

}  // namespace

std::uint32_t& VisitedPairs::slot_for(rt::Borrowed name, rt::Borrowed version, Py_hash_t hash) {
    const std::size_t mask = slots_.size() - 1;
    // The probe always ends, because first_visit grows the table first, keeping at least half the
    // slots empty.
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        std::uint32_t& slot = slots_[i];
        if (!slot) return slot;
        const Pair& kept = pairs_[slot - 1];
        if (kept.hash == hash && same_text(kept.name.get(), name.get()) &&
            same_text(kept.version.get(), version.get()))
            return slot;
    }
}

void VisitedPairs::grow() {
    // Pairs in the table are all distinct, so reinsertion needs only each stored hash and the
    // first empty slot, with no text comparisons.
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = 0; k < pairs_.size(); ++k) {
        std::size_t i = static_cast<std::size_t>(pairs_[k].hash) & mask;
        while (slots_[i]) i = (i + 1) & mask;
        slots_[i] = static_cast<std::uint32_t>(k + 1);
    }
}

void VisitedPairs::move_to_tuples() {
    Ref tuples = rt::check(PySet_New(nullptr));
    for (const Pair& pair : pairs_) {
        Ref key = rt::check(PyTuple_Pack(2, pair.name.get(), pair.version.get()));
        rt::check(PySet_Add(tuples.get(), key.get()));
    }
    tuples_ = std::move(tuples);
    pairs_.clear();
    slots_.clear();
}

bool VisitedPairs::first_visit(rt::Borrowed name, rt::Borrowed version) {
    if (!tuples_ && PyUnicode_CheckExact(name) && PyUnicode_CheckExact(version)) {
        // Hashing an exact str cannot fail, and is done once per str.
        const Py_uhash_t mixed = static_cast<Py_uhash_t>(PyObject_Hash(name)) * 1000003u ^
                                 static_cast<Py_uhash_t>(PyObject_Hash(version));
        const Py_hash_t hash = static_cast<Py_hash_t>(mixed);
        // With 64 slots, the 32nd pair gives 32 * 2 = 64, which is not more than 64, so it fits.
        // The 33rd gives 66 and doubles the table to 128.
        if ((pairs_.size() + 1) * 2 > slots_.size()) grow();
        std::uint32_t& slot = slot_for(name, version, hash);
        if (slot) return false;
        pairs_.push_back({Ref::borrow(name), Ref::borrow(version), hash});
        slot = static_cast<std::uint32_t>(pairs_.size());
        return true;
    }
    // The tuples are built in arrival order, and later pairs of any type go into the same set.
    if (!tuples_) move_to_tuples();
    Ref key = rt::check(PyTuple_Pack(2, name.get(), version.get()));
    if (rt::check(PySet_Contains(tuples_.get(), key.get()))) return false;
    rt::check(PySet_Add(tuples_.get(), key.get()));
    return true;
}

}  // namespace resolver
