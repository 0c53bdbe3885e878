// Everything a coroutine body needs: the Task it returns and the Activation
// it receives (task.hpp), co_await on Python awaitables and on the module's
// own awaitable methods (await.hpp), frame-local references for what it
// keeps across an await (frame_local.hpp), and the handled-exception scope
// of an `except` block (exception_state.hpp).
//
// A body reads like the Python it stands for:
//
//     Task body(Activation a) {
//         FrameLocal result{a, make_result()};         // kept across the await
//         Ref deps = co_await await_method(a, self, N.get_deps, name);
//         ...
//         co_return result.take();
//     }
//
// The Python-visible coroutine object that drives a body is described in
// coroutine_object.hpp, its state machine in coroutine_driver.hpp.
#pragma once
#include "runtime/await.hpp"
#include "runtime/exception_state.hpp"
#include "runtime/frame_local.hpp"
#include "runtime/task.hpp"
