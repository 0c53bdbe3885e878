// The module definition and the two steps of multi-phase initialisation.
// The module is confined to the first interpreter that creates it, and its
// body runs once per successful load.
#include "module/module_body.hpp"

#include "runtime/error.hpp"
#include "runtime/function.hpp"
#include "runtime/lifetime.hpp"
#include "runtime/names.hpp"
#include "vocabulary/vocabulary.hpp"

#include <cstdint>

namespace module {

namespace {

// The only process-wide state: the interpreter the module belongs to, and
// the module whose exec step has begun (kept for good once it succeeded).
std::int64_t recorded_interpreter = -1;
rt::ProcessRef module_reference;

constexpr const char* kModuleDoc =
    "\n"
    "Dependency Resolver - Resolves package dependencies from configured indexes.\n"
    "\n"
    "This module provides:\n"
    "- Dependency tree building from package metadata\n"
    "- Version compatibility resolution\n"
    "- Conflict detection with first-wins strategy\n"
    "- Ordered installation list generation\n";

void copy_spec_attribute(rt::Borrowed spec, rt::Borrowed dict, const char* attribute, const char* key, bool skip_none) {
    PyObject* value = nullptr;
    if (PyObject_GetOptionalAttrString(spec, attribute, &value) < 0) rt::throw_error();
    if (!value) return;
    rt::Ref owned = rt::Ref::steal(value);
    if (skip_none && value == Py_None) return;
    rt::check(PyDict_SetItemString(dict, key, value));
}

PyObject* create(PyObject* spec, PyModuleDef*) {
    return rt::guarded(
        [&]() -> PyObject* {
            std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
            if (id < 0) rt::throw_error();
            if (recorded_interpreter == -1) {
                recorded_interpreter = id;
            } else if (recorded_interpreter != id) {
                rt::raise(PyExc_ImportError,
                          "Interpreter change detected - this module can only be loaded into one interpreter per "
                          "process.");
            }
            if (module_reference) {
                // The import system clears the state pointer of the module this
                // step returns, and its exec step allocates a new one: free the
                // current (empty) state so that every re-import does not lose it.
                PyMem_Free(PyModule_GetState(module_reference));
                return module_reference.ref().release();
            }

            rt::Ref name = rt::check(PyObject_GetAttrString(spec, "name"));
            rt::Ref module = rt::check(PyModule_NewObject(name.get()));
            PyObject* dict = PyModule_GetDict(module.get());
            copy_spec_attribute(spec, dict, "loader", "__loader__", false);
            copy_spec_attribute(spec, dict, "origin", "__file__", false);
            copy_spec_attribute(spec, dict, "parent", "__package__", false);
            copy_spec_attribute(spec, dict, "submodule_search_locations", "__path__", true);
            return module.release();
        },
        static_cast<PyObject*>(nullptr));
}

int exec(PyObject* module) {
    if (module_reference) {
        if (module_reference == module) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'dependency_resolver' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    module_reference.set(rt::Ref::borrow(module));
    int status = rt::guarded(
        [&] {
            rt::init_names();
            vocabulary::init_names();
            rt::ready_types();
            run_body(module);
            return 0;
        },
        -1);
    if (status < 0) {
        module_reference.reset();
        forget_failed_load(module);
    }
    return status;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "dependency_resolver",
    kModuleDoc,
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace module

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_dependency_resolver() {
    return PyModuleDef_Init(&module::definition);
}
