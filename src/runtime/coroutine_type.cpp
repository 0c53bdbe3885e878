// The Python-visible coroutine type: slots, methods and attributes of the
// coroutine object, its finalizer and its garbage-collector support.
#include "runtime/coroutine_driver.hpp"
#include "runtime/coroutine_frame.hpp"
#include "runtime/coroutine_methods.hpp"
#include "runtime/coroutine_wrapper.hpp"
#include "runtime/frame_local.hpp"
#include "runtime/str_attributes.hpp"

#include <cstddef>

namespace rt {

namespace {

// Recently freed coroutine objects, kept for reuse (always with the GIL
// held). The sanitizer build keeps none.
#ifdef DR_NO_FREE_LISTS
constexpr int kFreeCoroutines = 0;
#else
constexpr int kFreeCoroutines = 16;
#endif
CoroObject* free_coroutines[kFreeCoroutines + 1];  // +1: arrays cannot be empty
int free_coroutine_count = 0;

// ---- slots and methods ----

PySendResult coro_am_send(PyObject* self, PyObject* arg, PyObject** result) {
    return coroutine_send(as_coro(self), arg, result);
}

// `await coro` in Python code, and coro.__await__(): an iterator over the
// coroutine, never the coroutine itself.
PyObject* coro_await(PyObject* self) { return make_coroutine_wrapper(as_coro(self)); }

PyObject* coro_method_send(PyObject* self, PyObject* arg) { return coroutine_send_method(as_coro(self), arg); }

PyObject* coro_method_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    return coroutine_throw_method(as_coro(self), args, nargs);
}

PyObject* coro_method_close(PyObject* self, PyObject*) { return coroutine_close_method(as_coro(self)); }

PyObject* coro_method_await(PyObject* self, PyObject*) { return coro_await(self); }

// Never started: warn, as for a coroutine that was never awaited. Suspended:
// close it, so that the awaitable it waits on is closed and its body unwinds.
void coro_finalize(PyObject* self) {
    CoroObject* co = as_coro(self);
    if (co->state == CoroState::finished || co->state == CoroState::finishing) return;
    PyObject* pending = PyErr_GetRaisedException();
    if (co->state == CoroState::created) {
        if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "coroutine '%S' was never awaited", co->qualname) < 0)
            PyErr_WriteUnraisable(self);
    } else {
        PyObject* r = coroutine_close(co);
        if (r)
            Py_DECREF(r);
        else if (PyErr_Occurred())
            PyErr_WriteUnraisable(self);
    }
    PyErr_SetRaisedException(pending);
}

// While the coroutine runs, its bodies' slots change under way and are not
// reported: nothing can collect a coroutine that is running anyway.
int coro_traverse(PyObject* self, visitproc visit, void* arg) {
    CoroObject* co = as_coro(self);
    Py_VISIT(co->fn);
    Py_VISIT(co->name);
    Py_VISIT(co->qualname);
    for (PyObject* a : co->args) Py_VISIT(a);
    Py_VISIT(co->inner);
    Py_VISIT(co->transfer);
    Py_VISIT(co->replacement);
    Py_VISIT(co->exc_state.exc_value);
    Py_VISIT(co->frame);
    if (co->state != CoroState::running && co->state != CoroState::finishing) {
        if (int found = FrameRoot::traverse_all(co, visit, arg)) return found;
    }
    return 0;
}

// Destroys the body (its slots release what they hold) and lets go of the
// rest; whatever still holds the coroutine finds it finished.
int coro_clear(PyObject* self) {
    CoroObject* co = as_coro(self);
    if (co->state == CoroState::running || co->state == CoroState::finishing) return 0;
    destroy_body(co);
    Py_CLEAR(co->inner);
    Py_CLEAR(co->transfer);
    Py_CLEAR(co->replacement);
    for (PyObject*& a : co->args) Py_CLEAR(a);
    Py_CLEAR(co->exc_state.exc_value);
    return 0;
}

void coro_dealloc(PyObject* self) {
    CoroObject* co = as_coro(self);
    PyObject_GC_UnTrack(self);
    if (co->weakreflist) PyObject_ClearWeakRefs(self);
    if (co->state != CoroState::finished) {
        // Closing (or warning) may run Python code that resurrects it.
        PyObject_GC_Track(self);
        if (PyObject_CallFinalizerFromDealloc(self)) return;
        PyObject_GC_UnTrack(self);
    }
    coro_clear(self);
    Py_CLEAR(co->fn);
    Py_CLEAR(co->name);
    Py_CLEAR(co->qualname);
    // Only objects never finalized go back: the finalized mark would stay.
    if (free_coroutine_count < kFreeCoroutines && !PyObject_GC_IsFinalized(self)) {
        free_coroutines[free_coroutine_count++] = co;
        return;
    }
    PyObject_GC_Del(self);
}

