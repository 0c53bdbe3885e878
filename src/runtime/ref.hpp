// References to Python objects, by who owns them.
//
// Every PyObject* the project keeps is one of four kinds, and the kind is in
// its type rather than in a comment:
//
// - Owned (Ref): a reference this code holds and must give back. A function
//   that returns a new reference returns a Ref, and the Ref releases it when
//   it goes out of scope, so neither an early return nor a C++ exception can
//   leak it or release it twice.
// - Borrowed (Borrowed, below): a reference someone else owns; what
//   parameters take. It is valid only while its owner holds it. Any Python
//   code (a __del__, a property, a logger, an __eq__) may make the owner let
//   go, so a borrowed reference is used at once and never kept across a call
//   into Python code: code that needs the object afterwards takes a Ref of
//   its own first.
// - Frame-local (FrameLocal, frame_local.hpp): owned by a coroutine body and
//   kept across a suspension, visible to the garbage collector through the
//   coroutine object that runs the body.
// - Process-lifetime (lifetime.hpp): created once per load and never given
//   back (interned names, remembered standard classes).
//
// Only src/runtime/ spells Py_INCREF, Py_DECREF or Py_CLEAR; everything else
// counts through these types.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace rt {

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref& other) noexcept : p_(Py_XNewRef(other.p_)) {}
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~Ref() { Py_XDECREF(p_); }

    // The old object is released after the new one is in place, so Python
    // code run by its release never sees a dangling pointer here.
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }

    // Takes over a new reference (the result of most C API calls).
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    // Adds a reference to a borrowed pointer.
    static Ref borrow(PyObject* p) noexcept { return Ref(Py_XNewRef(p)); }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept { Py_CLEAR(p_); }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// A reference owned elsewhere: a parameter's view of an object the caller
// holds. Converts from a raw pointer and from a Ref (a temporary Ref lives
// until the end of the call's full expression, which is long enough), and
// to a raw pointer for the C API. Never stored beyond the call.
class Borrowed {
public:
    constexpr Borrowed(PyObject* p) noexcept : p_(p) {}
    Borrowed(const Ref& owner) noexcept : p_(owner.get()) {}

    PyObject* get() const noexcept { return p_; }
    operator PyObject*() const noexcept { return p_; }
    // A reference of one's own, for keeping the object past Python code.
    Ref ref() const noexcept { return Ref::borrow(p_); }

private:
    PyObject* p_;
};

// A zeroed static type object with its object header set up.
inline PyTypeObject blank_type() {
    PyTypeObject t{};
    PyVarObject head = {PyObject_HEAD_INIT(nullptr) 0};
    t.ob_base = head;
    return t;
}

}  // namespace rt
