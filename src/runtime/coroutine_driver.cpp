#include "runtime/coroutine_driver.hpp"

#include "runtime/body_depth.hpp"
#include "runtime/coroutine_frame.hpp"
#include "runtime/exception_state.hpp"
#include "runtime/names.hpp"
#include "runtime/recursion_guard.hpp"

#include <utility>

namespace rt {

namespace {

// Marks the coroutine running while Python code runs on its behalf. At the
// end it is suspended again if its body waits on an awaitable, finished if
// the body is gone, and otherwise back in the state it had.
// (`active` false: the scope leaves the state alone.)
class Running {
public:
    explicit Running(CoroObject* co, bool active = true) noexcept : co_(active ? co : nullptr) {
        if (!co_) return;
        before_ = co->state;
        co->state = CoroState::running;
    }
    ~Running() {
        if (!co_ || co_->state != CoroState::running) return;  // finished meanwhile
        co_->state = !co_->body ? CoroState::finished : co_->inner ? CoroState::suspended : before_;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    CoroObject* co_;
    CoroState before_ = CoroState::finished;
};

// How the await the body waits in comes to an end.
enum class Resume {
    send,   // the value is forwarded to the awaitable, which may go on
    value,  // the await returns the value
    error,  // the await raises the pending error (thrown in, or raised by the awaitable's throw or close)
};

// The one check of the coroutine's state before it is resumed, with the
// interpreter's messages; false with the error set when it cannot be.
// Closing a finished coroutine is no error: false with nothing new set.
bool may_resume(const CoroObject* co, Resume how, PyObject* arg, bool closing) noexcept {
    switch (co->state) {
        case CoroState::created:
            if (how == Resume::send && arg != Py_None) {
                PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started coroutine");
                return false;
            }
            return true;
        case CoroState::suspended:
            return true;
        case CoroState::running:
            PyErr_SetString(PyExc_ValueError, "coroutine already executing");
            return false;
        case CoroState::finishing:
        case CoroState::finished:
            if (!closing) PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
            return false;
    }
    return false;
}

// The value a pending StopIteration carries.
PyObject* take_stop_iteration_value() noexcept {
    PyObject* stop = PyErr_GetRaisedException();
    PyObject* value = stop_iteration_value(stop);
    Py_DECREF(stop);
    return value;
}

int close_awaited(PyObject* inner) noexcept;

// Runs the body from where it stopped until it waits on an awaitable that
// does not finish at once, or ends. The await it stopped in returns `value`
// (owned), or raises the pending error with `raise_pending`.
PySendResult run_body(CoroObject* co, PyObject* value, bool raise_pending, PyObject** out) noexcept {
    co->transfer = value;
    co->resume_with_error = raise_pending;
    // Each resume runs one body until it awaits a Python awaitable (inner is
    // set), starts a nested body or ends (current names who is next).
    do {
        co->current.resume();
    } while (!co->inner && co->current);
    if (co->inner) {
        *out = std::exchange(co->transfer, nullptr);
        return PYGEN_NEXT;
    }
    PyObject* result = std::exchange(co->body.promise().result, nullptr);
    destroy_body(co);
    if (result) {
        *out = result;
        return PYGEN_RETURN;
    }
    set_body_error();
    return PYGEN_ERROR;
}

// The one way into a body (the interpreter's gen_send_ex2): ends or forwards
// to the await the body waits in, as `how` says, then runs the body until it
// suspends again or ends. `arg` is the value sent (send) or the value the
// await returns (value, consumed). `target`, for an error, is the body whose
// await the error was meant for, when that was decided while Python code
// could still move the coroutine on.
PySendResult resume(CoroObject* co, Resume how, PyObject* arg, PyObject** out, bool closing = false,
                    std::coroutine_handle<> target = {}) noexcept {
    *out = nullptr;
    Ref returned = Ref::steal(how == Resume::value ? arg : nullptr);
    if (!may_resume(co, how, arg, closing)) return PYGEN_ERROR;
    if (co->state == CoroState::created && how != Resume::send) {
        // Thrown into before it started: the body never runs.
        destroy_body(co);
        return PYGEN_ERROR;
    }
    PyThreadState* tstate = PyThreadState_Get();
    RecursionGuard depth(tstate);
    ChargedBodies frames(co, depth ? tstate : nullptr);
    if (!depth || !frames) {
        // As a frame the interpreter cannot enter any more: it ends with the error.
        destroy_body(co);
        Py_CLEAR(co->inner);
        return PYGEN_ERROR;
    }
    Running running(co);
    ExcLink link(co, tstate);
    PyObject* value = nullptr;
    bool raise_pending = false;
    switch (how) {
        case Resume::send:
            if (co->inner) {
                switch (PyIter_Send(co->inner, arg, &value)) {
                    case PYGEN_NEXT:
                        *out = value;
                        return PYGEN_NEXT;
                    case PYGEN_RETURN:
                        break;
                    case PYGEN_ERROR:
                        raise_pending = true;
                        break;
                }
            }
            break;
        case Resume::value:
            value = returned.release();
            break;
        case Resume::error:
            chain_with_handled(co);
            if (target && co->current != target) {
                // Thrown in at the outermost level, but the Python code run
                // meanwhile (the throw look-up, the exception's __init__)
                // moved the body on into a nested call. In Python that call
                // is another coroutine, which is dropped, and so closed,
                // while the exception is raised at the await awaiting it:
                // the nested bodies are closed here, and the await of the
                // target raises the exception once they have unwound.
                Py_XSETREF(co->replacement, PyErr_GetRaisedException());
                co->replacement_target = target;
                if (close_awaited(co->inner) == 0) PyErr_SetNone(PyExc_GeneratorExit);
                raise_pending = true;
            } else if (co->inner && PyErr_ExceptionMatches(PyExc_StopIteration)) {
                // A StopIteration raised at an await ends the await with its value.
                value = take_stop_iteration_value();
            } else {
                raise_pending = true;
            }
            break;
    }
    // Done with the awaitable; still running, since its finalizer may run.
    Py_CLEAR(co->inner);
    return run_body(co, value, raise_pending, out);
}

// The exception instance that throw(typ, val, tb) raises, built as the
// interpreter builds it; nullptr with TypeError set when it cannot be raised.
PyObject* make_thrown_exception(PyObject* typ, PyObject* val, PyObject* tb) noexcept {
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

// Whether the body waiting is a nested one. In Python it would be another
// coroutine, awaited by the one thrown into, which is running meanwhile; at
// the outermost level the coroutine thrown into is itself the one that waits.
bool waits_in_nested_body(const CoroObject* co) noexcept { return co->current.address() != co->body.address(); }

// Raises the exception at the await the body waits in (or, before it
// started, ends it). Building the exception may run Python code (the
// class's __init__): the coroutine counts as running meanwhile when the
// exception is raised in a nested body (`in_nested`); otherwise it keeps its
// state, as in the interpreter, and resume() checks it afterwards.
PySendResult throw_here(CoroObject* co, PyObject* typ, PyObject* val, PyObject* tb, PyObject** out,
                        std::coroutine_handle<> target, bool in_nested = false) noexcept {
    *out = nullptr;
    PyObject* exc;
    {
        Running running(co, in_nested);
        exc = make_thrown_exception(typ, val, tb);
    }
    if (!exc) return PYGEN_ERROR;
    PyErr_SetRaisedException(exc);
    return resume(co, Resume::error, nullptr, out, false, target);
}

// Closes an awaitable that is no longer awaited, as the interpreter does;
// -1 with the error set when its close failed.
int close_awaited(PyObject* inner) noexcept {
    if (Py_IS_TYPE(inner, &CoroType)) {
        RecursionGuard depth(PyThreadState_Get());
        if (!depth) return -1;
        PyObject* r = coroutine_close(as_coro(inner));
        if (!r) return -1;
        Py_DECREF(r);
        return 0;
    }
    PyObject* close = nullptr;
    if (PyObject_GetOptionalAttr(inner, runtime_names.close, &close) < 0) PyErr_WriteUnraisable(inner);
    if (!close) return 0;
    PyObject* r = PyObject_CallNoArgs(close);
    Py_DECREF(close);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

}  // namespace

void destroy_body(CoroObject* co) noexcept {
    co->state = CoroState::finished;
    drop_coroutine_frame(co);
    if (!co->body) return;
    Task::Handle h = std::exchange(co->body, Task::Handle{});
    co->current = std::coroutine_handle<>{};
    if (h.done() && !h.promise().result) {
        // Its locals are gone already: only the memory is left to free.
        h.destroy();
        return;
    }
    // The locals release what they hold (Python code may run); an error
    // being raised waits meanwhile.
    PyObject* pending = PyErr_GetRaisedException();
    Py_CLEAR(h.promise().result);
    h.destroy();
    Py_CLEAR(co->transfer);
    Py_CLEAR(co->replacement);
    PyErr_SetRaisedException(pending);
}

PyObject* stop_iteration_value(PyObject* stop) noexcept {
    PyObject* value = internals::stop_iteration_field(stop);
    return Py_NewRef(value ? value : Py_None);
}

void set_body_error() noexcept {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "coroutine finished without result or error");
    if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return;
    PyObject* cause = PyErr_GetRaisedException();
    PyErr_SetString(PyExc_RuntimeError, "coroutine raised StopIteration");
    PyObject* err = PyErr_GetRaisedException();
    PyException_SetCause(err, Py_NewRef(cause));
    PyException_SetContext(err, cause);
    PyErr_SetRaisedException(err);
}

PySendResult coroutine_send(CoroObject* co, PyObject* arg, PyObject** out) noexcept {
    return resume(co, Resume::send, arg, out);
}

PySendResult coroutine_throw(CoroObject* co, PyObject* typ, PyObject* val, PyObject* tb, PyObject** out) noexcept {
    *out = nullptr;
    // The body the exception is for: the one waiting now.
    std::coroutine_handle<> waiting = co->current;
    // Only a coroutine suspended in an await passes the exception on.
    if (co->state != CoroState::suspended) return throw_here(co, typ, val, tb, out, waiting);

    Ref inner = Ref::borrow(co->inner);  // alive across the Python code below, whatever it does
    PyObject* ret = nullptr;
    if (PyErr_GivenExceptionMatches(typ, PyExc_GeneratorExit)) {
        // The awaitable is closed rather than thrown into.
        int err;
        {
            Running running(co);
            err = close_awaited(inner.get());
        }
        inner.reset();
        // Raised at the await of the body that awaited what was closed.
        if (err < 0) return resume(co, Resume::error, nullptr, out);
        return throw_here(co, typ, val, tb, out, waiting);
    }
    if (Py_IS_TYPE(inner.get(), &CoroType)) {
        PySendResult r = PYGEN_ERROR;
        {
            Running running(co);
            RecursionGuard depth(PyThreadState_Get());
            if (depth) r = coroutine_throw(as_coro(inner.get()), typ, val, tb, &ret);
        }
        inner.reset();
        if (r == PYGEN_NEXT) {
            *out = ret;
            return PYGEN_NEXT;
        }
        if (r == PYGEN_RETURN) return resume(co, Resume::value, ret, out);
        return resume(co, Resume::error, nullptr, out);
    }
    if (PyGen_CheckExact(inner.get()) || PyCoro_CheckExact(inner.get())) {
        // Their throw method is the interpreter's own. Given (type, value,
        // traceback), the exception is built here, while running, so that
        // they issue no second deprecation warning.
        Running running(co);
        Ref arg = (val || tb) ? Ref::steal(make_thrown_exception(typ, val, tb)) : Ref::borrow(typ);
        if (arg) ret = PyObject_CallMethodOneArg(inner.get(), runtime_names.throw_, arg.get());
    } else {
        // Looked up, at the outermost level, while the coroutine stays
        // suspended, as the interpreter does; called with the arguments as
        // given.
        PyObject* meth = nullptr;
        int found;
        {
            Running running(co, waits_in_nested_body(co));
            found = PyObject_GetOptionalAttr(inner.get(), runtime_names.throw_, &meth);
        }
        if (found < 0) return PYGEN_ERROR;
        if (!meth) {
            inner.reset();
            return throw_here(co, typ, val, tb, out, waiting, waits_in_nested_body(co));
        }
        Running running(co);
        ret = PyObject_CallFunctionObjArgs(meth, typ, val, tb, nullptr);
        Py_DECREF(meth);
    }
    inner.reset();
    if (ret) {
        *out = ret;
        return PYGEN_NEXT;
    }
    return resume(co, Resume::error, nullptr, out, false, waiting);
}

PyObject* coroutine_close(CoroObject* co) noexcept {
    switch (co->state) {
        case CoroState::created:
            destroy_body(co);
            Py_RETURN_NONE;
        case CoroState::finishing:
        case CoroState::finished:
            Py_RETURN_NONE;
        case CoroState::suspended:
        case CoroState::running:
            break;
    }
    int err = 0;
    if (co->state == CoroState::suspended) {
        Ref inner = Ref::borrow(co->inner);
        Running running(co);
        err = close_awaited(inner.get());
    }
    if (err == 0) PyErr_SetNone(PyExc_GeneratorExit);
    PyObject* out = nullptr;
    PySendResult r = resume(co, Resume::error, nullptr, &out, /*closing=*/true);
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

}  // namespace rt
