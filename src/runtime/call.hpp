// Small, allocation-free helpers for calling Python objects from C++; every
// failure is thrown as PyError.
#pragma once
#include "runtime/error.hpp"
#include "runtime/names.hpp"

namespace rt {

inline Ref getattr(PyObject* obj, PyObject* name) { return check(PyObject_GetAttr(obj, name)); }
inline void setattr(PyObject* obj, PyObject* name, PyObject* value) { check(PyObject_SetAttr(obj, name, value)); }
inline bool truthy(PyObject* obj) { return check(PyObject_IsTrue(obj)) != 0; }

// callable(args...)
template <class... A>
Ref call(PyObject* callable, A... args) {
    PyObject* stack[] = {nullptr, args...};
    return check(PyObject_Vectorcall(callable, stack + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// callable(*positional, **dict(zip(kwnames, keyword values))): `args` holds
// the positional values followed by the keyword values.
inline Ref call_kw(PyObject* callable, PyObject* const* args, Py_ssize_t npositional, PyObject* kwnames) {
    return check(PyObject_Vectorcall(callable, args, npositional, kwnames));
}

// obj.name(args...), looked up on the object like any attribute.
template <class... A>
Ref call_method(PyObject* obj, PyObject* name, A... args) {
    PyObject* stack[] = {obj, args...};
    return check(PyObject_VectorcallMethod(name, stack, (1 + sizeof...(A)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// format(value, ""): what an f-string inserts.
inline Ref format(PyObject* value) { return check(PyObject_Format(value, N.empty)); }

}  // namespace rt
