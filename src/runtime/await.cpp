#include "runtime/await.hpp"

#include "runtime/attribute_site.hpp"
#include "runtime/body_depth.hpp"
#include "runtime/coroutine_driver.hpp"

#include <utility>

namespace rt {

namespace {

// A coroutine suspended in an await of its own: awaiting it a second time
// is refused, as the interpreter refuses it.
bool awaits_something(PyObject* coroutine) {
    if (Py_IS_TYPE(coroutine, &CoroType)) return as_coro(coroutine)->state == CoroState::suspended;
    // The interpreter's own getter, called directly: no attribute look-up
    // on every await.
    getter get = internals::native_cr_await_getter();
    Ref awaited = check(get ? get(coroutine, nullptr) : PyObject_GetAttrString(coroutine, "cr_await"));
    return awaited.get() != Py_None;
}

bool is_generator_based_coroutine(PyObject* obj) {
    if (!PyGen_CheckExact(obj)) return false;
    Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyGen_GetCode(reinterpret_cast<PyGenObject*>(obj))));
    return code && (reinterpret_cast<PyCodeObject*>(code.get())->co_flags & CO_ITERABLE_COROUTINE);
}

// The iterator that `await obj` drives, obtained as the interpreter obtains
// it, with its messages.
Ref awaitable_iter(PyObject* obj) {
    if (Py_IS_TYPE(obj, &CoroType) || PyCoro_CheckExact(obj)) {
        if (awaits_something(obj)) {
            PyErr_SetString(PyExc_RuntimeError, "coroutine is being awaited already");
            throw_error();
        }
        return Ref::borrow(obj);
    }
    if (is_generator_based_coroutine(obj)) return Ref::borrow(obj);
    PyAsyncMethods* am = Py_TYPE(obj)->tp_as_async;
    if (!am || !am->am_await) {
        PyErr_Format(PyExc_TypeError, "object %.100s can't be used in 'await' expression", Py_TYPE(obj)->tp_name);
        throw_error();
    }
    Ref it = check(am->am_await(obj));
    if (PyCoro_CheckExact(it.get()) || is_generator_based_coroutine(it.get())) {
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

// ---- NestedFrame ----

void NestedFrame::hold(CoroObject* co, Ref fn, PyObject* const* args, int n) noexcept {
    fn_ = fn.release();
    for (int i = 0; i < n; ++i) args_[i] = Py_NewRef(args[i]);
    count_ = n;
    link(co);
}

int NestedFrame::traverse(visitproc visit, void* arg) const {
    Py_VISIT(fn_);
    for (int i = 0; i < count_; ++i) Py_VISIT(args_[i]);
    return 0;
}

// ---- Await ----

Await::Await(CoroObject* co, Ref fn, PyObject* const* args, int n) noexcept : co_(co) {
    nested_.hold(co, std::move(fn), args, n);
}

Await::~Await() {
    Py_XDECREF(std::exchange(second_, nullptr));
    if (!child_) return;
    child_.destroy();
    leave_nested_body(co_);
}

bool Await::await_ready() {
    if (const FunctionObject* fn = nested_.function()) {
        enter_nested_body(co_);
        Task task = fn->spec->coro(Activation{co_, fn, nested_.args(), wants_pair_ ? &second_ : nullptr});
        if (!task.handle) {
            leave_nested_body(co_);
            PyErr_NoMemory();
            throw_error();
        }
        child_ = task.handle;
        child_.promise().owner = co_;
        return false;
    }
    Ref it = awaitable_iter(awaitable_.get());
    awaitable_.reset();  // from here on held through its iterator only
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
            failed_ = true;
            return true;
    }
}

void Await::await_suspend(std::coroutine_handle<> awaiting) noexcept {
    awaiting_ = awaiting;
    if (child_) {
        child_.promise().continuation = awaiting;
        co_->current = child_;
    } else {
        co_->current = awaiting;
    }
}

Ref Await::await_resume() {
    if (child_) {
        PyObject* result = std::exchange(child_.promise().result, nullptr);
        std::exchange(child_, Task::Handle{}).destroy();
        leave_nested_body(co_);
        if (co_->replacement && co_->replacement_target == awaiting_) return take_replacement(result);
        nested_.release();  // the nested call is over: its arguments go now
        if (!result) {
            set_body_error();  // as at the boundary of a coroutine object of its own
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

// The nested call was closed for an exception thrown in at this await (see
// resume() in coroutine_driver.cpp). What it ended with is dropped as a
// finalizer drops it, and the await raises the exception; a StopIteration
// ends the await with its value instead, as at any await.
Ref Await::take_replacement(PyObject* result) {
    Py_XDECREF(std::exchange(second_, nullptr));  // part of the result dropped
    if (result) {
        Py_DECREF(result);
    } else if (PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_GeneratorExit))
            PyErr_Clear();
        else
            PyErr_WriteUnraisable(reinterpret_cast<PyObject*>(const_cast<FunctionObject*>(nested_.function())));
    }
    nested_.release();
    Ref exc = Ref::steal(std::exchange(co_->replacement, nullptr));
    co_->replacement_target = std::coroutine_handle<>{};
    if (PyErr_GivenExceptionMatches(exc.get(), PyExc_StopIteration)) return Ref::steal(stop_iteration_value(exc.get()));
    PyErr_SetRaisedException(exc.release());
    throw_error();
}

namespace {

// await_method_array for either kind of await (a template, so that the
// await is built in place: it cannot be moved).
template <class AwaitKind>
AwaitKind start_await(const Activation& a, Borrowed self, Borrowed name, PyObject* const* args, Py_ssize_t total,
                      PyObject* kwnames) {
    PyObject* found = nullptr;
    const int unbound = find_method(self, name, &found);
    if (unbound < 0) throw_error();
    Ref method = Ref::steal(found);
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (total > kMaxParams) {
        PyErr_SetString(PyExc_SystemError, "too many arguments for an awaited method");
        throw_error();
    }

    // The function to run as a nested body, with self in front: found unbound
    // on the type, or an own method bound to self (an instance attribute
    // holding it, say).
    PyObject* function = nullptr;
    if (unbound) {
        function = method.get();
    } else if (PyMethod_Check(method.get()) && PyMethod_GET_SELF(method.get()) == self.get()) {
        function = PyMethod_GET_FUNCTION(method.get());
    }
    if (function && Py_IS_TYPE(function, &FunctionType) && reinterpret_cast<FunctionObject*>(function)->spec->coro) {
        const FunctionObject* fn = reinterpret_cast<FunctionObject*>(function);
        PyObject* bound_args[kMaxParams];
        bind_method_arguments(*fn->spec, fn->qualname, fn->varnames, self, args, total - nkw, kwnames, bound_args);
        // Found unbound, the method is the function: its reference moves
        // into the nested frame instead of being taken again.
        Ref held = unbound ? std::move(method) : Ref::borrow(function);
        return AwaitKind(a.co, std::move(held), bound_args, fn->spec->params.size());
    }
    PyObject* stack[kMaxParams + 1];
    for (Py_ssize_t i = 0; i < total; ++i) stack[i + 1] = args[i];
    Ref awaitable;
    if (unbound) {
        stack[0] = self;
        awaitable = check(PyObject_Vectorcall(method.get(), stack, total - nkw + 1, kwnames));
    } else {
        awaitable = check(PyObject_Vectorcall(method.get(), stack + 1, (total - nkw) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                              kwnames));
    }
    return AwaitKind(a.co, std::move(awaitable));
}

}  // namespace

Await await_method_array(const Activation& a, Borrowed self, Borrowed name, PyObject* const* args,
                         Py_ssize_t total, PyObject* kwnames) {
    return start_await<Await>(a, self, name, args, total, kwnames);
}

PairAwait await_method_pair_array(const Activation& a, Borrowed self, Borrowed name, PyObject* const* args,
                                  Py_ssize_t total) {
    return start_await<PairAwait>(a, self, name, args, total, nullptr);
}

}  // namespace rt
