/*
 * Implements the coroutine objects of this runtime, whose bodies are C++ coroutine frames (Task)
 * instead of Python frames. make_coroutine builds an object with its body frame in the created
 * state. send, throw, close and iteration all go through run_body, which resumes co->current until
 * the body either parks on a Python awaitable (co->inner set, with the yielded value in
 * co->transfer) or finishes with its result in the promise. Await connects a body to what it
 * awaits: a Python awaitable stored in co->inner, or a call to one of the runtime's own coroutine
 * functions run as a nested child frame that creates no coroutine object. Frame blocks and
 * coroutine objects are recycled through small free lists that are only touched with the GIL held.
 */
#include "runtime/coroutine.hpp"

#include "runtime/names.hpp"

#include <cstddef>
#include <iterator>
#include <utility>

namespace rt {

namespace {

// Recently freed frames and coroutine objects, kept for reuse (always used
// with the GIL held). Each body has one frame size, so a few classes do.
struct FrameCache {
    // Frame size this class serves; 0 marks a slot no size has claimed yet.
    std::size_t size = 0;
    // Number of cached blocks in `blocks`, used as a LIFO stack.
    int count = 0;
    void* blocks[8] = {};
};

#ifdef DR_NO_FREE_LISTS
// With free lists disabled no coroutine object is ever stored, so free_coroutine_count stays 0 and
// make_coroutine always allocates.
constexpr int kFreeCoroutines = 0;
#else
constexpr int kFreeCoroutines = 16;
#endif
// Memory of deallocated coroutine objects, reused by make_coroutine and refilled by coro_dealloc.
CoroObject* free_coroutines[kFreeCoroutines + 1];  // +1: arrays cannot be empty
int free_coroutine_count = 0;

#ifdef DR_NO_FREE_LISTS
// Returning no class makes operator new and operator delete go straight to PyMem_Malloc and
// PyMem_Free.
FrameCache* frame_cache_for(std::size_t) { return nullptr; }
#else
FrameCache frame_caches[8];

// Linear search: returns the slot already serving `size`, or claims the first unclaimed one. Slots
// are never released, so once eight different sizes have been seen, any further size gets nullptr
// and is not cached. Example: sizes 96, then 128, then 96 again claim slot 0, claim slot 1, then
// hit slot 0.
FrameCache* frame_cache_for(std::size_t size) {
    for (FrameCache& c : frame_caches) {
        if (c.size == size) return &c;
        if (c.size == 0) {
            c.size = size;
            return &c;
        }
    }
    return nullptr;
}
#endif

}  // namespace

// Being noexcept, a failed allocation returns nullptr instead of throwing; make_coroutine and
// Await::await_ready check for an empty task handle and raise MemoryError.
void* Task::promise_type::operator new(std::size_t size) noexcept {
    FrameCache* cache = frame_cache_for(size);
    if (cache && cache->count) return cache->blocks[--cache->count];
    return PyMem_Malloc(size);
}

// Sized delete receives the same size new was called with, so the block goes back to the class it
// came from. At most eight blocks are kept per size; the rest are freed.
void Task::promise_type::operator delete(void* p, std::size_t size) noexcept {
    FrameCache* cache = frame_cache_for(size);
    if (cache && cache->count < static_cast<int>(std::size(cache->blocks))) {
        cache->blocks[cache->count++] = p;
        return;
    }
    PyMem_Free(p);
}

namespace {

// Valid only for objects whose type is CoroType.
CoroObject* as_coro(PyObject* o) { return reinterpret_cast<CoroObject*>(o); }

// Keeps the coroutine's exception item linked into the thread state for as
// long as it runs, so that handled exceptions and __context__ behave as in a
// Python coroutine; unlinked again whenever it suspends or finishes.
class ExcLink {
public:
    // Pushes onto the thread's exception stack; links must be undone in reverse order, which
    // scoped use guarantees.
    explicit ExcLink(CoroObject* co) noexcept : tstate_(PyThreadState_Get()), item_(&co->exc_state) {
        item_->previous_item = tstate_->exc_info;
        tstate_->exc_info = item_;
    }
    ~ExcLink() {
        tstate_->exc_info = item_->previous_item;
        // A suspended coroutine keeps no pointer into the thread's stack.
        item_->previous_item = nullptr;
    }
    ExcLink(const ExcLink&) = delete;
    ExcLink& operator=(const ExcLink&) = delete;

private:
    PyThreadState* tstate_;
    _PyErr_StackItem* item_;
};

// Frees the C++ frame; locals still alive run their destructors, so any
// pending Python error is put aside meanwhile.
void destroy_body(CoroObject* co) noexcept {
    // A second call does nothing, because the first one empties co->body.
    if (!co->body) return;
    // co->body is already empty while the frame's destructors run, so code reached from them finds
    // no body to destroy again.
    Task::Handle h = std::exchange(co->body, Task::Handle{});
    // current may point into the frame being destroyed or into a nested child of it.
    co->current = std::coroutine_handle<>{};
    if (h.done()) {
        // Its locals are gone already: only the memory is left to free.
        Py_CLEAR(h.promise().result);
        h.destroy();
        return;
    }
    PyObject* pending = PyErr_GetRaisedException();
    Py_CLEAR(h.promise().result);
    h.destroy();
    PyErr_SetRaisedException(pending);
}

// Precondition: the StopIteration is the error set. The new RuntimeError takes it as both
// __cause__ and __context__; Py_NewRef supplies the extra reference because each setter steals
// one.
void set_runtime_error_from_stop_iteration() noexcept {
    PyObject* cause = PyErr_GetRaisedException();
    PyErr_SetString(PyExc_RuntimeError, "coroutine raised StopIteration");
    PyObject* err = PyErr_GetRaisedException();
    PyException_SetCause(err, Py_NewRef(cause));
    PyException_SetContext(err, cause);
    PyErr_SetRaisedException(err);
}

// An exception thrown into a coroutine takes the exception it is handling
// as __context__, as the interpreter does when it resumes a generator with
// an exception.
void chain_with_handled(CoroObject* co) noexcept {
    PyObject* handled = co->exc_state.exc_value;
    if (!handled || handled == Py_None) return;
    // Raising the same instance again through PyErr_SetObject lets the interpreter set __context__
    // from the handled exception, which is visible only because run_body creates the ExcLink
    // before calling this.
    PyObject* exc = PyErr_GetRaisedException();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
    Py_DECREF(exc);
}

// Resumes the body: it either suspends on a new inner awaitable (NEXT, with
// the value that awaitable yielded) or finishes (RETURN or ERROR).
PySendResult run_body(CoroObject* co, PyObject** out, bool chain_thrown = false) noexcept {
    ExcLink link(co);
    if (chain_thrown) chain_with_handled(co);
    // Set before resuming so that a send, throw or close reaching this coroutine from inside its
    // own body is refused with "already executing".
    co->state = CoroState::running;
    // Each resume runs one body until it awaits a Python awaitable (inner is
    // set), starts a nested body or finishes (current names who is next).
    do {
        // A body that starts a nested body or finishes sets current to the next handle and returns
        // here instead of transferring control. Example: A awaits nested B, so current becomes B
        // and the loop resumes B; when B finishes, FinalAwaiter sets current back to A; when the
        // outermost body finishes, its continuation leaves current empty and the loop ends.
        co->current.resume();
    } while (!co->inner && co->current);
    if (co->inner) {
        co->state = CoroState::suspended;
        *out = std::exchange(co->transfer, nullptr);
        return PYGEN_NEXT;
    }
    co->state = CoroState::finished;
    // Only the outermost body's promise counts; a null result means the body ended with an error
    // set.
    PyObject* result = std::exchange(co->body.promise().result, nullptr);
    destroy_body(co);
    if (result) {
        *out = result;
        return PYGEN_RETURN;
    }
    *out = nullptr;
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "coroutine finished without result or error");
    if (PyErr_ExceptionMatches(PyExc_StopIteration)) set_runtime_error_from_stop_iteration();
    return PYGEN_ERROR;
}

// transfer is what Await::await_resume hands back at the suspension point; it is nullptr on the
// first start, when no await is pending yet.
PySendResult resume_with_value(CoroObject* co, PyObject* value, PyObject** out) noexcept {
    co->transfer = value;
    co->resume_with_error = false;
    return run_body(co, out);
}

// The error indicator holds the exception to raise at the suspension point:
// thrown in from outside (throw, close), or raised by the inner awaitable.
enum class Raised { thrown, by_inner };
// The error stays in the indicator; Await::await_resume sees resume_with_error and rethrows it.
// Only thrown-in errors are chained to the handled exception, since an error the inner awaitable
// raised was chained while it ran.
PySendResult resume_with_error(CoroObject* co, PyObject** out, Raised how = Raised::thrown) noexcept {
    co->resume_with_error = true;
    return run_body(co, out, how == Raised::thrown);
}

PyObject* coro_close_impl(CoroObject* co) noexcept;

// Closes the awaitable being awaited; -1 with an error set when that fails.
int close_inner(PyObject* inner) noexcept {
    // The runtime's own coroutines are closed directly, without an attribute lookup.
    if (Py_IS_TYPE(inner, &CoroType)) {
        PyObject* r = coro_close_impl(as_coro(inner));
        if (!r) return -1;
        Py_DECREF(r);
        return 0;
    }
    PyObject* close = nullptr;
    if (PyObject_GetOptionalAttr(inner, N.close, &close) < 0) return -1;
    // An awaitable with no close method counts as closed.
    if (!close) return 0;
    PyObject* r = PyObject_CallNoArgs(close);
    Py_DECREF(close);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// Closes the awaitable being awaited and lets go of it; -1 with an error
// set when closing failed.
int close_and_drop_inner(CoroObject* co) noexcept {
    // Marked running while the inner close runs, so that code inside it cannot re-enter this
    // coroutine; inner is released even when closing failed.
    co->state = CoroState::running;
    int err = close_inner(co->inner);
    co->state = CoroState::suspended;
    Py_CLEAR(co->inner);
    return err;
}

PySendResult coro_send(CoroObject* co, PyObject* arg, PyObject** out) noexcept {
    *out = nullptr;
    switch (co->state) {
        case CoroState::created:
            // Same rule as for Python coroutines: the body has no await expression to receive a
            // non-None value.
            if (arg != Py_None) {
                PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started coroutine");
                return PYGEN_ERROR;
            }
            return resume_with_value(co, nullptr, out);
        case CoroState::running:
            PyErr_SetString(PyExc_ValueError, "coroutine already executing");
            return PYGEN_ERROR;
        case CoroState::finished:
            PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
            return PYGEN_ERROR;
        case CoroState::suspended:
            break;
    }
    PyObject* res = nullptr;
    PySendResult r;
    {
        // Linked while the inner awaitable runs, so that exceptions it raises chain to what this
        // coroutine is handling.
        ExcLink link(co);
        co->state = CoroState::running;
        r = PyIter_Send(co->inner, arg, &res);
        co->state = CoroState::suspended;
    }
    if (r == PYGEN_NEXT) {
        *out = res;
        return PYGEN_NEXT;
    }
    // The inner awaitable has finished: its return value resumes the body, or its error is raised
    // at the await.
    Py_CLEAR(co->inner);
    return r == PYGEN_RETURN ? resume_with_value(co, res, out) : resume_with_error(co, out, Raised::by_inner);
}

// Builds the exception instance that throw(typ, val, tb) raises, as the
// interpreter does; nullptr with TypeError set when it cannot be raised.
PyObject* make_thrown_exception(PyObject* typ, PyObject* val, PyObject* tb) noexcept {
    // Cases: a class with an instance of it uses that instance; a class with no value or None is
    // called with no arguments; a class with a tuple is called with the tuple unpacked, so
    // throw(ValueError, ("a", 1)) raises ValueError("a", 1); any other value is the only argument;
    // an instance is used as is and may not come with a value.
    if (tb == Py_None) tb = nullptr;
    if (tb && !PyTraceBack_Check(tb)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return nullptr;
    }
    PyObject* exc = nullptr;
    if (PyExceptionClass_Check(typ)) {
        if (val && PyObject_TypeCheck(val, reinterpret_cast<PyTypeObject*>(typ))) {
            exc = Py_NewRef(val);
        } else if (!val || val == Py_None) {
            exc = PyObject_CallNoArgs(typ);
        } else if (PyTuple_Check(val)) {
            exc = PyObject_Call(typ, val, nullptr);
        } else {
            exc = PyObject_CallOneArg(typ, val);
        }
        if (!exc) return nullptr;
        if (!PyExceptionInstance_Check(exc)) {
            PyErr_Format(PyExc_TypeError, "calling %R should have returned an instance of BaseException, not %s",
                         typ, Py_TYPE(exc)->tp_name);
            Py_DECREF(exc);
            return nullptr;
        }
    } else if (PyExceptionInstance_Check(typ)) {
        if (val && val != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            return nullptr;
        }
        exc = Py_NewRef(typ);
    } else {
        PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(typ)->tp_name);
        return nullptr;
    }
    if (tb && PyException_SetTraceback(exc, tb) < 0) {
        Py_DECREF(exc);
        return nullptr;
    }
    return exc;
}

// Raises the exception at the body's own suspension point instead of in an inner awaitable.
// coro_throw has already refused the running state.
PySendResult throw_here(CoroObject* co, PyObject* typ, PyObject* val, PyObject* tb, PyObject** out) noexcept {
    PyObject* exc = make_thrown_exception(typ, val, tb);
    if (!exc) return PYGEN_ERROR;
    PyErr_SetRaisedException(exc);
    switch (co->state) {
        case CoroState::created:
            // The body never starts: the exception leaves at once and the
            // coroutine is finished.
            co->state = CoroState::finished;
            destroy_body(co);
            return PYGEN_ERROR;
        case CoroState::finished:
            PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
            return PYGEN_ERROR;
        default:
            return resume_with_error(co, out);
    }
}

PySendResult coro_throw(CoroObject* co, PyObject* typ, PyObject* val, PyObject* tb, PyObject** out) noexcept {
    *out = nullptr;
    if (co->state == CoroState::running) {
        PyErr_SetString(PyExc_ValueError, "coroutine already executing");
        return PYGEN_ERROR;
    }
    if (!co->inner) return throw_here(co, typ, val, tb, out);

    // GeneratorExit is not forwarded: the inner awaitable is closed, then GeneratorExit is raised
    // in the body. If closing failed, that error is raised in the body instead.
    if (PyErr_GivenExceptionMatches(typ, PyExc_GeneratorExit)) {
        if (close_and_drop_inner(co) < 0) return resume_with_error(co, out);
        return throw_here(co, typ, val, tb, out);
    }
    PyObject* meth = nullptr;
    // A failed lookup returns the error without resuming the body; inner stays in place.
    if (PyObject_GetOptionalAttr(co->inner, N.throw_, &meth) < 0) return PYGEN_ERROR;
    if (!meth) {
        Py_CLEAR(co->inner);
        return throw_here(co, typ, val, tb, out);
    }
    // The inner awaitable gets one exception argument, so that it raises no
    // deprecation warning of its own for the three-argument form.
    PyObject* arg = (val || tb) ? make_thrown_exception(typ, val, tb) : Py_NewRef(typ);
    PyObject* ret = nullptr;
    // If the exception could not be built, ret stays null and its TypeError is raised in the body
    // like an error of the inner awaitable.
    if (arg) {
        ExcLink link(co);
        co->state = CoroState::running;
        ret = PyObject_CallOneArg(meth, arg);
        co->state = CoroState::suspended;
        Py_DECREF(arg);
    }
    Py_DECREF(meth);
    // The inner awaitable handled the exception and yielded again, so it stays in co->inner.
    if (ret) {
        *out = ret;
        return PYGEN_NEXT;
    }
    Py_CLEAR(co->inner);
    // The inner awaitable returned: its StopIteration value resumes the body as the result of the
    // await; if the value cannot be read, that error is raised in the body.
    if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
        PyObject* stop = PyErr_GetRaisedException();
        PyObject* value = PyObject_GetAttrString(stop, "value");
        Py_DECREF(stop);
        if (!value) return resume_with_error(co, out);
        return resume_with_value(co, value, out);
    }
    return resume_with_error(co, out);
}

