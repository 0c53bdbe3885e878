/*
 * Links a coroutine's handled-exception item into the thread's chain and swaps the exception that
 * item holds. Both RAII classes restore the earlier state in their destructors, so nested ones
 * must end in reverse order.
 */
#include "runtime/exception_state.hpp"

namespace rt {

ExcLink::ExcLink(CoroObject* co, PyThreadState* tstate) noexcept : tstate_(tstate), item_(&co->exc_state) {
    item_->previous_item = internals::exc_info(tstate_);
    internals::exc_info(tstate_) = item_;
}

ExcLink::~ExcLink() {
    internals::exc_info(tstate_) = item_->previous_item;
    item_->previous_item = nullptr;
}

void chain_with_handled(CoroObject* co) noexcept {
    PyObject* handled = co->exc_state.exc_value;
    if (!handled || handled == Py_None) return;
    // Raising it again through PyErr_SetObject sets the context.
    PyObject* exc = PyErr_GetRaisedException();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
    Py_DECREF(exc);
}

HandledException::HandledException(const Activation& a, Borrowed exc) noexcept
    : item_(&a.co->exc_state), outer_(a, Ref::steal(item_->exc_value)) {
    item_->exc_value = Py_NewRef(exc.get());
}

HandledException::~HandledException() {
    PyObject* current = item_->exc_value;
    // The outer exception is back in the item before the current one is released, so Python code
    // run by that release sees the restored state.
    item_->exc_value = outer_->release();
    Py_XDECREF(current);
}

}  // namespace rt
