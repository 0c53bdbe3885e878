#include "runtime/globals.hpp"

#include "runtime/interpreter_internals.hpp"

#include <cstddef>
#include <cstdint>

namespace rt {

namespace {

// Module-level names are read on nearly every call of a method, and the
// dictionaries they live in rarely change. So each look-up is remembered
// with the version tags of the dictionaries it consulted: while both tags
// are unchanged (a dictionary's every change renews its tag, and a new
// dictionary never reuses one), the same look-up finds the same object.
// Only dictionaries whose keys are all exact str take part: a look-up in
// them runs no Python code, so skipping it is invisible.
struct Remembered {
    PyObject* name = nullptr;      // owned, so that its address is not reused by another name
    PyObject* globals = nullptr;   // where the look-up started (borrowed, checked by its tag)
    std::uint64_t globals_tag = 0;
    PyObject* builtins = nullptr;  // consulted too, when the globals lack the name
    std::uint64_t builtins_tag = 0;
    PyObject* value = nullptr;     // borrowed: the dictionary it was found in holds it
};

constexpr std::size_t kSlots = 64;
Remembered remembered[kSlots];

Remembered& slot_for(PyObject* name) noexcept {
    return remembered[(reinterpret_cast<std::uintptr_t>(name) / alignof(std::max_align_t)) % kSlots];
}

bool rememberable(PyObject* dict) noexcept {
    return PyDict_CheckExact(dict) && internals::dict_has_str_keys_only(dict);
}

bool still_valid(const Remembered& r, PyObject* globals, PyObject* builtins, PyObject* name) noexcept {
    if (r.name != name || r.globals != globals || !globals || internals::dict_version_tag(globals) != r.globals_tag)
        return false;
    if (!r.builtins) return true;  // found in the globals
    return r.builtins == builtins && internals::dict_version_tag(builtins) == r.builtins_tag;
}

void remember(Remembered& r, PyObject* globals, PyObject* builtins, PyObject* name, PyObject* value) noexcept {
    if (r.name != name) Py_XSETREF(r.name, Py_NewRef(name));
    r.globals = globals;
    r.globals_tag = internals::dict_version_tag(globals);
    r.builtins = builtins;
    r.builtins_tag = builtins ? internals::dict_version_tag(builtins) : 0;
    r.value = value;
}

}  // namespace

Ref lookup_global(PyObject* globals, PyObject* builtins, PyObject* name) {
    Remembered& r = slot_for(name);
    if (still_valid(r, globals, builtins, name)) return Ref::borrow(r.value);

    const bool exact_name = PyUnicode_CheckExact(name);
    PyObject* value = nullptr;
    // A function cleared by the garbage collector has neither any more.
    if (globals && check(PyDict_GetItemRef(globals, name, &value))) {
        // Checked after the look-up: the tag then describes what it answered.
        if (exact_name && rememberable(globals)) remember(r, globals, nullptr, name, value);
        return Ref::steal(value);
    }
    if (builtins && check(PyDict_GetItemRef(builtins, name, &value))) {
        if (exact_name && globals && rememberable(globals) && rememberable(builtins))
            remember(r, globals, builtins, name, value);
        return Ref::steal(value);
    }
    Ref message = check(PyUnicode_FromFormat("name '%U' is not defined", name));
    Ref exc = check(PyObject_CallOneArg(PyExc_NameError, message.get()));
    check(PyObject_SetAttrString(exc.get(), "name", name));
    raise_instance(exc.get());
}

}  // namespace rt
