// The frame object a coroutine shows as `cr_frame`.
//
// Tools read a coroutine's state and whereabouts through it:
// inspect.getcoroutinestate() calls a coroutine closed when cr_frame is
// None, getcoroutinelocals() reads its f_locals, asyncio's Task.get_stack()
// and print_stack() list it. The bodies run without a frame of the
// interpreter, so one is made when first asked for, from the method's code
// object (its name and qualified name are the method's) with the bound
// arguments as its locals, and kept until the coroutine finishes: a
// coroutine nobody inspects never pays for it.
#pragma once
#include "runtime/coroutine_object.hpp"

namespace rt {

// cr_frame: the frame while the coroutine has not finished, else None; new
// reference, or nullptr with the error set.
PyObject* coroutine_frame(CoroObject* co) noexcept;

// Lets go of the frame made for a coroutine that finished.
void drop_coroutine_frame(CoroObject* co) noexcept;

}  // namespace rt
