// Frame-local references: what a coroutine body owns across a suspension,
// visible to the garbage collector.
//
// The garbage collector finds cycles by asking each object what it refers to
// (tp_traverse). A C++ coroutine frame is not an object: a reference held in
// one of its locals looks, to the collector, like a reference from outside,
// so everything reachable from it stays alive, and with it, through any
// cycle, the coroutine object itself and the client coroutine it awaits.
//
// So a body keeps every Python object that must survive a co_await in a
// FrameLocal (or in a runtime type built on FrameRoot): an owned reference
// that registers itself with the coroutine object running the frame. The
// coroutine's tp_traverse reports what each registered slot holds; its
// tp_clear destroys the frame, which releases them all, and the coroutine
// then counts as finished, so a cleared body is never resumed.
//
// FrameLocal<T> holds a Ref, or any value whose references for_each_ref can
// reach: a struct that lists its Refs itself (a member
// `template <class F> void for_each_ref(F&& f) const` calling f on each), or
// a container of such values. Locals that never live across a co_await stay
// plain Refs: while a body runs, nothing can collect its coroutine.
#pragma once
#include "runtime/coroutine_object.hpp"

#include <concepts>
#include <exception>
#include <ranges>
#include <utility>

namespace rt {

// One registered slot. The coroutine object keeps its slots in an intrusive
// list, most recent first; a slot leaves the list before its value dies, so
// a collection started by that value's release never sees a half-destroyed
// slot.
class FrameRoot {
public:
    FrameRoot(const FrameRoot&) = delete;
    FrameRoot& operator=(const FrameRoot&) = delete;

    // Calls visit on every object the slot holds; stops at a nonzero result.
    virtual int traverse(visitproc visit, void* arg) const = 0;

    // tp_traverse of the coroutine object: every slot of every body now alive.
    static int traverse_all(const CoroObject* co, visitproc visit, void* arg) {
        for (const FrameRoot* r = co->roots; r; r = r->next_) {
            if (int found = r->traverse(visit, arg)) return found;
        }
        return 0;
    }

protected:
    FrameRoot() noexcept = default;
    explicit FrameRoot(CoroObject* co) noexcept { link(co); }
    ~FrameRoot() { unlink(); }

    void link(CoroObject* co) noexcept {
        prev_ = &co->roots;
        next_ = co->roots;
        if (next_) next_->prev_ = &next_;
        co->roots = this;
    }
    void unlink() noexcept {
        if (!prev_) return;
        *prev_ = next_;
        if (next_) next_->prev_ = prev_;
        prev_ = nullptr;
        next_ = nullptr;
    }

private:
    FrameRoot** prev_ = nullptr;  // the pointer that points at this slot; null while unlinked
    FrameRoot* next_ = nullptr;
};

// Calls f(const Ref&) on every reference inside a value.
template <class F>
void for_each_ref(const Ref& ref, F&& f) {
    f(ref);
}
template <class T, class F>
    requires requires(const T& value, F& f) { value.for_each_ref(f); }
void for_each_ref(const T& value, F&& f) {
    value.for_each_ref(f);
}
template <std::ranges::input_range R, class F>
void for_each_ref(const R& range, F&& f) {
    for (const auto& element : range) for_each_ref(element, f);
}

template <class T = Ref>
class FrameLocal final : public FrameRoot {
public:
    explicit FrameLocal(const Activation& a) noexcept(std::is_nothrow_default_constructible_v<T>)
        : FrameRoot(a.co), value_(), co_(a.co), outermost_(a.args == a.co->args) {}
    FrameLocal(const Activation& a, T value) noexcept(std::is_nothrow_move_constructible_v<T>)
        : FrameRoot(a.co), value_(std::move(value)), co_(a.co), outermost_(a.args == a.co->args) {}
    ~FrameLocal() {
        unlink();
        // A body that returned made its coroutine finishing already.
        if (outermost_ && co_->state == CoroState::running && std::uncaught_exceptions() > 0) release_as_finished();
    }

    T& operator*() noexcept { return value_; }
    const T& operator*() const noexcept { return value_; }
    T* operator->() noexcept { return &value_; }
    const T* operator->() const noexcept { return &value_; }

    // Replaces the value; the old one is released after the new one is in.
    FrameLocal& operator=(T value) noexcept(std::is_nothrow_swappable_v<T>) {
        using std::swap;
        swap(value_, value);
        return *this;
    }

    // Moves the value out, leaving an empty one.
    T take() noexcept(std::is_nothrow_move_constructible_v<T>) { return std::exchange(value_, T{}); }

    // The held object, for a FrameLocal<Ref>.
    PyObject* get() const noexcept
        requires std::same_as<T, Ref>
    {
        return value_.get();
    }
    explicit operator bool() const noexcept
        requires std::same_as<T, Ref>
    {
        return static_cast<bool>(value_);
    }

    int traverse(visitproc visit, void* arg) const override {
        int found = 0;
        for_each_ref(value_, [&](const Ref& ref) {
            if (!found && ref) found = visit(ref.get(), arg);
        });
        return found;
    }

private:
    // The outermost body ends with an error: as when the interpreter clears
    // the frame of a coroutine that raised, Python code run by the release
    // of its locals finds the coroutine finished, not running.
    void release_as_finished() noexcept {
        co_->state = CoroState::finishing;
        { T released = std::exchange(value_, T{}); }
        if (co_->state == CoroState::finishing) co_->state = CoroState::running;
    }

    T value_;
    CoroObject* co_;
    bool outermost_;  // a slot of the outermost body, whose end ends the coroutine
};

template <class T>
FrameLocal(const Activation&, T) -> FrameLocal<T>;

}  // namespace rt
