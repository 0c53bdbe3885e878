// What a body co_awaits: `await awaitable` for any Python awaitable, or a
// nested body of one of the module's own awaitable methods. The co_await
// yields the result as a Ref or throws PyError, as the await would raise.
//
// A Python awaitable is turned into its iterator as the interpreter's await
// does (native and generator-based coroutines as they are, otherwise
// __await__), which the coroutine object then holds alone: nothing else
// keeps the awaitable, so the collector sees the one reference there is. A
// nested body's method and arguments sit in a frame-local slot of the Await.
#pragma once
#include "runtime/exception_state.hpp"
#include "runtime/frame_local.hpp"

#include <array>
#include <utility>

namespace rt {

// The method and bound arguments of a nested body, owned and GC-visible
// until the body ends. (std::array: g++ 12 mishandles plain arrays in
// co_await operands.)
class NestedFrame final : public FrameRoot {
public:
    NestedFrame() noexcept = default;
    ~NestedFrame() { release(); }

    // Takes over the reference to fn, takes one to each of n arguments, and
    // registers.
    void hold(CoroObject* co, Ref fn, PyObject* const* args, int n) noexcept;
    // Unregisters and lets go of everything; once a call is over, and again
    // (doing nothing) when the frame dies.
    void release() noexcept {
        if (!fn_) return;
        unlink();
        // Emptied before anything is let go of: a finalizer run meanwhile
        // finds nothing held twice.
        PyObject* fn = std::exchange(fn_, nullptr);
        const int n = std::exchange(count_, 0);
        for (int i = 0; i < n; ++i) Py_DECREF(args_[i]);
        Py_DECREF(fn);
    }

    const FunctionObject* function() const noexcept { return reinterpret_cast<const FunctionObject*>(fn_); }
    PyObject* const* args() const noexcept { return args_.data(); }

    int traverse(visitproc visit, void* arg) const override;

private:
    PyObject* fn_ = nullptr;  // the FunctionObject; null once released
    int count_ = 0;           // arguments held
    std::array<PyObject*, kMaxParams> args_;
};

class Await {
public:
    // `await awaitable`
    Await(CoroObject* co, Ref awaitable) noexcept : co_(co), awaitable_(std::move(awaitable)) {}
    // The body of `fn` (an owned reference) with n bound arguments, nested.
    Await(CoroObject* co, Ref fn, PyObject* const* args, int n) noexcept;
    Await(const Await&) = delete;
    Await& operator=(const Await&) = delete;
    ~Await();

    bool await_ready();
    void await_suspend(std::coroutine_handle<> awaiting) noexcept;
    Ref await_resume();

protected:
    // Where a nested body puts the second value of a pair it returns
    // unpacked (owned; PairAwait asks for it).
    PyObject* second_ = nullptr;
    bool wants_pair_ = false;

private:
    CoroObject* co_;
    Ref awaitable_;  // a Python awaitable, until its iterator is obtained
    NestedFrame nested_;
    Ref take_replacement(PyObject* result);

    std::coroutine_handle<> awaiting_;  // the body suspended in this await
    Task::Handle child_;
    Ref value_;  // the result when the awaitable finished at once
    bool failed_ = false;
};

// `first, second = await ...` where the awaited method returns a pair: a
// nested body of the module's own hands the two values back as they are
// (Activation::second); anything else gives its whole result, for the
// caller to unpack as the interpreter would (`second` then stays null).
class PairAwait : public Await {
public:
    struct Result {
        Ref first;
        Ref second;  // null: `first` is the whole result, not yet unpacked
    };
    template <class... A>
    explicit PairAwait(A&&... args) noexcept : Await(std::forward<A>(args)...) {
        wants_pair_ = true;
    }
    Result await_resume() {
        Ref first = Await::await_resume();
        return {std::move(first), Ref::steal(std::exchange(second_, nullptr))};
    }
};

// `await awaitable` for any Python awaitable.
inline Await await_python(const Activation& a, Ref awaitable) { return Await(a.co, std::move(awaitable)); }

// `await self.<name>(*args, **kwargs)`: `args` (nargs of them, `self` not
// included) holds the positional values followed by the keyword values named
// in `kwnames`. The attribute is looked up as usual; when it is one of the
// module's own awaitable methods bound to `self`, its body runs nested,
// otherwise the call's awaitable is awaited.
Await await_method_array(const Activation& a, Borrowed self, Borrowed name, PyObject* const* args,
                         Py_ssize_t nargs, PyObject* kwnames);
PairAwait await_method_pair_array(const Activation& a, Borrowed self, Borrowed name, PyObject* const* args,
                                  Py_ssize_t nargs);

// The same with the arguments listed (a variadic template rather than an
// initializer list: g++ 12 mishandles arrays in co_await operands).
template <class... A>
Await await_method(const Activation& a, Borrowed self, Borrowed name, A... args) {
    PyObject* stack[] = {static_cast<PyObject*>(args)..., nullptr};
    return await_method_array(a, self, name, stack, sizeof...(A), nullptr);
}
// `first, second = await self.<name>(*args)` (see PairAwait).
template <class... A>
PairAwait await_method_pair(const Activation& a, Borrowed self, Borrowed name, A... args) {
    PyObject* stack[] = {static_cast<PyObject*>(args)..., nullptr};
    return await_method_pair_array(a, self, name, stack, sizeof...(A));
}
template <class... A>
Await await_method_kw(const Activation& a, Borrowed self, Borrowed name, PyObject* kwnames, A... args) {
    PyObject* stack[] = {static_cast<PyObject*>(args)..., nullptr};
    return await_method_array(a, self, name, stack, sizeof...(A), kwnames);
}

}  // namespace rt
