// What the module reads of CPython beyond its stable interfaces: fields of
// the interpreter's structures and unstable or version-specific calls. Every
// such use goes through this header, so that a new CPython release means
// reading this file, not the whole source tree. Each item says why it is
// needed and what to check on a new release.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <frameobject.h>

#include <cstdint>
#include <cstring>

// The eval loop's own method look-up (exported, declared in CPython's
// internal headers only).
extern "C" int _PyObject_GetMethod(PyObject* obj, PyObject* name, PyObject** method);

namespace rt::internals {

// ---- recursion counters of the thread state ----
//
// Driving a coroutine recurses in C (a send that resumes a body that sends
// to the next coroutine); each such level is one step of the C recursion
// counter that Py_EnterRecursiveCall keeps, taken inline because a step is
// paid on every resume.
// check: PyThreadState still has `c_recursion_remaining`, decremented by
// Py_EnterRecursiveCall and incremented by Py_LeaveRecursiveCall.
inline int& c_recursion_remaining(PyThreadState* tstate) noexcept { return tstate->c_recursion_remaining; }

// A body of one of the module's awaitable methods stands for one Python
// frame: it counts against sys.getrecursionlimit() on the counter the eval
// loop decrements for each frame it enters.
// check: PyThreadState still has `py_recursion_remaining`, decremented on
// entry to every Python frame and checked against zero
// (_Py_EnterRecursivePy), with "maximum recursion depth exceeded" as the
// error's text.
inline int& py_recursion_remaining(PyThreadState* tstate) noexcept { return tstate->py_recursion_remaining; }
constexpr const char kRecursionMessage[] = "maximum recursion depth exceeded";

// Whether the eval loop would stop at its next check to handle something: a
// signal, a scheduled collection, a request to drop the GIL. Read before
// PyErr_CheckSignals, so that the common case costs one load.
// check: PyThreadState still has `eval_breaker`, its low 8 bits still flag
// pending work (_PY_EVAL_EVENTS_MASK in internal/pycore_ceval.h), and a
// signal still sets one of them on the main thread's state.
inline bool eval_breaker_set(PyThreadState* tstate) noexcept {
    constexpr std::uintptr_t kEventsMask = (1u << 8) - 1;
    return (__atomic_load_n(&tstate->eval_breaker, __ATOMIC_RELAXED) & kEventsMask) != 0;
}

// ---- handled exceptions ----
//
// A coroutine keeps its own handled-exception item, linked at the top of the
// thread's chain while it runs, so that sys.exc_info() and the __context__
// of new exceptions see what its body handles (exception_state.hpp).
// check: _PyErr_StackItem still has `exc_value` and `previous_item`, and
// PyThreadState still points at the top item through `exc_info`.
using ExcStackItem = _PyErr_StackItem;
inline ExcStackItem*& exc_info(PyThreadState* tstate) noexcept { return tstate->exc_info; }

// ---- StopIteration ----
//
// The value an await returns is the StopIteration's `value` field, read as
// the interpreter reads it (a subclass's `value` property is not consulted).
// check: PyStopIterationObject still has the `value` member.
inline PyObject* stop_iteration_field(PyObject* stop) noexcept {
    return reinterpret_cast<PyStopIterationObject*>(stop)->value;
}

// ---- frames ----
//
// A coroutine's `cr_frame` is a frame object made on demand from the
// method's code object; it is not linked into any thread's frame chain
// (f_back is None) and its fast locals hold the bound arguments.
// check: PyFrame_New (cpython/frameobject.h) still exists with this
// signature and gives a frame whose f_locals proxy writes fast locals.
inline PyFrameObject* new_frame(PyThreadState* tstate, PyCodeObject* code, PyObject* globals) noexcept {
    return PyFrame_New(tstate, code, globals, nullptr);
}

// The getter that the interpreter's own coroutine type installs for
// `cr_await`, found in its getset table and called directly.
// check: PyCoro_Type.tp_getset still lists "cr_await".
inline getter native_cr_await_getter() noexcept {
    static const getter found = [] {
        for (PyGetSetDef* def = PyCoro_Type.tp_getset; def && def->name; ++def) {
            if (std::strcmp(def->name, "cr_await") == 0) return def->get;
        }
        return static_cast<getter>(nullptr);
    }();
    return found;
}

// ---- tools watching the interpreter, and class versions ----
//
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

// ---- method look-up ----
//
// `obj.name(...)` looked up as the eval loop looks up a method it is about to
// call: 1 when `name` is a function (or other method descriptor) on the type
// and absent from the instance's dictionary, `*method` being that unbound
// function, to be called with `obj` in front; 0 when `*method` is the
// attribute itself (bound, from the instance, or through a custom
// __getattribute__); -1 with an error set. No method object is made for the
// first case, and no Python code can tell: every `obj.name(...)` in Python
// code is looked up this way. The interpreter's function reports a failed
// look-up as 0 with `*method` NULL; it becomes -1 here.
// Check: _PyObject_GetMethod is still exported with this contract.
inline int get_method(PyObject* obj, PyObject* name, PyObject** method) noexcept {
    const int unbound = _PyObject_GetMethod(obj, name, method);
    return *method ? unbound : -1;
}

// A dictionary's version tag: renewed by every change to its items, and a
// new dictionary gets one not used before in its interpreter, so the same
// dictionary with the same tag still maps every key to the same object.
// Check: PyDictObject still has `ma_version_tag` (deprecated since 3.12),
// renewed by every insertion, replacement, deletion and clear.
inline uint64_t dict_version_tag(PyObject* dict) noexcept {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
}

// ---- dictionaries' key tables, and instance attributes kept inline ----
//
// An instance of a plain class (no __slots__, no base with a layout of its
// own) keeps its attributes in an array right after its object header, one
// slot per key of the keys its class shares among its instances; a
// dictionary is made only when someone asks for `__dict__`, and the array is
// marked invalid once the attributes move elsewhere (the dictionary is
// replaced, a key no instance of the class had is added through it, the
// instance changes class). The eval loop reads and writes those slots
// directly at specialised attribute instructions; attribute_site.hpp does the
// same at the module's own call sites.
//
// Why mirrors: CPython declares these structures only in its internal
// headers, which cannot be included without building as the core.
// check: on a new release compare with Include/internal/pycore_dict.h
// (struct _dictkeysobject, struct _dictvalues, PyDictUnicodeEntry,
// DICT_KEYS_GENERAL, DICT_KEYS_UNICODE, DICT_KEYS_SPLIT, _DK_ENTRIES,
// _PyDictValues_AddToInsertionOrder) and Include/internal/pycore_object.h
// (_PyObject_InlineValues, MANAGED_DICT_OFFSET); Objects/dictobject.c still
// clears a deleted entry's key (delitem_common); Objects/typeobject.c still
// sets Py_TPFLAGS_INLINE_VALUES only with tp_basicsize == sizeof(PyObject).
// attribute_site.cpp also checks the mirrors on a live instance and a live
// dictionary at load.
static_assert(PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x030E0000,
              "the inline attribute mirrors below describe CPython 3.13");
#ifdef Py_GIL_DISABLED
#error "the inline attribute mirrors below describe the build with the GIL"
#endif

// struct _dictkeysobject up to its index table.
struct DictKeysHead {
    Py_ssize_t refcnt;
    uint8_t log2_size;
    uint8_t log2_index_bytes;
    uint8_t kind;
    uint32_t version;
    Py_ssize_t usable;
    Py_ssize_t nentries;
};
static_assert(sizeof(DictKeysHead) == 4 * sizeof(Py_ssize_t));
constexpr uint8_t kStrKeys = 1;    // DICT_KEYS_UNICODE
constexpr uint8_t kSplitKeys = 2;  // DICT_KEYS_SPLIT

// Whether every key of an exact dictionary is an exact str (the interpreter
// keeps such keys in a table of their own kind): looking a str up in it then
// compares strings only and runs no Python code, however the look-up goes.
inline bool dict_has_str_keys_only(PyObject* dict) noexcept {
    constexpr uint8_t kGeneralKeys = 0;  // DICT_KEYS_GENERAL, the kind that holds other keys
    const auto* keys = reinterpret_cast<const DictKeysHead*>(reinterpret_cast<PyDictObject*>(dict)->ma_keys);
    return keys->kind != kGeneralKeys;
}

struct UnicodeEntry {
    PyObject* key;
    PyObject* value;
};

// struct _dictvalues up to its slots.
struct InlineValuesHead {
    uint8_t capacity;
    uint8_t size;
    uint8_t embedded;
    uint8_t valid;
};

// The keys shared by the instances of a heap class, or null.
inline DictKeysHead* shared_keys(PyTypeObject* type) noexcept {
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) return nullptr;
    return reinterpret_cast<DictKeysHead*>(reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys);
}

