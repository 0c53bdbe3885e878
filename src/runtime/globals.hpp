// Module-level names looked up at each use: the module dictionary first,
// then the builtins, as a Python function reads its globals.
#pragma once
#include "runtime/function.hpp"
#include "runtime/interpreter_internals.hpp"

#include <cstddef>
#include <cstdint>

namespace rt {

namespace detail {

// Module-level names are read on nearly every call of a method, and the
// dictionaries they live in rarely change. So each look-up is remembered
// with the version tags of the dictionaries it consulted: while both tags
// are unchanged (a dictionary's every change renews its tag, and a new
// dictionary never reuses one), the same look-up finds the same object.
// Only dictionaries whose keys are all exact str take part: a look-up in
// them runs no Python code, so skipping it is invisible.
struct RememberedGlobal {
    PyObject* name = nullptr;      // owned, so that its address is not reused by another name
    PyObject* globals = nullptr;   // where the look-up started (borrowed, checked by its tag)
    std::uint64_t globals_tag = 0;
    PyObject* builtins = nullptr;  // consulted too, when the globals lack the name
    std::uint64_t builtins_tag = 0;
    PyObject* value = nullptr;     // borrowed: the dictionary it was found in holds it
};

constexpr std::size_t kRememberedGlobals = 64;
extern RememberedGlobal remembered_globals[kRememberedGlobals];

inline RememberedGlobal& remembered_global(PyObject* name) noexcept {
    return remembered_globals[(reinterpret_cast<std::uintptr_t>(name) / alignof(std::max_align_t)) %
                              kRememberedGlobals];
}

// The look-up itself, remembered in `r` when it may be.
Ref lookup_global_in_dicts(RememberedGlobal& r, PyObject* globals, PyObject* builtins, PyObject* name);

}  // namespace detail

// Raises NameError "name '{name}' is not defined" when neither has it.
// Paid at every use of a module-level name: the remembered case is inline.
inline Ref lookup_global(PyObject* globals, PyObject* builtins, PyObject* name) {
    detail::RememberedGlobal& r = detail::remembered_global(name);
    if (r.name == name && r.globals == globals && globals &&
        internals::dict_version_tag(globals) == r.globals_tag &&
        (!r.builtins || (r.builtins == builtins && internals::dict_version_tag(builtins) == r.builtins_tag)))
        return Ref::borrow(r.value);
    return detail::lookup_global_in_dicts(r, globals, builtins, name);
}

inline Ref global(const FunctionObject* fn, PyObject* name) { return lookup_global(fn->globals, fn->builtins, name); }

}  // namespace rt
