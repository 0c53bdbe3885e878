// Depth of coroutine driving on the native stack.
//
// A Python coroutine awaiting a coroutine that awaits another, and so on,
// stops with RecursionError at the interpreter's limit. Driving the module's
// coroutines recurses in C instead (a send that starts a body whose await
// sends to the next coroutine...), so each level counts against the
// interpreter's C recursion limit, on the same counter Py_EnterRecursiveCall
// keeps. That limit is large (10,000 levels in 3.13) and assumes a main
// thread's stack; a thread started with a small stack
// (threading.stack_size) would overflow long before it. So each level also
// checks that a safety margin of the thread's native stack is left.
#pragma once
#include "runtime/interpreter_internals.hpp"

#include <cstdint>

namespace rt {

namespace detail {

// The stack of the thread that last asked (the GIL is held): lowest
// address, one past the highest, and the floor a level may not start below.
struct StackBounds {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    std::uintptr_t floor = 0;
};
extern StackBounds last_thread_stack;

// Another thread asks: its bounds become the last thread's.
bool native_stack_low_on_new_thread(std::uintptr_t here) noexcept;

}  // namespace detail

// Whether less than the safety margin is left of this thread's native stack.
// Asked on every resume and nested call: the common case is two comparisons
// inline.
inline bool native_stack_low() noexcept {
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const detail::StackBounds& last = detail::last_thread_stack;
    if (here < last.low || here >= last.high) return detail::native_stack_low_on_new_thread(here);
    return here < last.floor;
}

class RecursionGuard {
public:
    // Enters one level; on refusal RecursionError is set and the guard is false.
    explicit RecursionGuard(PyThreadState* tstate) noexcept : tstate_(tstate), entered_(enter(tstate)) {}
    ~RecursionGuard() {
        if (entered_) ++internals::c_recursion_remaining(tstate_);  // Py_LeaveRecursiveCall
    }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;

    explicit operator bool() const noexcept { return entered_; }

private:
    // Py_EnterRecursiveCall(""), with the common case inline.
    static bool enter(PyThreadState* tstate) noexcept {
        if (native_stack_low()) {
            PyErr_SetString(PyExc_RecursionError, internals::kRecursionMessage);
            return false;
        }
        int& remaining = internals::c_recursion_remaining(tstate);
        if (remaining > 0) {
            --remaining;
            return true;
        }
        return Py_EnterRecursiveCall("") == 0;  // at the limit: the interpreter decides and raises
    }

    PyThreadState* tstate_;
    bool entered_;
};

}  // namespace rt
