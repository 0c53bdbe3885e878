#include "runtime/body_depth.hpp"

#include "runtime/recursion_guard.hpp"

namespace rt {

ChargedBodies::ChargedBodies(CoroObject* co, PyThreadState* tstate) noexcept : co_(co), charged_(false) {
    if (!tstate) return;  // refused already
    int& remaining = internals::py_recursion_remaining(tstate);
    int frames = co->nested_bodies + 1;
    if (remaining < frames) {
        PyErr_SetString(PyExc_RecursionError, internals::kRecursionMessage);
        return;
    }
    remaining -= frames;
    co->charged_to = tstate;
    charged_ = true;
}

ChargedBodies::~ChargedBodies() {
    if (!charged_) return;
    // Bodies that ended meanwhile gave their frame back already.
    internals::py_recursion_remaining(co_->charged_to) += co_->nested_bodies + 1;
    co_->charged_to = nullptr;
}

void enter_nested_body(CoroObject* co) {
    PyThreadState* tstate = co->charged_to;
    if (!tstate) {
        // Bodies run only inside a charged resume.
        PyErr_SetString(PyExc_SystemError, "nested body entered outside a resume");
        throw_error();
    }
    int& remaining = internals::py_recursion_remaining(tstate);
    if (remaining <= 0 || native_stack_low()) {
        PyErr_SetString(PyExc_RecursionError, internals::kRecursionMessage);
        throw_error();
    }
    if (internals::eval_breaker_set(tstate) && PyErr_CheckSignals() < 0) throw_error();
    --remaining;
    ++co->nested_bodies;
}

void leave_nested_body(CoroObject* co) noexcept {
    --co->nested_bodies;
    if (co->charged_to) ++internals::py_recursion_remaining(co->charged_to);
}

}  // namespace rt
