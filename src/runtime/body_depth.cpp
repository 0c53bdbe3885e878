/*
 * Charges a nested body against the thread the coroutine's resume is charged to: refuses with
 * SystemError or RecursionError, runs pending signal handlers, then takes one level of recursion
 * budget and counts the body.
 */
#include "runtime/body_depth.hpp"

namespace rt {

void ChargedBodies::refuse() noexcept { PyErr_SetString(PyExc_RecursionError, internals::kRecursionMessage); }

void enter_nested_body_checked(CoroObject* co) {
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
    // Charged only after every check has passed, so a throw above leaves nothing to give back.
    --remaining;
    ++co->nested_bodies;
}

}  // namespace rt
