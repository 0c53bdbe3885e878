// The (name, version) pairs a resolution has met.
#pragma once
#include "runtime/ref.hpp"
#include "runtime/py_allocator.hpp"

#include <cstdint>
#include <vector>

namespace resolver {

// `key in visited`, then `visited.add(key)` when it was not, for the key
// `(name, version)` and a set `visited` that only the walk sees. Pairs of
// exact strs, whose hashing and comparing run no Python code, are kept in a
// table of their own, so that no tuple is made for them. The first pair of
// anything else moves every pair kept so far into a set of tuples, in the
// order they came (the set the walk would have built), and from then on
// that set answers, with whatever Python code hashing and comparing runs.
class VisitedPairs {
public:
    // True when the pair was not met before (it is now).
    bool first_visit(rt::Borrowed name, rt::Borrowed version);

    // Only the set can hold objects the collector tracks: exact strs are
    // never tracked, so reporting them would only cost time.
    template <class F>
    void for_each_ref(F&& f) const {
        f(tuples_);
    }

private:
    struct Pair {
        rt::Ref name;
        rt::Ref version;
        Py_hash_t hash;
    };
    // The slot that holds an equal pair, or the empty slot where it goes.
    std::uint32_t& slot_for(rt::Borrowed name, rt::Borrowed version, Py_hash_t hash);
    void grow();
    void move_to_tuples();

    std::vector<Pair, rt::PyAllocator<Pair>> pairs_;                // in the order they came
    std::vector<std::uint32_t, rt::PyAllocator<std::uint32_t>> slots_;  // index + 1 into pairs_, 0 empty
    rt::Ref tuples_;                                                // the set, once it answers
};

}  // namespace resolver
