#include "resolver/change_watchers.hpp"

#include "runtime/error.hpp"
#include "runtime/interpreter_internals.hpp"
#include "runtime/lifetime.hpp"

#include <cstddef>

namespace resolver {

namespace {

int type_watcher = -1;
int dict_watcher = -1;
int function_watcher = -1;

// Fixed room: the watchers are installed once per load, and running out only
// keeps a fast path off.
template <typename Entry, std::size_t Capacity>
struct Table {
    Entry entries[Capacity];
    std::size_t count = 0;

    template <typename Match>
    Entry* find(Match match) {
        for (std::size_t i = 0; i < count; ++i) {
            if (match(entries[i])) return &entries[i];
        }
        return nullptr;
    }
    Entry* add() { return count == Capacity ? nullptr : &entries[count++]; }
};

struct WatchedDict {
    PyObject* dict;
    ChangeFlag* flag;
    bool of_class;  // a class's dictionary, where `__slotnames__` may be cached
};

// A watched class as found: its MRO (kept alive, so that the pointer cannot
// be reused) and its metaclass tell apart the class changes that bypass the
// dictionary.
struct WatchedClass {
    PyTypeObject* type;
    rt::ProcessRef mro;
    PyTypeObject* metaclass;
    ChangeFlag* flag;
};

struct WatchedGlobals {
    PyObject* globals;
    ChangeFlag* flag;
};

Table<WatchedDict, 256> dicts;
Table<WatchedClass, 64> classes;
Table<WatchedGlobals, 16> function_globals;

// Every change of a class's attributes reaches its dictionary and is caught
// there; the interpreter also reports each one as a class event, which only
// counts when the MRO or the metaclass was replaced.
int on_type_change(PyTypeObject* type) {
    WatchedClass* found = classes.find([&](const WatchedClass& c) { return c.type == type; });
    if (found && (type->tp_mro != found->mro.get() || Py_TYPE(type) != found->metaclass)) found->flag->changed = true;
    return 0;
}

int on_dict_change(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject*) {
    WatchedDict* found = dicts.find([&](const WatchedDict& d) { return d.dict == dict; });
    if (!found) return 0;
    const bool caches_slot_names = found->of_class &&
                                   (event == PyDict_EVENT_ADDED || event == PyDict_EVENT_MODIFIED) && key &&
                                   PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "__slotnames__") == 0;
    if (!caches_slot_names) found->flag->changed = true;
    return 0;
}

// Called for every function of the interpreter: creation and destruction,
// the common events, return at once.
int on_function_change(PyFunction_WatchEvent event, PyFunctionObject* function, PyObject*) {
    if (event == PyFunction_EVENT_CREATE || event == PyFunction_EVENT_DESTROY) return 0;
    PyObject* globals = PyFunction_GET_GLOBALS(reinterpret_cast<PyObject*>(function));
    WatchedGlobals* found = function_globals.find([&](const WatchedGlobals& g) { return g.globals == globals; });
    if (found) found->flag->changed = true;
    return 0;
}

bool add(int& watcher, int id) {
    if (id < 0) {
        PyErr_Clear();
        return false;
    }
    watcher = id;
    return true;
}

bool watch_dict_entry(rt::Borrowed dict, ChangeFlag& flag, bool of_class) {
    if (dicts.find([&](const WatchedDict& d) { return d.dict == dict; })) return true;
    WatchedDict* entry = dicts.add();
    if (!entry) return false;
    rt::check(PyDict_Watch(dict_watcher, dict));
    *entry = {dict, &flag, of_class};
    return true;
}

// One class (not its bases). Static types cannot change and need no watching.
bool watch_one_class(PyTypeObject* type, ChangeFlag& flag) {
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE) ||
        classes.find([&](const WatchedClass& c) { return c.type == type; }))
        return true;
    if (!type->tp_mro || !type->tp_dict) return false;
    WatchedClass* entry = classes.add();
    if (!entry) return false;
    rt::check(PyType_Watch(type_watcher, reinterpret_cast<PyObject*>(type)));
    entry->type = type;
    entry->mro.set(rt::Ref::borrow(type->tp_mro));
    entry->metaclass = Py_TYPE(type);
    entry->flag = &flag;
    if (!watch_dict_entry(type->tp_dict, flag, true)) return false;
    // Tables held in class attributes (an operator table, say) decide answers
    // as much as the attributes themselves.
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(type->tp_dict, &position, &key, &value)) {
        if (PyDict_CheckExact(value) && !watch_dict_entry(value, flag, false)) return false;
    }
    return rt::internals::type_version_tag(type) != 0;
}

}  // namespace

bool add_change_watchers() {
    if (type_watcher < 0 && !add(type_watcher, PyType_AddWatcher(on_type_change))) return false;
    if (dict_watcher < 0 && !add(dict_watcher, PyDict_AddWatcher(on_dict_change))) return false;
    if (function_watcher < 0 && !add(function_watcher, PyFunction_AddWatcher(on_function_change))) return false;
    return true;
}

bool watch_dict(rt::Borrowed dict, ChangeFlag& flag) { return watch_dict_entry(dict, flag, false); }

bool watch_class(PyTypeObject* type, ChangeFlag& flag) {
    PyObject* mro = type->tp_mro;
    if (!mro || !PyTuple_Check(mro)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        if (!watch_one_class(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)), flag)) return false;
    }
    PyTypeObject* metaclass = Py_TYPE(type);
    return metaclass == &PyType_Type || watch_class(metaclass, flag);
}

bool watch_functions_of(rt::Borrowed globals, ChangeFlag& flag) {
    if (function_globals.find([&](const WatchedGlobals& g) { return g.globals == globals; })) return true;
    WatchedGlobals* entry = function_globals.add();
    if (!entry) return false;
    *entry = {globals, &flag};
    return true;
}

}  // namespace resolver
