#include "runtime/coroutine_wrapper.hpp"

#include "runtime/coroutine_driver.hpp"
#include "runtime/coroutine_methods.hpp"

namespace rt {

namespace {

struct CoroWrapper {
    PyObject_HEAD
    CoroObject* co;
};

CoroWrapper* as_wrapper(PyObject* o) noexcept { return reinterpret_cast<CoroWrapper*>(o); }

// Every `await` of a coroutine from Python code makes one: a few are kept
// for reuse (always with the GIL held). The sanitizer build keeps none.
#ifdef DR_NO_FREE_LISTS
constexpr int kFreeWrappers = 0;
#else
constexpr int kFreeWrappers = 16;
#endif
CoroWrapper* free_wrappers[kFreeWrappers + 1];  // +1: arrays cannot be empty
int free_wrapper_count = 0;

PyObject* wrapper_iternext(PyObject* self) { return coroutine_next(as_wrapper(self)->co); }

// Not part of the Python face: lets PyIter_Send (an await in one of the
// module's own bodies, or in other C code) skip the method call.
PySendResult wrapper_am_send(PyObject* self, PyObject* arg, PyObject** result) {
    return coroutine_send(as_wrapper(self)->co, arg, result);
}

PyObject* wrapper_send(PyObject* self, PyObject* arg) { return coroutine_send_method(as_wrapper(self)->co, arg); }

PyObject* wrapper_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    return coroutine_throw_method(as_wrapper(self)->co, args, nargs);
}

PyObject* wrapper_close(PyObject* self, PyObject*) { return coroutine_close_method(as_wrapper(self)->co); }

int wrapper_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<PyObject*>(as_wrapper(self)->co));
    return 0;
}

void wrapper_dealloc(PyObject* self) {
    CoroWrapper* w = as_wrapper(self);
    PyObject_GC_UnTrack(self);
    Py_CLEAR(w->co);
    if constexpr (kFreeWrappers > 0) {
        if (free_wrapper_count < kFreeWrappers) {
            free_wrappers[free_wrapper_count++] = w;
            return;
        }
    }
    PyObject_GC_Del(self);
}

PyMethodDef wrapper_methods[] = {
    {"send", wrapper_send, METH_O, kSendDoc},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(wrapper_throw)), METH_FASTCALL, kThrowDoc},
    {"close", wrapper_close, METH_NOARGS, kCloseDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyAsyncMethods wrapper_as_async = {nullptr, nullptr, nullptr, wrapper_am_send};

}  // namespace

PyTypeObject CoroWrapperType = [] {
    PyTypeObject t = blank_type();
    t.tp_name = "coroutine_wrapper";
    t.tp_basicsize = sizeof(CoroWrapper);
    t.tp_dealloc = wrapper_dealloc;
    t.tp_as_async = &wrapper_as_async;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = wrapper_traverse;
    t.tp_iter = PyObject_SelfIter;
    t.tp_iternext = wrapper_iternext;
    t.tp_methods = wrapper_methods;
    return t;
}();

PyObject* make_coroutine_wrapper(CoroObject* co) noexcept {
    CoroWrapper* w = nullptr;
    if constexpr (kFreeWrappers > 0) {
        if (free_wrapper_count) {
            w = free_wrappers[--free_wrapper_count];
            PyObject_Init(reinterpret_cast<PyObject*>(w), &CoroWrapperType);
        }
    }
    if (!w) {
        w = PyObject_GC_New(CoroWrapper, &CoroWrapperType);
        if (!w) return nullptr;
    }
    w->co = reinterpret_cast<CoroObject*>(Py_NewRef(reinterpret_cast<PyObject*>(co)));
    PyObject_GC_Track(w);
    return reinterpret_cast<PyObject*>(w);
}

}  // namespace rt
