// Process-lifetime references: objects the module keeps for as long as the
// process runs, such as interned names, the module object once loaded, and
// the standard functions and classes it remembers to recognise them later.
//
// A ProcessRef holds one strong reference, taken over from an owned Ref, so
// nothing counts by hand. It is deliberately never released on its own: the
// holders are statics, and a static destructor runs after the interpreter
// has finalised, when releasing a reference would touch freed interpreter
// memory. The type is trivially destructible and constant-initialised, so no
// static constructor or destructor exists at all.
//
// What it holds may be handed out as a borrowed pointer anywhere: the holder
// keeps it alive until it is replaced (by a later load) or reset (a failed
// load), which only the module's initialisation does.
#pragma once
#include "runtime/ref.hpp"

#include <utility>

namespace rt {

class ProcessRef {
public:
    constexpr ProcessRef() noexcept = default;
    ProcessRef(const ProcessRef&) = delete;
    ProcessRef& operator=(const ProcessRef&) = delete;

    // Holds `value` from now on; the object held before, if any, is released.
    void set(Ref value) noexcept { Ref previous = Ref::steal(std::exchange(p_, value.release())); }
    // Releases the object now (the interpreter must be running).
    void reset() noexcept { set(Ref()); }

    // Borrowed: valid while this holder keeps it.
    PyObject* get() const noexcept { return p_; }
    operator PyObject*() const noexcept { return p_; }
    operator Borrowed() const noexcept { return p_; }
    // A new reference, for handing the object on.
    Ref ref() const noexcept { return Ref::borrow(p_); }

private:
    PyObject* p_ = nullptr;
};

}  // namespace rt
