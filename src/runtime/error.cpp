/*
 * Each raising helper sets the interpreter's error indicator and then throws PyError, so the C++
 * stack unwinds until guarded turns it back into a failed return to CPython. raise_argument_type
 * builds its TypeError instance first so it can attach a note before raising it.
 */
#include "runtime/error.hpp"

namespace rt {

namespace {

constexpr const char* kSubclassNote =
    "Subclasses of built-in types are not accepted here; pass an instance of the built-in type itself.";

void add_note(PyObject* exc, const char* text) {
    Ref note = check(PyUnicode_FromString(text));
    check(PyObject_CallMethod(exc, "add_note", "O", note.get()));
}

}  // namespace

void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw_error();
}

void raise_instance(PyObject* exc) {
    // PyErr_SetObject with the instance's own type raises the instance as it is, and sets the
    // exception being handled as its __context__.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
    throw_error();
}

void raise_argument_type(const char* argument, PyTypeObject* expected, PyObject* value) {
    PyTypeObject* got = Py_TYPE(value);
    Ref msg = check(PyUnicode_FromFormat("Argument '%s' has incorrect type (expected %.200s, got %.200s)",
                                         argument, expected->tp_name, got->tp_name));
    Ref exc = check(PyObject_CallOneArg(PyExc_TypeError, msg.get()));
    // A subclass instance still gets the TypeError; the note only explains why, e.g. for a str
    // subclass passed where str is expected.
    if (PyType_IsSubtype(got, expected)) add_note(exc.get(), kSubclassNote);
    raise_instance(exc.get());
}

void raise_result_type(const char* expected, PyObject* value) {
    raise_format(PyExc_TypeError, "Expected %s, got %.200s", expected, Py_TYPE(value)->tp_name);
}

void set_error_from_current_exception() noexcept {
    try {
        // Rethrows the exception in flight so the catch clauses can tell its kind; this must run
        // inside a catch block.
        throw;
    } catch (const PyError&) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
    }
}

Ref take_if_exception() {
    Ref exc = Ref::steal(PyErr_GetRaisedException());
    if (!exc) throw_error();
    // BaseExceptions that are not Exceptions, such as GeneratorExit, are put back unchanged before
    // the rethrow.
    if (!PyErr_GivenExceptionMatches(exc.get(), PyExc_Exception)) {
        PyErr_SetRaisedException(exc.release());
        throw_error();
    }
    return exc;
}

bool except_matches(PyObject* exc, PyObject* cls) {
    auto valid = [](PyObject* c) { return PyExceptionClass_Check(c); };
    bool ok = valid(cls);
    // A tuple is not an exception class itself, so for a tuple the earlier check is replaced by a
    // check of each element; an empty tuple passes and matches nothing.
    if (PyTuple_Check(cls)) {
        ok = true;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(cls); ++i) ok = ok && valid(PyTuple_GET_ITEM(cls, i));
    }
    if (!ok) raise(PyExc_TypeError, "catching classes that do not inherit from BaseException is not allowed");
    return PyErr_GivenExceptionMatches(exc, cls);
}

}  // namespace rt