// A body that never started is finished without running; a suspended one gets GeneratorExit at its
// suspension point (or the error from closing its inner awaitable). Yielding again is a
// RuntimeError, returning gives back the return value, and GeneratorExit coming back out counts as
// a clean close and gives None.
PyObject* coro_close_impl(CoroObject* co) noexcept {
    switch (co->state) {
        case CoroState::created:
            co->state = CoroState::finished;
            destroy_body(co);
            Py_RETURN_NONE;
        case CoroState::finished:
            Py_RETURN_NONE;
        case CoroState::running:
            PyErr_SetString(PyExc_ValueError, "coroutine already executing");
            return nullptr;
        case CoroState::suspended:
            break;
    }
    int err = co->inner ? close_and_drop_inner(co) : 0;
    if (err == 0) PyErr_SetNone(PyExc_GeneratorExit);
    PyObject* out = nullptr;
    PySendResult r = resume_with_error(co, &out);
    if (r == PYGEN_NEXT) {
        Py_DECREF(out);
        PyErr_SetString(PyExc_RuntimeError, "coroutine ignored GeneratorExit");
        return nullptr;
    }
    if (r == PYGEN_RETURN) return out;
    if (PyErr_ExceptionMatches(PyExc_GeneratorExit)) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return nullptr;
}

