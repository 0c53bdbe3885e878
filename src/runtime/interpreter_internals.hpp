// Every place where the runtime reaches past the interpreter's stable API
// into the layout of CPython 3.13 structures, or uses an API marked
// unstable. The rest of the runtime goes through the names below, so a new
// CPython release is checked here, item by item ("check:" says what to look
// for in the new release's headers and sources).
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <frameobject.h>

#include <cstdint>
#include <cstring>

namespace rt::internals {

// ---- recursion counters of the thread state ----
//
// Driving a coroutine recurses in C (a send that resumes a body that sends
// to the next coroutine); each such level is one step of the C recursion
// counter that Py_EnterRecursiveCall keeps, taken inline because a step is
// paid on every resume.
// check: PyThreadState still has `c_recursion_remaining`, decremented by
// Py_EnterRecursiveCall and incremented by Py_LeaveRecursiveCall.
inline int& c_recursion_remaining(PyThreadState* tstate) noexcept { return tstate->c_recursion_remaining; }

// A body of one of the module's awaitable methods stands for one Python
// frame: it counts against sys.getrecursionlimit() on the counter the eval
// loop decrements for each frame it enters.
// check: PyThreadState still has `py_recursion_remaining`, decremented on
// entry to every Python frame and checked against zero
// (_Py_EnterRecursivePy), with "maximum recursion depth exceeded" as the
// error's text.
inline int& py_recursion_remaining(PyThreadState* tstate) noexcept { return tstate->py_recursion_remaining; }
constexpr const char kRecursionMessage[] = "maximum recursion depth exceeded";

// Whether the eval loop would stop at its next check to handle something: a
// signal, a scheduled collection, a request to drop the GIL. Read before
// PyErr_CheckSignals, so that the common case costs one load.
// check: PyThreadState still has `eval_breaker`, its low 8 bits still flag
// pending work (_PY_EVAL_EVENTS_MASK in internal/pycore_ceval.h), and a
// signal still sets one of them on the main thread's state.
inline bool eval_breaker_set(PyThreadState* tstate) noexcept {
    constexpr std::uintptr_t kEventsMask = (1u << 8) - 1;
    return (__atomic_load_n(&tstate->eval_breaker, __ATOMIC_RELAXED) & kEventsMask) != 0;
}

// ---- handled exceptions ----
//
// A coroutine keeps its own handled-exception item, linked at the top of the
// thread's chain while it runs, so that sys.exc_info() and the __context__
// of new exceptions see what its body handles (exception_state.hpp).
// check: _PyErr_StackItem still has `exc_value` and `previous_item`, and
// PyThreadState still points at the top item through `exc_info`.
using ExcStackItem = _PyErr_StackItem;
inline ExcStackItem*& exc_info(PyThreadState* tstate) noexcept { return tstate->exc_info; }

// ---- StopIteration ----
//
// The value an await returns is the StopIteration's `value` field, read as
// the interpreter reads it (a subclass's `value` property is not consulted).
// check: PyStopIterationObject still has the `value` member.
inline PyObject* stop_iteration_field(PyObject* stop) noexcept {
    return reinterpret_cast<PyStopIterationObject*>(stop)->value;
}

// ---- frames ----
//
// A coroutine's `cr_frame` is a frame object made on demand from the
// method's code object; it is not linked into any thread's frame chain
// (f_back is None) and its fast locals hold the bound arguments.
// check: PyFrame_New (cpython/frameobject.h) still exists with this
// signature and gives a frame whose f_locals proxy writes fast locals.
inline PyFrameObject* new_frame(PyThreadState* tstate, PyCodeObject* code, PyObject* globals) noexcept {
    return PyFrame_New(tstate, code, globals, nullptr);
}

// The getter that the interpreter's own coroutine type installs for
// `cr_await`, found in its getset table and called directly.
// check: PyCoro_Type.tp_getset still lists "cr_await".
inline getter native_cr_await_getter() noexcept {
    static const getter found = [] {
        for (PyGetSetDef* def = PyCoro_Type.tp_getset; def && def->name; ++def) {
            if (std::strcmp(def->name, "cr_await") == 0) return def->get;
        }
        return static_cast<getter>(nullptr);
    }();
    return found;
}

}  // namespace rt::internals
