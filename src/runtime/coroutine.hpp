// The coroutine type: a Python-visible coroutine object that drives a C++20
// coroutine body. It implements the await protocol like a Python coroutine
// doing `await` on one inner awaitable at a time: send/throw/close are
// forwarded to the awaitable being awaited, and the body resumes with its
// result or its exception (thrown as PyError at the co_await).
#pragma once
#include "runtime/function.hpp"

#include <coroutine>
#include <cstdint>

namespace rt {

class Task {
public:
    struct promise_type {
        CoroObject* owner = nullptr;
        PyObject* result = nullptr;  // owned; set when the body returns

        // Frames live in the interpreter's allocator so tracemalloc sees them.
        static void* operator new(std::size_t size) noexcept { return PyMem_Malloc(size); }
        static void operator delete(void* p) noexcept { PyMem_Free(p); }
        static Task get_return_object_on_allocation_failure() noexcept { return Task{}; }

        Task get_return_object() noexcept { return Task{Handle::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_value(Ref value) noexcept { result = value.release(); }
        void unhandled_exception() noexcept { set_error_from_current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() noexcept = default;
    explicit Task(Handle h) noexcept : handle(h) {}
    Handle handle;
};

enum class CoroState : std::uint8_t { created, suspended, running, finished };

struct CoroObject {
    PyObject_HEAD
    Task::Handle body;    // the C++ frame; null once it is destroyed
    FunctionObject* fn;   // the method that made this coroutine
    PyObject* name;
    PyObject* qualname;
    PyObject* args[kMaxParams];  // bound arguments, kept here so GC sees them
    PyObject* inner;             // the iterator of the awaitable being awaited
    PyObject* transfer;          // value passed between the driver and the body
    _PyErr_StackItem exc_state;  // this coroutine's handled-exception item
    PyObject* weakreflist;
    CoroState state;
    bool resume_with_error;
};

extern PyTypeObject CoroType;

// Creates the coroutine object for a call of an awaitable method.
PyObject* make_coroutine(FunctionObject* fn, PyObject* const* args) noexcept;

// `co_await await_python(co, awaitable)` inside a body: awaits any Python
// awaitable and yields its result, or throws PyError.
struct AwaitPython {
    CoroObject* co;
    Ref awaitable;
    Ref value;
    bool failed = false;

    bool await_ready();
    void await_suspend(std::coroutine_handle<>) noexcept {}
    Ref await_resume();
};

inline AwaitPython await_python(CoroObject* co, Ref awaitable) { return AwaitPython{co, std::move(awaitable), {}}; }

// While alive, `exc` is the exception being handled by the coroutine body, so
// exceptions raised meanwhile (also inside awaited coroutines) get it as
// their __context__, as inside a Python except block.
class HandledException {
public:
    HandledException(CoroObject* co, PyObject* exc) noexcept;
    ~HandledException();
    HandledException(const HandledException&) = delete;
    HandledException& operator=(const HandledException&) = delete;

private:
    _PyErr_StackItem* item_;
    PyObject* saved_;
};

}  // namespace rt