// Raises StopIteration carrying `value` (consumed), built explicitly so that
// a tuple value is not unpacked into arguments.
void set_stop_iteration(PyObject* value) noexcept {
    // Example: returning (1, 2) through PyErr_SetObject would make StopIteration((1, 2)) unpack
    // its arguments and leave value 1; calling the class with one argument keeps value (1, 2). If
    // that call fails, its error is left set instead.
    if (value == Py_None) {
        Py_DECREF(value);
        PyErr_SetNone(PyExc_StopIteration);
        return;
    }
    PyObject* stop = PyObject_CallOneArg(PyExc_StopIteration, value);
    Py_DECREF(value);
    if (stop) PyErr_SetRaisedException(stop);
}

// Maps a send result to the method protocol: a yielded value is returned, a return value becomes
// StopIteration, and an error gives nullptr.
PyObject* finish_method_call(PySendResult r, PyObject* out) noexcept {
    if (r == PYGEN_NEXT) return out;
    if (r == PYGEN_RETURN) set_stop_iteration(out);
    return nullptr;
}

// ---- Python-visible slots and methods ----

PySendResult coro_am_send(PyObject* self, PyObject* arg, PyObject** result) {
    return coro_send(as_coro(self), arg, result);
}

// tp_iternext may return nullptr with no error set to signal exhaustion, which saves building a
// StopIteration for a None result.
PyObject* coro_iternext(PyObject* self) {
    PyObject* out = nullptr;
    PySendResult r = coro_send(as_coro(self), Py_None, &out);
    if (r == PYGEN_NEXT) return out;
    if (r == PYGEN_RETURN) {
        if (out == Py_None) {
            Py_DECREF(out);  // plain exhaustion: no StopIteration object needed
            return nullptr;
        }
        set_stop_iteration(out);
    }
    return nullptr;
}

