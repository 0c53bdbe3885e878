#include "runtime/coroutine_frame.hpp"

namespace rt {

namespace {

PyObject* new_frame_for(CoroObject* co) noexcept {
    FunctionObject* fn = co->fn;
    // The globals are gone only if the collector cleared the method.
    Ref globals = fn->globals ? Ref::borrow(fn->globals) : Ref::steal(PyDict_New());
    if (!globals) return nullptr;
    Ref frame = Ref::steal(reinterpret_cast<PyObject*>(internals::new_frame(
        PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(fn->code), globals.get())));
    if (!frame) return nullptr;
    Ref locals = Ref::steal(PyFrame_GetLocals(reinterpret_cast<PyFrameObject*>(frame.get())));
    if (!locals) return nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(fn->varnames); ++i) {
        PyObject* arg = co->args[i];
        if (arg && PyObject_SetItem(locals.get(), PyTuple_GET_ITEM(fn->varnames, i), arg) < 0) return nullptr;
    }
    return frame.release();
}

}  // namespace

PyObject* coroutine_frame(CoroObject* co) noexcept {
    if (co->state == CoroState::finished || co->state == CoroState::finishing) Py_RETURN_NONE;
    if (!co->frame) {
        PyObject* frame = new_frame_for(co);
        if (!frame) return nullptr;
        // Making it ran no Python code, so the coroutine is as it was.
        co->frame = frame;
    }
    return Py_NewRef(co->frame);
}

void drop_coroutine_frame(CoroObject* co) noexcept {
    if (!co->frame) return;
    // Its locals are released; an error being raised waits meanwhile.
    PyObject* pending = PyErr_GetRaisedException();
    Py_CLEAR(co->frame);
    PyErr_SetRaisedException(pending);
}

}  // namespace rt
