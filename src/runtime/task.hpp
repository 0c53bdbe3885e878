// The C++ side of an awaitable method: its body is a C++20 coroutine
// returning Task. A Task does nothing on its own; the coroutine object
// (coroutine_object.hpp) resumes it, and an Await (await.hpp) suspends it.
//
// A body that awaits another of the module's own awaitable methods runs that
// method's body as a nested Task driven by the same coroutine object. Control
// passes between nested bodies through the driver's loop, never by one body
// resuming another, so the native stack stays flat however long the walk;
// each nested body still counts as a frame against the recursion limit
// (body_depth.hpp).
#pragma once
#include "runtime/error.hpp"

#include <coroutine>
#include <cstddef>

namespace rt {

struct CoroObject;
struct FunctionObject;

class Task {
public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    // At the end of a body, the driver goes on with the body that awaited it
    // (none for the outermost one).
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        void await_suspend(Handle h) noexcept;
        void await_resume() noexcept {}
    };

    struct promise_type {
        PyObject* result = nullptr;  // owned; set when the body returns
        CoroObject* owner = nullptr;
        std::coroutine_handle<> continuation;  // the body that awaits this one

        // Frames live in the interpreter's allocator so tracemalloc sees them;
        // a few of each size are kept for reuse. Always with the GIL held.
        static void* operator new(std::size_t size) noexcept;
        static void operator delete(void* p, std::size_t size) noexcept;
        static Task get_return_object_on_allocation_failure() noexcept { return Task{}; }

        Task get_return_object() noexcept { return Task{Handle::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_value(Ref value) noexcept;
        void unhandled_exception() noexcept { set_error_from_current_exception(); }
    };

    Task() noexcept = default;
    explicit Task(Handle h) noexcept : handle(h) {}
    Handle handle;
};

// What a body sees: its arguments, its method, and the coroutine object
// driving it. The arguments are owned by the coroutine object (or by the
// Await that started a nested body) for as long as the body runs.
struct Activation {
    CoroObject* co;
    const FunctionObject* fn;
    PyObject* const* args;
    // Set when the body runs nested for a caller that unpacks a pair result
    // at once (PairAwait): return_pair() then hands the second value back
    // here instead of building the tuple nobody else would see.
    PyObject** second = nullptr;
    PyObject* arg(int i) const { return args[i]; }
};

// `return (first, second)` from a body: the tuple, or, for a caller that
// unpacks it at once, `first` with `second` handed over beside it.
inline Ref return_pair(const Activation& a, Borrowed first, Borrowed second) {
    if (a.second) {
        *a.second = Py_NewRef(second.get());
        return Ref::borrow(first);
    }
    return check(PyTuple_Pack(2, first.get(), second.get()));
}

}  // namespace rt
