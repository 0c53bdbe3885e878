#include "runtime/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace rt {

Ref concat(std::initializer_list<PyObject*> parts) {
    Py_ssize_t length = 0;
    Py_UCS4 widest = 0;
    for (PyObject* part : parts) {
        length += PyUnicode_GET_LENGTH(part);
        widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(part));
    }
    Ref out = check(PyUnicode_New(length, widest));
    if (widest < 256) {
        // Every part is one byte per character, as the result is: plain copies.
        Py_UCS1* to = PyUnicode_1BYTE_DATA(out.get());
        for (PyObject* part : parts) {
            const Py_ssize_t n = PyUnicode_GET_LENGTH(part);
            std::memcpy(to, PyUnicode_1BYTE_DATA(part), static_cast<size_t>(n));
            to += n;
        }
        return out;
    }
    Py_ssize_t at = 0;
    for (PyObject* part : parts) {
        Py_ssize_t n = PyUnicode_GET_LENGTH(part);
        if (PyUnicode_CopyCharacters(out.get(), at, part, 0, n) < 0) throw_error();
        at += n;
    }
    return out;
}

bool is_blank(PyObject* exact_str) {
    int kind = PyUnicode_KIND(exact_str);
    const void* data = PyUnicode_DATA(exact_str);
    for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(exact_str); i < n; ++i) {
        if (!Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, i))) return false;
    }
    return true;
}

namespace {

Ref ascii(const char* text, Py_ssize_t length) {
    Ref out = check(PyUnicode_New(length, 127));
    std::memcpy(PyUnicode_1BYTE_DATA(out.get()), text, static_cast<size_t>(length));
    return out;
}

}  // namespace

// Written straight into a new str, without the int that str(int) would
// build first; the small counts that most messages carry are made once.
Ref decimal(Py_ssize_t value) {
    char digits[24];
    auto written = std::to_chars(digits, digits + sizeof digits, value).ptr;
    Py_ssize_t length = written - digits;
    static std::array<ProcessRef, 64> small;
    if (value < 0 || static_cast<size_t>(value) >= small.size()) return ascii(digits, length);
    ProcessRef& known = small[static_cast<size_t>(value)];
    if (!known) known.set(ascii(digits, length));
    return known.ref();
}

}  // namespace rt
