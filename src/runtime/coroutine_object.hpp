// The coroutine object: what Python sees of one call of an awaitable method,
// and what drives that call's C++ body.
//
// Its state follows a Python coroutine's: created (the body has not
// started), suspended (the body waits in an await on `inner`), running
// (Python code runs on its behalf: its body, the awaitable it awaits, a
// finalizer it triggers, a close or throw it forwards), finished. Re-entrant
// send/throw/close see `running` and are refused with the interpreter's
// messages. `finishing` is the short stretch in which the outermost body has
// returned, or is unwinding with an error, and its locals are being
// released: to Python code it looks finished, but the frame is still in use.
//
// Everything the object keeps alive is reported by tp_traverse and released
// by tp_clear: its arguments, the awaitable it awaits (held here only), the
// exception its body handles, and, through `roots`, every Python object its
// suspended bodies keep in frame-local slots (frame_local.hpp).
#pragma once
#include "runtime/function.hpp"
#include "runtime/interpreter_internals.hpp"
#include "runtime/task.hpp"

#include <cstdint>

namespace rt {

class FrameRoot;

enum class CoroState : std::uint8_t { created, suspended, running, finishing, finished };

struct CoroObject {
    PyObject_HEAD
    Task::Handle body;               // the outermost C++ frame; null once destroyed
    std::coroutine_handle<> current; // the body to resume next; null once the outermost finished
    FunctionObject* fn;              // the method that made this coroutine
    PyObject* name;
    PyObject* qualname;
    PyObject* args[kMaxParams];      // the outermost body's bound arguments
    FrameRoot* roots;                // GC-visible slots of the bodies now alive
    PyObject* inner;                 // the iterator of the awaitable being awaited
    PyObject* transfer;              // value passed between the driver and the body
    // An exception thrown in for the await of `replacement_target` while a
    // nested call had started under it (see coroutine_driver.cpp); raised
    // there once that call is unwound.
    PyObject* replacement;
    std::coroutine_handle<> replacement_target;
    internals::ExcStackItem exc_state;  // this coroutine's handled-exception item
    PyObject* weakreflist;
    PyObject* frame;                 // the frame object made for cr_frame, once asked for
    PyThreadState* charged_to;       // the thread whose recursion count holds its bodies (body_depth.hpp)
    int nested_bodies;               // bodies alive besides the outermost one
    CoroState state;
    bool resume_with_error;          // the body resumes by raising the pending error
};

extern PyTypeObject CoroType;

inline CoroObject* as_coro(PyObject* o) noexcept { return reinterpret_cast<CoroObject*>(o); }

// Creates the coroutine object for a call of an awaitable method; `args`
// holds one bound argument per parameter.
PyObject* make_coroutine(FunctionObject* fn, PyObject* const* args) noexcept;

}  // namespace rt
