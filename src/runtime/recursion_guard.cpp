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

using detail::StackBounds;

StackBounds bounds_of_this_thread() noexcept {
    pthread_attr_t attr;
    StackBounds unknown{0, UINTPTR_MAX, 0};  // only the count applies
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return unknown;
    void* low = nullptr;
    std::size_t size = 0;
    int failed = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (failed || !low || !size) return unknown;
    auto start = reinterpret_cast<std::uintptr_t>(low);
    return {start, start + size, start + std::min(kMargin, size / 4)};
}

// Each thread's bounds are asked for once.
thread_local StackBounds this_thread;

}  // namespace

namespace detail {

StackBounds last_thread_stack;

bool native_stack_low_on_new_thread(std::uintptr_t here) noexcept {
    if (this_thread.high == 0) this_thread = bounds_of_this_thread();
    last_thread_stack = this_thread;
    return here < last_thread_stack.floor;
}

}  // namespace detail

}  // namespace rt
