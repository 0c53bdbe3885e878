// The interpreter's watchers, turned into "has anything watched changed?"
// flags for the fast paths of untouched.hpp. One type, one dictionary and one
// function watcher serve every flag; each watched object reports to the flag
// it was registered with, and a flag once set stays set (the fast path is off
// for the rest of the process: a change that was undone cannot be told from
// one that was not).
//
// What counts as a change:
// - a watched dictionary: any event (item added, changed or deleted, cleared,
//   cloned into, the dictionary freed), except that copy and pickle caching
//   `__slotnames__` in a watched class's dictionary leaves answers alone;
// - a watched class: anything that reaches its dictionary (above), and the
//   class events that bypass it: `__bases__` (a new MRO) or `__class__` (a
//   new metaclass) assigned;
// - a function whose globals are a watched module's dictionary: its
//   `__code__`, `__defaults__` or `__kwdefaults__` replaced (code reloaders
//   swap `__code__` in place).
#pragma once
#include "runtime/ref.hpp"

namespace resolver {

struct ChangeFlag {
    bool changed = false;
};

// Adds the three watchers once per process; false (error cleared) when the
// interpreter has none left to give. The watch_* calls need it first.
bool add_change_watchers();

// Each returns false when the object cannot be watched reliably (no room
// left, or a class without a version tag, which the interpreter needs to
// report the class's next change); the caller then keeps its fast path off.
// Throws PyError for failures of the C API.
bool watch_dict(rt::Borrowed dict, ChangeFlag& flag);
bool watch_class(PyTypeObject* type, ChangeFlag& flag);
bool watch_functions_of(rt::Borrowed globals, ChangeFlag& flag);

}  // namespace resolver
