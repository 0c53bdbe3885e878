// Depth of coroutine driving on the native stack.
//
// A Python coroutine awaiting a coroutine that awaits another, and so on,
// stops with RecursionError at the interpreter's limit. Driving the module's
// coroutines recurses in C instead (a send that starts a body whose await
// sends to the next coroutine...), so each level is counted against the
// interpreter's C recursion limit. That limit is large (10,000 levels in
// 3.13) and assumes a main-thread stack; a thread started with a small
// stack (threading.stack_size) would overflow long before it. So each level
// also checks that a safety margin of the thread's native stack is left.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace rt {

class RecursionGuard {
public:
    // Enters one level; on refusal RecursionError is set and the guard is false.
    RecursionGuard() noexcept : entered_(enter()) {}
    ~RecursionGuard() {
        if (entered_) Py_LeaveRecursiveCall();
    }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;

    explicit operator bool() const noexcept { return entered_; }

private:
    static bool enter() noexcept;
    bool entered_;
};

}  // namespace rt
