// Python-frame depth of the module's coroutine bodies.
//
// Each body of an awaitable method stands for one Python frame and counts
// against sys.getrecursionlimit() as that frame would. A chain of the
// module's own methods awaiting each other runs as nested bodies on a flat
// native stack; counted this way it stops with RecursionError at about the
// depth the same chain of `async def` methods reaches, instead of growing
// until memory runs out.
//
// The count is held only while the coroutine runs: each resume charges every
// body alive in it (a resumed Python coroutine re-enters each of its frames)
// and gives them back when the coroutine suspends or ends, on the thread
// that resumed it. Entering a nested body also checks the native stack and
// pending signals, as the interpreter does on entering a frame, so that
// Ctrl-C stops a long chain in which no Python code runs.
#pragma once
#include "runtime/coroutine_object.hpp"
#include "runtime/recursion_guard.hpp"

namespace rt {

// Charges the coroutine's bodies for the length of one resume. On refusal
// RecursionError is set and the scope is false; given no thread state (the
// resume was refused already) it charges nothing and is false.
// Paid on every resume and every nested call: kept inline.
class ChargedBodies {
public:
    ChargedBodies(CoroObject* co, PyThreadState* tstate) noexcept : co_(co), charged_(false) {
        if (!tstate) return;  // refused already
        int& remaining = internals::py_recursion_remaining(tstate);
        int frames = co->nested_bodies + 1;
        if (remaining < frames) {
            refuse();
            return;
        }
        remaining -= frames;
        co->charged_to = tstate;
        charged_ = true;
    }
    ~ChargedBodies() {
        if (!charged_) return;
        // Bodies that ended meanwhile gave their frame back already.
        internals::py_recursion_remaining(co_->charged_to) += co_->nested_bodies + 1;
        co_->charged_to = nullptr;
    }
    ChargedBodies(const ChargedBodies&) = delete;
    ChargedBodies& operator=(const ChargedBodies&) = delete;

    explicit operator bool() const noexcept { return charged_; }

private:
    static void refuse() noexcept;  // sets the RecursionError

    CoroObject* co_;
    bool charged_;
};

// A nested body starts: one more frame, refused with RecursionError (or the
// error a signal handler raised) as a thrown PyError.
void enter_nested_body_checked(CoroObject* co);
inline void enter_nested_body(CoroObject* co) {
    // The common case inline: room left, and nothing for the eval loop to handle.
    if (PyThreadState* tstate = co->charged_to) {
        int& remaining = internals::py_recursion_remaining(tstate);
        if (remaining > 0 && !native_stack_low() && !internals::eval_breaker_set(tstate)) {
            --remaining;
            ++co->nested_bodies;
            return;
        }
    }
    enter_nested_body_checked(co);
}

// A nested body is gone (ended, or destroyed with its caller).
inline void leave_nested_body(CoroObject* co) noexcept {
    --co->nested_bodies;
    if (co->charged_to) ++internals::py_recursion_remaining(co->charged_to);
}

}  // namespace rt