// The coroutine is its own await iterator, as the send slot and tp_iternext drive it directly.
PyObject* coro_await(PyObject* self) { return Py_NewRef(self); }

PyObject* coro_method_send(PyObject* self, PyObject* arg) {
    PyObject* out = nullptr;
    PySendResult r = coro_send(as_coro(self), arg, &out);
    return finish_method_call(r, out);
}

PyObject* coro_method_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    // Accepts 1 to 3 arguments; 2 or 3 raise a DeprecationWarning first, and a warning turned into
    // an error aborts the call.
    if (nargs < 1 || nargs > 3) {
        if (nargs < 1)
            PyErr_Format(PyExc_TypeError, "throw expected at least 1 argument, got %zd", nargs);
        else
            PyErr_Format(PyExc_TypeError, "throw expected at most 3 arguments, got %zd", nargs);
        return nullptr;
    }
    if (nargs > 1 &&
        PyErr_WarnEx(PyExc_DeprecationWarning,
                     "the (type, exc, tb) signature of throw() is deprecated, use the single-arg signature instead.",
                     1) < 0) {
        return nullptr;
    }
    PyObject* out = nullptr;
    PySendResult r = coro_throw(as_coro(self), args[0], nargs > 1 ? args[1] : nullptr,
                                nargs > 2 ? args[2] : nullptr, &out);
    return finish_method_call(r, out);
}

