// Small, allocation-free helpers for calling Python objects from C++; every
// failure is thrown as PyError. Objects are taken borrowed (a Ref, a
// Borrowed or a raw pointer the caller owns) and results come back owned.
#pragma once
#include "runtime/error.hpp"
#include "runtime/names.hpp"

namespace rt {

// The pointer inside any of the reference kinds, for argument arrays.
inline PyObject* raw(PyObject* p) noexcept { return p; }
inline PyObject* raw(Borrowed b) noexcept { return b.get(); }
inline PyObject* raw(const Ref& r) noexcept { return r.get(); }

inline Ref getattr(Borrowed obj, Borrowed name) { return check(PyObject_GetAttr(obj, name)); }
inline void setattr(Borrowed obj, Borrowed name, Borrowed value) { check(PyObject_SetAttr(obj, name, value)); }
// Truth as PyObject_IsTrue decides it; the values tested most often (the
// singletons and exact str, list, dict and tuple, whose truth is their
// length and cannot be overridden) are decided here without the call.
inline bool truthy(Borrowed obj) {
    PyObject* o = obj.get();
    if (o == Py_True) return true;
    if (o == Py_False || o == Py_None) return false;
    if (PyUnicode_CheckExact(o)) return PyUnicode_GET_LENGTH(o) != 0;
    if (PyList_CheckExact(o)) return PyList_GET_SIZE(o) != 0;
    if (PyDict_CheckExact(o)) return PyDict_GET_SIZE(o) != 0;
    if (PyTuple_CheckExact(o)) return PyTuple_GET_SIZE(o) != 0;
    return check(PyObject_IsTrue(o)) != 0;
}

// callable(args...)
template <class... A>
Ref call(Borrowed callable, const A&... args) {
    PyObject* stack[] = {nullptr, raw(args)...};
    return check(PyObject_Vectorcall(callable, stack + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// callable(*positional, **dict(zip(kwnames, keyword values))): `args` holds
// the positional values followed by the keyword values.
inline Ref call_kw(Borrowed callable, PyObject* const* args, Py_ssize_t npositional, PyObject* kwnames) {
    return check(PyObject_Vectorcall(callable, args, npositional, kwnames));
}

// obj.name(args...), looked up on the object like any attribute.
template <class... A>
Ref call_method(Borrowed obj, Borrowed name, const A&... args) {
    PyObject* stack[] = {obj, raw(args)...};
    return check(PyObject_VectorcallMethod(name, stack, (1 + sizeof...(A)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// format(value, ""): what an f-string inserts.
inline Ref format(Borrowed value) { return check(PyObject_Format(value, runtime_names.default_format_spec)); }

}  // namespace rt
