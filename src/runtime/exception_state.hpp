// Handled exceptions of coroutines, the way the interpreter keeps them.
//
// Each coroutine object has its own handled-exception item (the exception
// its body is handling, if any). While the coroutine runs, that item is
// linked at the top of the thread's chain of such items, so sys.exc_info()
// and the __context__ of a new exception see what the body handles, and,
// when it handles nothing, what its caller handles; when it suspends or
// finishes the item is unlinked again. The item's structure and the
// thread's chain are the interpreter's (interpreter_internals.hpp).
#pragma once
#include "runtime/frame_local.hpp"

namespace rt {

// Links the coroutine's item into the thread's chain for its lifetime.
class ExcLink {
public:
    ExcLink(CoroObject* co, PyThreadState* tstate) noexcept;
    ~ExcLink();
    ExcLink(const ExcLink&) = delete;
    ExcLink& operator=(const ExcLink&) = delete;

private:
    PyThreadState* tstate_;
    internals::ExcStackItem* item_;
};

// An exception thrown into a coroutine takes the exception its body is
// handling as __context__, as when the interpreter resumes a coroutine with
// an exception. The pending error stays pending.
void chain_with_handled(CoroObject* co) noexcept;

// While alive, `exc` is the exception the body is handling: exceptions raised
// meanwhile (also inside coroutines awaited here) get it as __context__, as
// inside a Python except block. The exception handled before is kept in a
// frame-local slot and handled again at the end.
class HandledException {
public:
    HandledException(const Activation& a, Borrowed exc) noexcept;
    ~HandledException();
    HandledException(const HandledException&) = delete;
    HandledException& operator=(const HandledException&) = delete;

private:
    internals::ExcStackItem* item_;
    FrameLocal<Ref> outer_;
};

}  // namespace rt