PyObject* coro_method_close(PyObject* self, PyObject*) { return coro_close_impl(as_coro(self)); }

PyObject* coro_method_await(PyObject* self, PyObject*) { return Py_NewRef(self); }

// Runs once, before deallocation: a coroutine never started warns and drops its frame, and a
// suspended one is closed, with any error reported as unraisable. The error pending at the call
// site is saved and restored around both paths.
void coro_finalize(PyObject* self) {
    CoroObject* co = as_coro(self);
    if (co->state == CoroState::finished) return;
    PyObject* pending = PyErr_GetRaisedException();
    if (co->state == CoroState::created) {
        // Finished before the warning runs Python code, so anything that reaches the coroutine
        // from a warning handler finds it finished.
        co->state = CoroState::finished;
        if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "coroutine '%S' was never awaited", co->qualname) < 0)
            PyErr_WriteUnraisable(self);
        destroy_body(co);
    } else {
        PyObject* r = coro_close_impl(co);
        if (r)
            Py_DECREF(r);
        else
            PyErr_WriteUnraisable(self);
    }
    PyErr_SetRaisedException(pending);
}

// Visits every reference the object holds, including the arguments of nested calls in progress,
// which are reachable through the co->nested chain.
int coro_traverse(PyObject* self, visitproc visit, void* arg) {
    CoroObject* co = as_coro(self);
    Py_VISIT(co->fn);
    Py_VISIT(co->name);
    Py_VISIT(co->qualname);
    for (PyObject* a : co->args) Py_VISIT(a);
    for (NestedArgs* n = co->nested; n; n = n->outer) {
        for (PyObject* a : n->args) Py_VISIT(a);
    }
    Py_VISIT(co->inner);
    Py_VISIT(co->transfer);
    Py_VISIT(co->exc_state.exc_value);
    return 0;
}

int coro_clear(PyObject* self) {
    CoroObject* co = as_coro(self);
    // A running coroutine's frame is in use on the native stack, so it is left alone.
    if (co->state == CoroState::running) return 0;
    // Whatever still holds it afterwards finds a finished coroutine.
    co->state = CoroState::finished;
    // The body goes first: it was given a pointer to co->args, and its pending Await objects
    // release their nested arguments and unlink themselves from co->nested while it is destroyed.
    destroy_body(co);
    Py_CLEAR(co->inner);
    Py_CLEAR(co->transfer);
    for (PyObject*& a : co->args) Py_CLEAR(a);
    Py_CLEAR(co->exc_state.exc_value);
    return 0;
}

