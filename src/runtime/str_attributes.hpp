// str-valued attributes that functions and coroutines share (__name__,
// __qualname__): stored in a field of the object, read as they are, set
// only to a str, with the interpreter's message otherwise.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

namespace rt {

struct StrAttribute {
    const char* name;     // the attribute, also the setter's message
    std::size_t offset;   // of the owned PyObject* field in the object
};

PyObject* get_str_attribute(PyObject* self, void* attribute);
int set_str_attribute(PyObject* self, PyObject* value, void* attribute);

// The get-set row for one such attribute; `attribute` lives as long as the type.
inline PyGetSetDef str_attribute_getset(const StrAttribute& attribute) {
    return {attribute.name, get_str_attribute, set_str_attribute, nullptr, const_cast<StrAttribute*>(&attribute)};
}

}  // namespace rt
