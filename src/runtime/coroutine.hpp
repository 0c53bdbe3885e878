// The coroutine type: a Python-visible coroutine object that drives a C++20
// coroutine body. It implements the await protocol like a Python coroutine
// doing `await` on one inner awaitable at a time: send/throw/close are
// forwarded to the awaitable being awaited, and the body resumes with its
// result or its exception (thrown as PyError at the co_await).
//
// A body that awaits another of the module's own awaitable methods runs that
// method's body directly as a nested C++ coroutine, driven by the same Python
// coroutine object: no second coroutine object and no StopIteration. Control
// passes between nested bodies through the driver's loop, never by one body
// resuming another, so the native stack stays flat however long the walk.
#pragma once
#include "runtime/function.hpp"

#include <array>
#include <coroutine>
#include <cstdint>
#include <initializer_list>

namespace rt {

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
        std::coroutine_handle<> continuation;

        // Frames live in the interpreter's allocator so tracemalloc sees them,
        // and a few of each size are kept for reuse.
        static void* operator new(std::size_t size) noexcept;
        static void operator delete(void* p, std::size_t size) noexcept;
        static Task get_return_object_on_allocation_failure() noexcept { return Task{}; }

        Task get_return_object() noexcept { return Task{Handle::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_value(Ref value) noexcept { result = value.release(); }
        void unhandled_exception() noexcept { set_error_from_current_exception(); }
    };

    Task() noexcept = default;
    explicit Task(Handle h) noexcept : handle(h) {}
    Handle handle;
};

// Owned arguments of a nested body, chained so that the coroutine object can
// show them to the garbage collector.
// (std::array, since g++ 12 mishandles plain arrays in co_await operands.)
struct NestedArgs {
    std::array<PyObject*, kMaxParams> args{};
    NestedArgs* outer = nullptr;
};

enum class CoroState : std::uint8_t { created, suspended, running, finished };

struct CoroObject {
    PyObject_HEAD
    Task::Handle body;               // the outermost C++ frame; null once destroyed
    std::coroutine_handle<> current; // the body to resume next; null once the outermost finished
    FunctionObject* fn;              // the method that made this coroutine
    PyObject* name;
    PyObject* qualname;
    PyObject* args[kMaxParams];  // bound arguments, kept here so GC sees them
    NestedArgs* nested;          // arguments of the nested bodies now running
    PyObject* inner;             // the iterator of the awaitable being awaited
    PyObject* transfer;          // value passed between the driver and the body
    _PyErr_StackItem exc_state;  // this coroutine's handled-exception item
    PyObject* weakreflist;
    CoroState state;
    bool resume_with_error;
};

// What a body sees: its arguments, its method, and the coroutine driving it.
struct Activation {
    CoroObject* co;
    const FunctionObject* fn;
    PyObject* const* args;
    PyObject* arg(int i) const { return args[i]; }
};

extern PyTypeObject CoroType;

// Creates the coroutine object for a call of an awaitable method.
PyObject* make_coroutine(FunctionObject* fn, PyObject* const* args) noexcept;

// What a body co_awaits: either a Python awaitable, or a nested body of the
// module's own awaitable methods. Yields the result or throws PyError.
class Await {
public:
    Await(CoroObject* co, Ref awaitable) noexcept : co_(co), awaitable_(std::move(awaitable)) {}
    Await(CoroObject* co, Ref function, const NestedArgs& args) noexcept;
    Await(const Await&) = delete;
    Await& operator=(const Await&) = delete;
    ~Await();

    bool await_ready();
    void await_suspend(std::coroutine_handle<> awaiting) noexcept;
    Ref await_resume();

private:
    void unlink() noexcept;

    CoroObject* co_;
    Ref awaitable_;          // a Python awaitable, or the nested body's method
    bool nested_ = false;
    bool linked_ = false;
    NestedArgs nested_args_;
    Task::Handle child_;
    Ref value_;
    bool failed_ = false;
};

// `await awaitable` for any Python awaitable.
inline Await await_python(const Activation& a, Ref awaitable) { return Await(a.co, std::move(awaitable)); }

// `await self.<name>(*args, **kwargs)`: `args` (nargs of them, `self` not
// included) holds the positional values followed by the keyword values named
// in `kwnames`. The attribute is looked up as usual; when it is one of the
// module's own awaitable methods bound to `self`, its body runs nested,
// otherwise the call's awaitable is awaited.
Await await_method_array(const Activation& a, PyObject* self, PyObject* name, PyObject* const* args,
                         Py_ssize_t nargs, PyObject* kwnames);

// The same with the arguments listed (a variadic template rather than an
// initializer list: g++ 12 mishandles arrays in co_await operands).
template <class... A>
Await await_method(const Activation& a, PyObject* self, PyObject* name, A... args) {
    PyObject* stack[] = {args..., nullptr};
    return await_method_array(a, self, name, stack, sizeof...(A), nullptr);
}
template <class... A>
Await await_method_kw(const Activation& a, PyObject* self, PyObject* name, PyObject* kwnames, A... args) {
    PyObject* stack[] = {args..., nullptr};
    return await_method_array(a, self, name, stack, sizeof...(A), kwnames);
}

// While alive, `exc` is the exception being handled by the coroutine body, so
// exceptions raised meanwhile (also inside awaited coroutines) get it as
// their __context__, as inside a Python except block.
class HandledException {
public:
    HandledException(const Activation& a, PyObject* exc) noexcept;
    ~HandledException();
    HandledException(const HandledException&) = delete;
    HandledException& operator=(const HandledException&) = delete;

private:
    _PyErr_StackItem* item_;
    PyObject* saved_;
};

}  // namespace rt
