// Building message strings without printf-style formatting: the parts are
// copied into one new str of the right size, as an f-string does.
#pragma once
#include "runtime/error.hpp"

#include <initializer_list>

namespace rt {

// A str made of the given str parts, in order.
Ref concat(std::initializer_list<PyObject*> parts);

// The decimal text of a count.
Ref decimal(Py_ssize_t value);

}  // namespace rt

// An interned str constant for `text`, created on first use and kept for the
// life of the process.
#define RT_TEXT(text)                                               \
    ([]() -> PyObject* {                                            \
        static PyObject* interned = nullptr;                        \
        if (!interned) interned = PyUnicode_InternFromString(text); \
        if (!interned) ::rt::throw_error();                         \
        return interned;                                            \
    }())
