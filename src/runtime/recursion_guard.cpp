#include "runtime/recursion_guard.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace rt {

namespace {

// What must be left of the stack when a level starts: room for the Python
// code a level runs (an index client's method, a logger) and for raising and
// unwinding the error. A quarter of a small stack at most.
constexpr std::size_t kMargin = 64 * 1024;

// The lowest address a level may start at on this thread; computed once per
// thread. 1 when the stack's bounds are unknown (only the count applies).
thread_local std::uintptr_t stack_floor = 0;

std::uintptr_t compute_floor() noexcept {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 1;
    void* low = nullptr;
    std::size_t size = 0;
    int failed = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (failed || !low || !size) return 1;
    return reinterpret_cast<std::uintptr_t>(low) + std::min(kMargin, size / 4);
}

bool stack_nearly_used_up() noexcept {
    if (!stack_floor) stack_floor = compute_floor();
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stack_floor;
}

}  // namespace

bool RecursionGuard::enter() noexcept {
    if (stack_nearly_used_up()) {
        // The interpreter's own text for an exceeded limit.
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded");
        return false;
    }
    return Py_EnterRecursiveCall("") == 0;
}

}  // namespace rt
