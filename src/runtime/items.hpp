// `for item in iterable`, without an iterator object for an exact list.
#pragma once
#include "runtime/error.hpp"

namespace rt {

// Walks an iterable as a for loop does. An exact list is read by index,
// which is all its iterator does: the next item is the one at the index
// while the index is below the list's current length, so items appended or
// removed during the walk are seen exactly as the iterator would see them.
// Anything else goes through its iterator. Keep an Items that lives across
// a co_await in a FrameLocal: it holds a reference.
class Items {
public:
    explicit Items(Borrowed iterable)
        : source_(PyList_CheckExact(iterable) ? Ref::borrow(iterable) : check(PyObject_GetIter(iterable))),
          index_(PyList_CheckExact(iterable) ? 0 : -1) {}
    Items() = default;

    // The next item, or a null Ref at the end; throws what the iterator raises.
    Ref next() {
        if (index_ >= 0) {
            if (index_ < PyList_GET_SIZE(source_.get())) return Ref::borrow(PyList_GET_ITEM(source_.get(), index_++));
            return {};
        }
        Ref item = Ref::steal(PyIter_Next(source_.get()));
        if (!item && PyErr_Occurred()) throw_error();
        return item;
    }

    // The item `ahead` places after the last one next() gave (0: the next
    // one), borrowed; null past the end or when the walk is not by index.
    PyObject* peek(Py_ssize_t ahead) const noexcept {
        if (index_ < 0 || index_ + ahead >= PyList_GET_SIZE(source_.get())) return nullptr;
        return PyList_GET_ITEM(source_.get(), index_ + ahead);
    }

    template <class F>
    void for_each_ref(F&& f) const {
        f(source_);
    }

private:
    Ref source_;
    Py_ssize_t index_ = -1;
};

}  // namespace rt
