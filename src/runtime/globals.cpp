#include "runtime/globals.hpp"

namespace rt {

Ref lookup_global(PyObject* globals, PyObject* builtins, PyObject* name) {
    PyObject* value = nullptr;
    // A function cleared by the garbage collector has neither any more.
    if (globals && check(PyDict_GetItemRef(globals, name, &value))) return Ref::steal(value);
    if (builtins && check(PyDict_GetItemRef(builtins, name, &value))) return Ref::steal(value);
    Ref message = check(PyUnicode_FromFormat("name '%U' is not defined", name));
    Ref exc = check(PyObject_CallOneArg(PyExc_NameError, message.get()));
    check(PyObject_SetAttrString(exc.get(), "name", name));
    raise_instance(exc.get());
}

}  // namespace rt
