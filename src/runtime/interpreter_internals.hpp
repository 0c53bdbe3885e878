// What the module reads of CPython beyond its stable interfaces: fields of
// the interpreter's structures and unstable or version-specific calls. Every
// such use goes through this header, so that a new CPython release means
// reading this file, not the whole source tree. Each item says why it is
// needed and what to check on a new release.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace rt::internals {

// Whether a legacy trace or profile function (sys.settrace, sys.setprofile,
// also set by debuggers and cProfile before 3.12) is set on this thread: a
// native fast path then hands back, so that the tool sees the Python calls it
// expects.
// Check: PyThreadState still has c_tracefunc and c_profilefunc, and
// sys.settrace/sys.setprofile still set them.
inline bool tracing_or_profiling(PyThreadState* thread) noexcept {
    return thread->c_tracefunc != nullptr || thread->c_profilefunc != nullptr;
}

// Whether any sys.monitoring tool has a global event switched on (profilers
// and coverage tools since 3.12 are such tools). The interpreter's monitoring
// version is compared first, so the event table is read again only after a
// tool changed its events: cheap enough for once per call.
// Only global events are seen: events switched on for single code objects
// (sys.monitoring.set_local_events) are not visible through this interface.
// Check: PyMonitoring_EnterScope keeps its signature and its meaning (fills
// `active` with the tools that have the event set) and the event numbers
// below still cover every event that is not grouped with another.
inline bool monitoring_active() noexcept {
    static constexpr uint8_t kEvents[] = {
        PY_MONITORING_EVENT_PY_START,       PY_MONITORING_EVENT_PY_RESUME,  PY_MONITORING_EVENT_PY_RETURN,
        PY_MONITORING_EVENT_PY_YIELD,       PY_MONITORING_EVENT_CALL,       PY_MONITORING_EVENT_LINE,
        PY_MONITORING_EVENT_INSTRUCTION,    PY_MONITORING_EVENT_JUMP,       PY_MONITORING_EVENT_BRANCH,
        PY_MONITORING_EVENT_STOP_ITERATION, PY_MONITORING_EVENT_RAISE,      PY_MONITORING_EVENT_EXCEPTION_HANDLED,
        PY_MONITORING_EVENT_PY_UNWIND,      PY_MONITORING_EVENT_PY_THROW,   PY_MONITORING_EVENT_RERAISE,
    };
    constexpr Py_ssize_t kCount = sizeof(kEvents) / sizeof(kEvents[0]);
    static PyMonitoringState states[kCount] = {};
    static uint64_t version = 0;
    static bool active = false;
    const uint64_t seen = version;
    if (PyMonitoring_EnterScope(states, &version, kEvents, kCount) < 0) {
        // It does not fail in 3.13; should it, the answer errs on the safe side.
        PyErr_Clear();
        return true;
    }
    if (version != seen) {
        active = false;
        for (const PyMonitoringState& state : states) active = active || state.active != 0;
    }
    return active;
}

// A class's version tag: the interpreter gives a class a new tag (or none)
// whenever the class or one of its bases changes, so an unchanged nonzero
// tag means an unchanged class. Assigning one makes sure the class has a tag
// to compare against; false when the interpreter has run out of tags.
// Check: tp_version_tag keeps this meaning, PyUnstable_Type_AssignVersionTag
// still exists (it is an unstable API).
inline unsigned int type_version_tag(PyTypeObject* type) noexcept { return type->tp_version_tag; }
inline bool assign_type_version_tag(PyTypeObject* type) noexcept {
    return PyUnstable_Type_AssignVersionTag(type) != 0;
}

}  // namespace rt::internals