void coro_dealloc(PyObject* self) {
    CoroObject* co = as_coro(self);
    // Untracked before finalizing; the finalizer call needs the object tracked again, and a
    // nonzero result means the object was resurrected and must stay alive.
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
        // Keeps the object's memory, GC header included, for make_coroutine, which initializes it
        // again with PyObject_Init.
        free_coroutines[free_coroutine_count++] = co;
        return;
    }
    PyObject_GC_Del(self);
}

PyObject* coro_repr(PyObject* self) {
    return PyUnicode_FromFormat("<coroutine object %U at %p>", as_coro(self)->qualname, self);
}

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_coro(self)->name); }
PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(as_coro(self)->qualname); }

int set_name(PyObject* self, PyObject* v, void*) { return set_string_attribute(&as_coro(self)->name, v, "__name__"); }
int set_qualname(PyObject* self, PyObject* v, void*) {
    return set_string_attribute(&as_coro(self)->qualname, v, "__qualname__");
}
PyObject* get_await(PyObject* self, void*) {
    PyObject* inner = as_coro(self)->inner;
    return Py_NewRef(inner ? inner : Py_None);
}
PyObject* get_running(PyObject* self, void*) { return PyBool_FromLong(as_coro(self)->state == CoroState::running); }
PyObject* get_suspended(PyObject* self, void*) {
    return PyBool_FromLong(as_coro(self)->state == CoroState::suspended);
}
// No Python frame or creation origin exists for these coroutines, so cr_frame and cr_origin are
// always None.
PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }
// fn->code is returned as it is, so cr_code reports the code object of the coroutine function.
PyObject* get_code(PyObject* self, void*) { return Py_NewRef(as_coro(self)->fn->code); }
// Reported as the interpreter's coroutine class, so that isinstance() and
// inspect.iscoroutine() recognise these objects as coroutines.
PyObject* get_class(PyObject*, void*) { return Py_NewRef(reinterpret_cast<PyObject*>(&PyCoro_Type)); }

PyGetSetDef coro_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"cr_await", get_await, nullptr, "object being awaited on, or None", nullptr},
    {"cr_running", get_running, nullptr, nullptr, nullptr},
    {"cr_suspended", get_suspended, nullptr, nullptr, nullptr},
    {"cr_frame", get_none, nullptr, nullptr, nullptr},
    {"cr_origin", get_none, nullptr, nullptr, nullptr},
    {"cr_code", get_code, nullptr, nullptr, nullptr},
    {"__class__", get_class, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef coro_methods[] = {
    {"send", coro_method_send, METH_O,
     "send(arg) -> send 'arg' into coroutine,\nreturn next iterated value or raise StopIteration."},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coro_method_throw)), METH_FASTCALL,
     "throw(value)\nthrow(type[,value[,traceback]])\n\nRaise exception in coroutine, return next iterated value or raise\nStopIteration."},
    {"close", coro_method_close, METH_NOARGS, "close() -> raise GeneratorExit inside coroutine."},
    {"__await__", coro_method_await, METH_NOARGS, "Return an iterator to be used in await expression."},
    {nullptr, nullptr, 0, nullptr},
};

PyAsyncMethods coro_as_async = {coro_await, nullptr, nullptr, coro_am_send};

}  // namespace

// Built from blank_type with GC support, weak references, a finalizer and the async slots; type()
// still returns this type, and only the __class__ attribute reports the interpreter's coroutine
// class.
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
    t.tp_iternext = coro_iternext;
    t.tp_methods = coro_methods;
    t.tp_getset = coro_getset;
    t.tp_finalize = coro_finalize;
    return t;
}();

