// Python errors as C++ exceptions. A PyError is in flight exactly when the
// interpreter's error indicator is set; whoever catches it either handles
// the Python exception or lets it reach CPython through a noexcept wrapper.
#pragma once
#include "runtime/ref.hpp"

#include <new>
#include <type_traits>

namespace rt {

struct PyError {};

[[noreturn]] inline void throw_error() { throw PyError{}; }

// `raise type(message)`: sets the error and throws it, in one expression.
[[noreturn]] void raise(PyObject* type, const char* message);

// The same with a message built by PyUnicode_FromFormat(format, args...).
template <class... A>
[[noreturn]] void raise_format(PyObject* type, const char* format, A... args) {
    // A C variadic call takes the raw pointer; a Borrowed or Ref would be
    // passed as an object.
    static_assert((!std::is_class_v<A> && ...), "pass .get() of a Borrowed or Ref");
    PyErr_Format(type, format, args...);
    throw_error();
}

// `raise exc` for an exception instance; the exception being handled, if
// any, becomes its __context__.
[[noreturn]] void raise_instance(PyObject* exc);

// Checks the result of a C API call that signals failure with NULL or -1.
inline Ref check(PyObject* p) {
    if (!p) throw_error();
    return Ref::steal(p);
}
inline int check(int r) {
    if (r < 0) throw_error();
    return r;
}

// Raises TypeError "Argument '{argument}' has incorrect type (expected
// {expected}, got {type})", with a note when the value's type is a subclass
// of the expected built-in type.
[[noreturn]] void raise_argument_type(const char* argument, PyTypeObject* expected, PyObject* value);

// Raises TypeError "Expected {expected}, got {type}".
[[noreturn]] void raise_result_type(const char* expected, PyObject* value);

// Translates the C++ exception being handled into a Python error. Used only
// by the noexcept wrappers that CPython calls.
void set_error_from_current_exception() noexcept;

// Runs f and converts every C++ exception into a set Python error; returns
// `failed` in that case. The only way C++ code returns to CPython.
template <class F, class R>
R guarded(F&& f, R failed) noexcept {
    try {
        return f();
    } catch (...) {
        set_error_from_current_exception();
        return failed;
    }
}

// After catching a PyError inside a handler that stands for `except Exception`:
// returns the exception if it is an Exception, else restores it and rethrows
// (cancellation, GeneratorExit and other BaseExceptions pass through).
Ref take_if_exception();

// Whether exc matches cls the way an except clause tests it; raises the
// interpreter's TypeError when cls is not an exception class (or tuple).
bool except_matches(PyObject* exc, PyObject* cls);

}  // namespace rt