PyObject* coro_repr(PyObject* self) {
    return PyUnicode_FromFormat("<coroutine object %U at %p>", as_coro(self)->qualname, self);
}

// ---- attributes ----

const StrAttribute kName{"__name__", offsetof(CoroObject, name)};
const StrAttribute kQualname{"__qualname__", offsetof(CoroObject, qualname)};

PyObject* get_await(PyObject* self, void*) {
    PyObject* inner = as_coro(self)->inner;
    return Py_NewRef(inner ? inner : Py_None);
}
PyObject* get_running(PyObject* self, void*) { return PyBool_FromLong(as_coro(self)->state == CoroState::running); }
PyObject* get_suspended(PyObject* self, void*) {
    return PyBool_FromLong(as_coro(self)->state == CoroState::suspended);
}
PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }
PyObject* get_frame(PyObject* self, void*) { return coroutine_frame(as_coro(self)); }
PyObject* get_code(PyObject* self, void*) { return Py_NewRef(as_coro(self)->fn->code); }
// Reported as the interpreter's coroutine class, so that isinstance() and
// inspect.iscoroutine() recognise these objects as coroutines.
PyObject* get_class(PyObject*, void*) { return Py_NewRef(reinterpret_cast<PyObject*>(&PyCoro_Type)); }

PyGetSetDef coro_getset[] = {
    str_attribute_getset(kName),
    str_attribute_getset(kQualname),
    {"cr_await", get_await, nullptr, "object being awaited on, or None", nullptr},
    {"cr_running", get_running, nullptr, nullptr, nullptr},
    {"cr_suspended", get_suspended, nullptr, nullptr, nullptr},
    {"cr_frame", get_frame, nullptr, nullptr, nullptr},
    {"cr_origin", get_none, nullptr, nullptr, nullptr},
    {"cr_code", get_code, nullptr, nullptr, nullptr},
    {"__class__", get_class, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef coro_methods[] = {
    {"send", coro_method_send, METH_O, kSendDoc},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coro_method_throw)), METH_FASTCALL, kThrowDoc},
    {"close", coro_method_close, METH_NOARGS, kCloseDoc},
    {"__await__", coro_method_await, METH_NOARGS, "Return an iterator to be used in await expression."},
    {nullptr, nullptr, 0, nullptr},
};

PyAsyncMethods coro_as_async = {coro_await, nullptr, nullptr, coro_am_send};

}  // namespace

PyTypeObject CoroType = [] {
    PyTypeObject t = blank_type();
    t.tp_name = "coroutine";
    t.tp_basicsize = sizeof(CoroObject);
    t.tp_dealloc = coro_dealloc;
    t.tp_as_async = &coro_as_async;
    t.tp_repr = coro_repr;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = coro_traverse;
    t.tp_clear = coro_clear;
    t.tp_weaklistoffset = offsetof(CoroObject, weakreflist);
    t.tp_methods = coro_methods;
    t.tp_getset = coro_getset;
    t.tp_finalize = coro_finalize;
    return t;
}();

PyObject* make_coroutine(FunctionObject* fn, PyObject* const* args) noexcept {
    CoroObject* co;
    if (free_coroutine_count) {
        co = free_coroutines[--free_coroutine_count];
        PyObject_Init(reinterpret_cast<PyObject*>(co), &CoroType);
    } else {
        co = PyObject_GC_New(CoroObject, &CoroType);
        if (!co) return nullptr;
    }
    co->body = Task::Handle{};
    co->current = std::coroutine_handle<>{};
    co->fn = reinterpret_cast<FunctionObject*>(Py_NewRef(fn));
    co->name = Py_NewRef(fn->name);
    co->qualname = Py_NewRef(fn->qualname);
    for (int i = 0; i < kMaxParams; ++i) co->args[i] = i < fn->spec->params.size() ? Py_NewRef(args[i]) : nullptr;
    co->roots = nullptr;
    co->inner = nullptr;
    co->transfer = nullptr;
    co->replacement = nullptr;
    co->replacement_target = std::coroutine_handle<>{};
    co->exc_state.exc_value = nullptr;
    co->exc_state.previous_item = nullptr;
    co->weakreflist = nullptr;
    co->frame = nullptr;
    co->charged_to = nullptr;
    co->nested_bodies = 0;
    co->state = CoroState::finished;  // until the frame exists: no warning if it never does
    co->resume_with_error = false;
    Task task = fn->spec->coro(Activation{co, fn, co->args});
    if (!task.handle) {
        Py_DECREF(co);
        return PyErr_NoMemory();
    }
    co->body = task.handle;
    co->body.promise().owner = co;
    co->current = task.handle;
    co->state = CoroState::created;
    PyObject_GC_Track(co);
    return reinterpret_cast<PyObject*>(co);
}

}  // namespace rt