PyObject* make_coroutine(FunctionObject* fn, PyObject* const* args) noexcept {
    CoroObject* co;
    // A reused object gets its type and reference count reset by PyObject_Init; its memory was
    // already sized for CoroObject.
    if (free_coroutine_count) {
        co = free_coroutines[--free_coroutine_count];
        PyObject_Init(reinterpret_cast<PyObject*>(co), &CoroType);
    } else {
        co = PyObject_GC_New(CoroObject, &CoroType);
        if (!co) return nullptr;
    }
    co->body = Task::Handle{};
    co->current = std::coroutine_handle<>{};
    co->nested = nullptr;
    co->fn = reinterpret_cast<FunctionObject*>(Py_NewRef(fn));
    co->name = Py_NewRef(fn->name);
    co->qualname = Py_NewRef(fn->qualname);
    // The function's nparams arguments are copied with new references; the remaining slots up to
    // kMaxParams are null.
    for (int i = 0; i < kMaxParams; ++i) co->args[i] = i < fn->spec->nparams ? Py_NewRef(args[i]) : nullptr;
    co->inner = nullptr;
    co->transfer = nullptr;
    co->exc_state.exc_value = nullptr;
    co->exc_state.previous_item = nullptr;
    co->weakreflist = nullptr;
    // Until the frame exists the object is finished, so the Py_DECREF on failure skips the
    // finalizer and its never-awaited warning.
    co->state = CoroState::finished;  // until the frame exists: no warning if it never does
    co->resume_with_error = false;
    // Every field is set before the body factory runs, because the Activation gives it this object
    // and a pointer into co->args. The first resume through run_body starts the body.
    Task task = fn->spec->coro(Activation{co, fn, co->args});
    if (!task.handle) {
        Py_DECREF(co);
        return PyErr_NoMemory();
    }
    co->body = task.handle;
    co->body.promise().owner = co;
    co->current = task.handle;
    co->state = CoroState::created;
    // Tracked by the collector only once all fields hold valid values.
    PyObject_GC_Track(co);
    return reinterpret_cast<PyObject*>(co);
}

namespace {

// The iterator that `await obj` drives, as the interpreter obtains it.
Ref awaitable_iter(PyObject* obj) {
    // Own coroutines are iterated directly, but one that is suspended on an awaitable of its own
    // (inner set) is refused. Interpreter coroutines are used as they are; anything else must
    // provide __await__ returning an iterator that is not a coroutine. Each failure is thrown as
    // PyError.
    if (Py_IS_TYPE(obj, &CoroType)) {
        if (as_coro(obj)->inner) {
            PyErr_SetString(PyExc_RuntimeError, "coroutine is being awaited already");
            throw_error();
        }
        return Ref::borrow(obj);
    }
    if (PyCoro_CheckExact(obj)) return Ref::borrow(obj);
    PyAsyncMethods* am = Py_TYPE(obj)->tp_as_async;
    if (!am || !am->am_await) {
        PyErr_Format(PyExc_TypeError, "'%.100s' object can't be awaited", Py_TYPE(obj)->tp_name);
        throw_error();
    }
    Ref it = check(am->am_await(obj));
    if (PyCoro_CheckExact(it.get())) {
        PyErr_SetString(PyExc_TypeError, "__await__() returned a coroutine");
        throw_error();
    }
    if (!PyIter_Check(it.get())) {
        PyErr_Format(PyExc_TypeError, "__await__() returned non-iterator of type '%.100s'", Py_TYPE(it.get())->tp_name);
        throw_error();
    }
    return it;
}

}  // namespace

// The nested form: `function` is a FunctionObject with a C++ body, and the Await owns the
// references in `args` until unlink releases them.
Await::Await(CoroObject* co, Ref function, const NestedArgs& args) noexcept
    : co_(co), awaitable_(std::move(function)), nested_(true), nested_args_(args) {}

Await::~Await() {
    // The child is destroyed before unlinking: its own pending Awaits unlink their arguments
    // first, so co->nested is unwound in reverse order of linking.
    if (child_) child_.destroy();
    unlink();
}

// Restores co->nested to what it was when this Await linked itself. A second call does nothing:
// linked_ is false and the arguments are already null.
void Await::unlink() noexcept {
    if (linked_) {
        co_->nested = nested_args_.outer;
        linked_ = false;
    }
    if (nested_) {
        for (PyObject*& a : nested_args_.args) Py_CLEAR(a);
    }
}

// Nested: the arguments are pushed onto co->nested so the collector sees them, and the child frame
// gets a pointer to them, so this Await must stay in place (it lives in the awaiting frame) while
// the child runs. Otherwise the awaitable is sent None at once: a yield parks the iterator in
// co->inner with the value in transfer; a return or an error completes without suspending.
bool Await::await_ready() {
    if (nested_) {
        nested_args_.outer = co_->nested;
        co_->nested = &nested_args_;
        linked_ = true;
        const FunctionObject* fn = reinterpret_cast<const FunctionObject*>(awaitable_.get());
        Task task = fn->spec->coro(Activation{co_, fn, nested_args_.args.data()});
        if (!task.handle) {
            PyErr_NoMemory();
            throw_error();
        }
        child_ = task.handle;
        child_.promise().owner = co_;
        return false;
    }
    Ref it = awaitable_iter(awaitable_.get());
    PyObject* res = nullptr;
    switch (PyIter_Send(it.get(), Py_None, &res)) {
        case PYGEN_NEXT:
            co_->inner = it.release();
            co_->transfer = res;
            return false;
        case PYGEN_RETURN:
            value_ = Ref::steal(res);
            return true;
        default:
            // The error stays set and is thrown by await_resume.
            failed_ = true;
            return true;
    }
}

