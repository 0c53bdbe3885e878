// The iterator that a coroutine's __await__ returns, as for the
// interpreter's coroutines: __next__, send, throw and close forwarded to the
// coroutine, and __iter__. The coroutine object itself is not an iterator
// (next(coro) is a TypeError), so `await coro` from Python code and
// `yield from coro.__await__()` both go through one of these.
#pragma once
#include "runtime/coroutine_object.hpp"

namespace rt {

extern PyTypeObject CoroWrapperType;

// A new wrapper around `co`.
PyObject* make_coroutine_wrapper(CoroObject* co) noexcept;

}  // namespace rt
