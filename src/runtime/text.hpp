// Building message strings without printf-style formatting: the parts are
// copied into one new str of the right size, as an f-string does.
#pragma once
#include "runtime/error.hpp"
#include "runtime/lifetime.hpp"

#include <initializer_list>

namespace rt {

// A str made of the given str parts, in order.
Ref concat(std::initializer_list<PyObject*> parts);

// The decimal text of a count.
Ref decimal(Py_ssize_t value);

// Whether `text.strip()` would be empty, for an exact str (whose strip
// cannot be replaced): every character is one str.isspace() accepts. Scans
// in place instead of building the stripped copy.
bool is_blank(PyObject* exact_str);

}  // namespace rt

// An interned str constant for `text`, created on first use and kept for the
// life of the process (a borrowed pointer).
#define RT_TEXT(text)                                                               \
    ([]() -> PyObject* {                                                            \
        static ::rt::ProcessRef interned;                                           \
        if (!interned) interned.set(::rt::check(PyUnicode_InternFromString(text))); \
        return interned.get();                                                      \
    }())
