// The coroutine object's state machine: send, throw and close, shaped like
// the interpreter's own for coroutines (one core that resumes the body, one
// that throws, one that closes), with its messages.
//
// Rules it keeps:
// - The coroutine counts as running whenever Python code runs on its behalf:
//   its body, the awaitable it forwards a send, throw or close to, the
//   release of an awaitable it is done with (whose finalizer may run), a
//   finalizer of its own. Re-entrant calls then see `running`.
// - Where the interpreter runs Python code while the coroutine stays
//   suspended (looking up the awaitable's `throw`, building the exception that
//   throw(type, value) raises), the state is checked again afterwards.
// - Nothing is resumed after it finished or was cleared; a body is destroyed
//   only while nothing runs it.
#pragma once
#include "runtime/coroutine_object.hpp"

namespace rt {

// send(arg): PYGEN_NEXT with the value yielded, PYGEN_RETURN with the body's
// result, or PYGEN_ERROR with the error set; `*out` is a new reference.
PySendResult coroutine_send(CoroObject* co, PyObject* arg, PyObject** out) noexcept;

// throw(typ[, val[, tb]]), val and tb null when not given.
PySendResult coroutine_throw(CoroObject* co, PyObject* typ, PyObject* val, PyObject* tb, PyObject** out) noexcept;

// close(): None, the body's return value, or nullptr with the error set.
PyObject* coroutine_close(CoroObject* co) noexcept;

// Frees the C++ frame; its locals release what they hold. The coroutine is
// marked finished first, so Python code run meanwhile finds it finished.
void destroy_body(CoroObject* co) noexcept;

// The value a StopIteration carries (its field, as the interpreter reads it
// at an await: a `value` property of a subclass is not consulted); new
// reference.
PyObject* stop_iteration_value(PyObject* stop) noexcept;

// Sets the error a body ending without a result stands for: a StopIteration
// becomes RuntimeError, as at the end of a Python coroutine.
void set_body_error() noexcept;

}  // namespace rt
