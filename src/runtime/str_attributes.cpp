/*
 * Reads and writes a str attribute through the byte offset that its StrAttribute names: the getter
 * returns a new reference to the stored object, and the setter takes only a str.
 */
#include "runtime/str_attributes.hpp"

namespace rt {

namespace {

PyObject** field_of(PyObject* self, void* attribute) {
    return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + static_cast<StrAttribute*>(attribute)->offset);
}

}  // namespace

PyObject* get_str_attribute(PyObject* self, void* attribute) { return Py_NewRef(*field_of(self, attribute)); }

int set_str_attribute(PyObject* self, PyObject* value, void* attribute) {
    // A null value means `del`, which is refused with the same TypeError as a non-str.
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", static_cast<StrAttribute*>(attribute)->name);
        return -1;
    }
    // Py_SETREF stores the new reference before releasing the old one, so code run by that release
    // already sees the new value.
    Py_SETREF(*field_of(self, attribute), Py_NewRef(value));
    return 0;
}

}  // namespace rt
