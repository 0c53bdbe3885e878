// Fast paths that stand in for standard objects while those are untouched.
//
// The resolver answers some calls natively where the Python code would call
// a standard object: `re`'s functions (text_patterns), the record classes'
// constructors (record_construction) and packaging's version classes
// (version_guard with packaging_watchers). Each such path follows one
// pattern, so that replacing or changing the standard object still takes
// effect exactly as it would for the Python code:
//
// 1. At load, the standard object is remembered as a process-lifetime
//    reference (so its address cannot be reused by another object).
// 2. At each call, the object is looked up as the Python code looks it up
//    (module dictionary, then builtins) and the fast path is taken only when
//    it *is* the remembered object;
// 3. and only while nothing that decides the object's answers has changed
//    since load. The signal for "changed" is the cheapest one that is exact
//    for the object:
//    - a module's function: identity of the module, plus a dictionary
//      watcher on the module's dictionary (rebinding the function) and the
//      function watcher for a function changed in place (`__code__` swapped);
//    - a class the module created: its version tag, which the interpreter
//      renews on any change to the class or its bases;
//    - a whole library (packaging): type, dictionary and function watchers
//      on everything its answers depend on, which set a flag once for good.
//
// When any step fails, the call runs the Python way, as if no fast path
// existed.
#pragma once
#include "runtime/lifetime.hpp"
#include "runtime/ref.hpp"

namespace resolver {

// Step 1 and 2 for a single object.
class RememberedObject {
public:
    void remember(rt::Ref object) { held_.set(std::move(object)); }
    void forget() { held_.reset(); }
    // Whether `current` is the remembered object (never true before remember()).
    bool is(rt::Borrowed current) const { return held_.get() && current.get() == held_.get(); }
    PyObject* get() const { return held_.get(); }

private:
    rt::ProcessRef held_;
};

// A class the module created, with the version tag it had when remembered.
class RememberedClass {
public:
    // Remembers `cls` (any object; only a class can be untouched).
    void remember(rt::Ref cls);
    // Whether `current` is the remembered class and unchanged since.
    bool is_untouched(rt::Borrowed current) const;

private:
    RememberedObject class_;
    unsigned int version_tag_ = 0;
};

}  // namespace resolver
