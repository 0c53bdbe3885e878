/*
 * Looks a module-level name up without the remembered answer: the globals first, then the
 * builtins. The answer is recorded in the slot when the dictionaries qualify, so that
 * lookup_global's inline check can reuse it. When neither dictionary has the name, it raises
 * NameError with its `name` attribute set.
 */
#include "runtime/globals.hpp"

namespace rt::detail {

namespace {

bool rememberable(PyObject* dict) noexcept {
    return PyDict_CheckExact(dict) && internals::dict_has_str_keys_only(dict);
}

void remember(RememberedGlobal& r, PyObject* globals, PyObject* builtins, PyObject* name, PyObject* value) noexcept {
    // The owned reference is swapped only for a different name, so a slot already holding this
    // name keeps its reference.
    if (r.name != name) Py_XSETREF(r.name, Py_NewRef(name));
    r.globals = globals;
    r.globals_tag = internals::dict_version_tag(globals);
    r.builtins = builtins;
    // A null builtins means the globals answered alone, and the inline check then skips the
    // builtins tag.
    r.builtins_tag = builtins ? internals::dict_version_tag(builtins) : 0;
    r.value = value;
}

}  // namespace

RememberedGlobal remembered_globals[kRememberedGlobals];

Ref lookup_global_in_dicts(RememberedGlobal& r, PyObject* globals, PyObject* builtins, PyObject* name) {
    const bool exact_name = PyUnicode_CheckExact(name);
    PyObject* value = nullptr;
    // A function cleared by the garbage collector has neither any more.
    if (globals && check(PyDict_GetItemRef(globals, name, &value))) {
        // Checked after the look-up: the tag then describes what it answered.
        if (exact_name && rememberable(globals)) remember(r, globals, nullptr, name, value);
        return Ref::steal(value);
    }
    if (builtins && check(PyDict_GetItemRef(builtins, name, &value))) {
        // The globals must qualify too: the inline check compares their tag even when the builtins
        // answered.
        if (exact_name && globals && rememberable(globals) && rememberable(builtins))
            remember(r, globals, builtins, name, value);
        return Ref::steal(value);
    }
    Ref message = check(PyUnicode_FromFormat("name '%U' is not defined", name));
    Ref exc = check(PyObject_CallOneArg(PyExc_NameError, message.get()));
    check(PyObject_SetAttrString(exc.get(), "name", name));
    raise_instance(exc.get());
}

}  // namespace rt::detail