// Nested: the child resumes next and returns to `awaiting` when it finishes. Otherwise `awaiting`
// resumes on the next send, and run_body's loop stops because inner is set.
void Await::await_suspend(std::coroutine_handle<> awaiting) noexcept {
    if (nested_) {
        child_.promise().continuation = awaiting;
        co_->current = child_;
    } else {
        co_->current = awaiting;
    }
}

// Hands control back to the continuation; for the outermost body it is empty, and run_body's loop
// ends.
void Task::FinalAwaiter::await_suspend(Handle h) noexcept { h.promise().owner->current = h.promise().continuation; }

// Nested: the child's result is taken, the child frame destroyed and the arguments released before
// anything is thrown. Otherwise the checks run in order: the first send failed, the first send
// returned, an error was thrown in at the suspension point, or else the value from
// resume_with_value, whose reference is stolen.
Ref Await::await_resume() {
    if (nested_) {
        PyObject* result = std::exchange(child_.promise().result, nullptr);
        std::exchange(child_, Task::Handle{}).destroy();
        unlink();
        if (!result) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "coroutine finished without result or error");
            // As at the boundary of a coroutine object of its own.
            if (PyErr_ExceptionMatches(PyExc_StopIteration)) set_runtime_error_from_stop_iteration();
            throw_error();
        }
        return Ref::steal(result);
    }
    if (failed_) throw_error();
    if (value_) return std::move(value_);
    if (co_->resume_with_error) {
        co_->resume_with_error = false;
        throw_error();
    }
    return Ref::steal(std::exchange(co_->transfer, nullptr));
}

// `args` holds `total` values, the last len(kwnames) of them keyword values; for example total 3
// with kwnames ("x",) gives 2 positional arguments, 3 with self. A bound method of `self` whose
// function has a C++ body runs as a nested body with no coroutine object; anything else is called
// and its result awaited as a Python awaitable.
Await await_method_array(const Activation& a, PyObject* self, PyObject* name, PyObject* const* args,
                         Py_ssize_t total, PyObject* kwnames) {
    Ref bound = check(PyObject_GetAttr(self, name));
    PyObject* stack[kMaxParams + 1];
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    // stack holds kMaxParams values after the slot at index 0, which is checked before copying.
    if (total > kMaxParams) {
        PyErr_SetString(PyExc_SystemError, "too many arguments for an awaited method");
        throw_error();
    }
    for (Py_ssize_t i = 0; i < total; ++i) stack[i + 1] = args[i];

    PyObject* function = PyMethod_Check(bound.get()) ? PyMethod_GET_FUNCTION(bound.get()) : nullptr;
    if (function && PyMethod_GET_SELF(bound.get()) == self && Py_IS_TYPE(function, &FunctionType) &&
        reinterpret_cast<FunctionObject*>(function)->spec->coro) {
        FunctionObject* fn = reinterpret_cast<FunctionObject*>(function);
        // Slot 0, free for the offset convention otherwise, carries self so the binding sees it as
        // the first positional argument.
        stack[0] = self;
        PyObject* bound_args[kMaxParams];
        bind_arguments(*fn->spec, fn->qualname, fn->varnames, stack, total - nkw + 1, kwnames, bound_args);
        NestedArgs owned;
        // The Await keeps its own reference to each bound argument, which unlink releases.
        for (int k = 0; k < fn->spec->nparams; ++k) owned.args[k] = Py_NewRef(bound_args[k]);
        return Await(a.co, Ref::borrow(function), owned);
    }
    Ref awaitable = check(PyObject_Vectorcall(bound.get(), stack + 1, (total - nkw) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                              kwnames));
    return Await(a.co, std::move(awaitable));
}

// Makes `exc` the coroutine's handled exception for the life of this scope; while ExcLink links
// the coroutine, it is what the thread reports as handled and what new exceptions chain to. Scopes
// must end in reverse order of creation.
HandledException::HandledException(const Activation& a, PyObject* exc) noexcept
    : item_(&a.co->exc_state), saved_(item_->exc_value) {
    item_->exc_value = Py_NewRef(exc);
}

HandledException::~HandledException() {
    PyObject* current = item_->exc_value;
    // The saved reference was never given up, so it moves back into the item and only the
    // replacing one is released.
    item_->exc_value = saved_;
    Py_XDECREF(current);
}

}  // namespace rt