// The entries of a keys object with str keys (shared keys: in the order
// their slots are numbered).
inline UnicodeEntry* key_entries(DictKeysHead* keys) noexcept {
    char* indices = reinterpret_cast<char*>(keys) + sizeof(DictKeysHead);
    return reinterpret_cast<UnicodeEntry*>(indices + (std::size_t{1} << keys->log2_index_bytes));
}

// The entries of an exact dictionary whose keys are all str and whose table
// is its own (not split): (key, value) pairs in insertion order, a deleted
// one with a null key; `*count` of them. Null for any other table.
inline UnicodeEntry* str_key_entries(PyObject* dict, Py_ssize_t* count) noexcept {
    auto* d = reinterpret_cast<PyDictObject*>(dict);
    auto* keys = reinterpret_cast<DictKeysHead*>(d->ma_keys);
    if (d->ma_values || keys->kind != kStrKeys) return nullptr;
    *count = keys->nentries;
    return key_entries(keys);
}

// Asks the processor for the start of a dictionary's keys table, where a
// small table keeps its entries too; reads the dictionary's own header.
inline void prefetch_keys(PyObject* dict) noexcept {
    const char* keys = reinterpret_cast<const char*>(reinterpret_cast<PyDictObject*>(dict)->ma_keys);
    __builtin_prefetch(keys);
    __builtin_prefetch(keys + 64);
}

