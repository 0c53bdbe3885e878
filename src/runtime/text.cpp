#include "runtime/text.hpp"

#include <algorithm>

namespace rt {

Ref concat(std::initializer_list<PyObject*> parts) {
    Py_ssize_t length = 0;
    Py_UCS4 widest = 0;
    for (PyObject* part : parts) {
        length += PyUnicode_GET_LENGTH(part);
        widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(part));
    }
    Ref out = check(PyUnicode_New(length, widest));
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

Ref decimal(Py_ssize_t value) {
    Ref number = check(PyLong_FromSsize_t(value));
    return check(PyObject_Str(number.get()));
}

}  // namespace rt
