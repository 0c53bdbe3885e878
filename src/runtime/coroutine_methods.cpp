/*
 * Turns the driver's send, throw and close results into what Python methods return: a yielded
 * value as is, a body's result as a raised StopIteration, and an error as nullptr with the error
 * left set. throw first checks its argument count and warns about the three-argument form before
 * handing off to the driver.
 */
#include "runtime/coroutine_methods.hpp"

#include "runtime/coroutine_driver.hpp"

namespace rt {

namespace {

// Raises StopIteration carrying `value` (consumed), built explicitly so that
// a tuple value is not unpacked into arguments.
void set_stop_iteration(PyObject* value) noexcept {
    if (value == Py_None) {
        Py_DECREF(value);
        PyErr_SetNone(PyExc_StopIteration);
        return;
    }
    // Passing the value as one argument keeps a result of (1, 2) whole as the StopIteration's
    // value. If building it fails, that error is left set instead.
    PyObject* stop = PyObject_CallOneArg(PyExc_StopIteration, value);
    Py_DECREF(value);
    if (stop) PyErr_SetRaisedException(stop);
}

PyObject* finish_method_call(PySendResult r, PyObject* out) noexcept {
    if (r == PYGEN_NEXT) return out;
    if (r == PYGEN_RETURN) set_stop_iteration(out);
    return nullptr;
}

}  // namespace

PyObject* coroutine_next(CoroObject* co) noexcept {
    PyObject* out = nullptr;
    PySendResult r = coroutine_send(co, Py_None, &out);
    if (r == PYGEN_NEXT) return out;
    if (r == PYGEN_RETURN) {
        // Unlike send, a None result returns nullptr with no error set, which the iterator
        // protocol reads as plain exhaustion.
        if (out == Py_None) {
            Py_DECREF(out);  // plain exhaustion: no StopIteration object needed
            return nullptr;
        }
        set_stop_iteration(out);
    }
    return nullptr;
}

PyObject* coroutine_send_method(CoroObject* co, PyObject* arg) noexcept {
    PyObject* out = nullptr;
    PySendResult r = coroutine_send(co, arg, &out);
    return finish_method_call(r, out);
}

PyObject* coroutine_throw_method(CoroObject* co, PyObject* const* args, Py_ssize_t nargs) noexcept {
    if (nargs < 1 || nargs > 3) {
        if (nargs < 1)
            PyErr_Format(PyExc_TypeError, "throw expected at least 1 argument, got %zd", nargs);
        else
            PyErr_Format(PyExc_TypeError, "throw expected at most 3 arguments, got %zd", nargs);
        return nullptr;
    }
    // If warning filters turn this into an error, the call fails before the coroutine is touched.
    if (nargs > 1 &&
        PyErr_WarnEx(PyExc_DeprecationWarning,
                     "the (type, exc, tb) signature of throw() is deprecated, use the single-arg signature instead.",
                     1) < 0) {
        return nullptr;
    }
    PyObject* out = nullptr;
    // Arguments that were not given reach the driver as nullptr.
    PySendResult r = coroutine_throw(co, args[0], nargs > 1 ? args[1] : nullptr, nargs > 2 ? args[2] : nullptr, &out);
    return finish_method_call(r, out);
}

PyObject* coroutine_close_method(CoroObject* co) noexcept { return coroutine_close(co); }

}  // namespace rt