// Whether instances of `type` keep their attributes inline.
inline bool has_inline_values(PyTypeObject* type) noexcept {
    return (type->tp_flags & Py_TPFLAGS_INLINE_VALUES) && (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) &&
           type->tp_basicsize == static_cast<Py_ssize_t>(sizeof(PyObject));
}

inline InlineValuesHead* inline_values(PyObject* obj) noexcept {
    return reinterpret_cast<InlineValuesHead*>(reinterpret_cast<char*>(obj) + sizeof(PyObject));
}

inline PyObject** inline_slots(InlineValuesHead* values) noexcept {
    return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(values) + sizeof(PyObject*));
}

// The instance's dictionary, when one was made (MANAGED_DICT_OFFSET).
inline PyObject* managed_dict(PyObject* obj) noexcept {
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) - 3 * static_cast<Py_ssize_t>(sizeof(PyObject*)));
}

// A new slot's number appended to the instance's insertion order (kept
// after the slots), as the interpreter does when a slot is first filled.
inline void append_insertion_order(InlineValuesHead* values, Py_ssize_t slot) noexcept {
    uint8_t* order = reinterpret_cast<uint8_t*>(inline_slots(values) + values->capacity);
    order[values->size] = static_cast<uint8_t>(slot);
    values->size = static_cast<uint8_t>(values->size + 1);
}

// The attribute `name` of the class or its bases, as attribute look-up finds
// it (borrowed; null when there is none, with no error set).
// check: _PyType_Lookup is still exported with this contract.
inline PyObject* class_attribute(PyTypeObject* type, PyObject* name) noexcept { return _PyType_Lookup(type, name); }


}  // namespace rt::internals
