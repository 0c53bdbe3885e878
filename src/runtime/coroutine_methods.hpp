// send, throw, close and next as Python calls them, on the coroutine object
// itself and on the iterator its __await__ returns (coroutine_wrapper.hpp):
// argument checks, the interpreter's messages, and StopIteration for a
// finished body.
#pragma once
#include "runtime/coroutine_object.hpp"

namespace rt {

// __next__: send(None), with plain exhaustion raising no StopIteration object.
PyObject* coroutine_next(CoroObject* co) noexcept;

// send(arg)
PyObject* coroutine_send_method(CoroObject* co, PyObject* arg) noexcept;

// throw(value) / throw(type[, value[, traceback]])
PyObject* coroutine_throw_method(CoroObject* co, PyObject* const* args, Py_ssize_t nargs) noexcept;

// close()
PyObject* coroutine_close_method(CoroObject* co) noexcept;

inline constexpr const char kSendDoc[] =
    "send(arg) -> send 'arg' into coroutine,\nreturn next iterated value or raise StopIteration.";
inline constexpr const char kThrowDoc[] =
    "throw(value)\nthrow(type[,value[,traceback]])\n\nRaise exception in coroutine, return next iterated value or "
    "raise\nStopIteration.";
inline constexpr const char kCloseDoc[] = "close() -> raise GeneratorExit inside coroutine.";

}  // namespace rt
