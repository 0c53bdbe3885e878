#include "versions/guard.hpp"

#include "runtime/error.hpp"
#include "runtime/lifetime.hpp"
#include "resolver/names.hpp"
#include "runtime/names.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace versions {

namespace {

using rt::Ref;

// The modules whose code decides packaging's answers on the paths the
// resolver takes (those of a release that has them).
constexpr const char* kWatchedModules[] = {
    "packaging.version", "packaging.specifiers", "packaging.utils", "packaging._ranges", "packaging._structures",
};

// packaging's objects as the module's names held them at load (borrowed
// while they are checked).
struct Found {
    PyObject* version = nullptr;
    PyObject* specifier_set = nullptr;
    PyObject* invalid_version = nullptr;
    PyObject* invalid_specifier = nullptr;
};

// The same objects, held from load until the process ends.
struct Recorded {
    rt::ProcessRef version;
    rt::ProcessRef specifier_set;
    rt::ProcessRef invalid_version;
    rt::ProcessRef invalid_specifier;
    Family family = Family::F22;
    bool on = false;
};
Recorded recorded;

// Set by the first change a watcher reports; never cleared.
bool changed = false;
int type_watcher = -1;
int dict_watcher = -1;

// A watched class as found at load: its dictionary is watched for every
// change; its MRO (kept alive, so that the pointer cannot be reused) and its
// metaclass tell apart the class changes that bypass the dictionary.
struct WatchedClass {
    PyTypeObject* type;
    PyObject* dict;
    rt::ProcessRef mro;
    PyTypeObject* metaclass;
};
constexpr std::size_t kMaxWatchedClasses = 64;
WatchedClass watched_classes[kMaxWatchedClasses];
std::size_t watched_count = 0;

const WatchedClass* watched_class(PyTypeObject* type) {
    for (std::size_t i = 0; i < watched_count; ++i) {
        if (watched_classes[i].type == type) return &watched_classes[i];
    }
    return nullptr;
}

bool is_class_dict(PyObject* dict) {
    for (std::size_t i = 0; i < watched_count; ++i) {
        if (watched_classes[i].dict == dict) return true;
    }
    return false;
}

// Every change of a class's attributes reaches its dictionary and is caught
// there; the interpreter also reports each one as a class event, which only
// counts when the MRO or the metaclass was replaced (`__bases__`, `__class__`).
int on_type_change(PyTypeObject* type) {
    const WatchedClass* found = watched_class(type);
    if (!found || type->tp_mro != found->mro || Py_TYPE(type) != found->metaclass) changed = true;
    return 0;
}

// copy and pickle cache a class's `__slotnames__` in its dictionary the
// first time they meet one of its instances: the only change that leaves
// packaging's answers alone. Anything else turns the engine off.
int on_dict_change(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject*) {
    const bool caches_slot_names = (event == PyDict_EVENT_ADDED || event == PyDict_EVENT_MODIFIED) && key &&
                                   PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "__slotnames__") == 0;
    if (!caches_slot_names || !is_class_dict(dict)) changed = true;
    return 0;
}

// Adds both watchers once per process; false (error cleared) when the
// interpreter has no watcher left to give.
bool add_watchers() {
    if (type_watcher < 0) {
        type_watcher = PyType_AddWatcher(on_type_change);
        if (type_watcher < 0) {
            PyErr_Clear();
            return false;
        }
    }
    if (dict_watcher < 0) {
        dict_watcher = PyDict_AddWatcher(on_dict_change);
        if (dict_watcher < 0) {
            PyErr_Clear();
            return false;
        }
    }
    return true;
}

bool from_packaging(PyTypeObject* type) {
    Ref module = rt::check(PyType_GetModuleName(type));
    if (!PyUnicode_Check(module.get())) return false;
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(module.get(), &size);
    if (!name) rt::throw_error();
    std::string_view text(name, static_cast<std::size_t>(size));
    return text == "packaging" || text.starts_with("packaging.");
}

// Watches a class that code may change (static types cannot change). False
// when it cannot be watched reliably: no room left, or no version tag, which
// the interpreter needs to report the class's next change.
bool watch_type(PyTypeObject* type) {
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE) || watched_class(type)) return true;
    if (watched_count == kMaxWatchedClasses || !type->tp_mro || !type->tp_dict) return false;
    rt::check(PyType_Watch(type_watcher, reinterpret_cast<PyObject*>(type)));
    rt::check(PyDict_Watch(dict_watcher, type->tp_dict));
    WatchedClass& watched = watched_classes[watched_count++];
    watched.type = type;
    watched.dict = type->tp_dict;
    watched.mro.set(Ref::borrow(type->tp_mro));
    watched.metaclass = Py_TYPE(type);
    return type->tp_version_tag != 0;
}

// A class of packaging's, every class it derives from and its metaclass.
bool watch_class(PyTypeObject* type) {
    PyObject* mro = type->tp_mro;
    if (!mro || !PyTuple_Check(mro)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        if (!watch_type(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)))) return false;
    }
    PyTypeObject* metaclass = Py_TYPE(type);
    return metaclass == &PyType_Type || watch_class(metaclass);
}

// The module's dictionary and every class of packaging's that it holds.
bool watch_module(PyObject* module) {
    if (!PyModule_CheckExact(module)) return false;
    PyObject* dict = PyModule_GetDict(module);
    rt::check(PyDict_Watch(dict_watcher, dict));
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
        if (!PyType_Check(value)) continue;
        PyTypeObject* type = reinterpret_cast<PyTypeObject*>(value);
        if (from_packaging(type) && !watch_class(type)) return false;
    }
    return true;
}

// sys.modules[name], or a null Ref when it is not loaded.
Ref loaded_module(const char* name) {
    Ref module = Ref::steal(PyImport_GetModule(rt::check(PyUnicode_FromString(name)).get()));
    if (!module && PyErr_Occurred()) rt::throw_error();
    return module;
}

// The object bound to `name` in `dict`, borrowed; nullptr when absent.
PyObject* entry(PyObject* dict, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (!value && PyErr_Occurred()) rt::throw_error();
    return value;
}

std::optional<Family> release_family() {
    Ref package = loaded_module("packaging");
    if (!package || !PyModule_CheckExact(package.get())) return std::nullopt;
    Ref key = rt::check(PyUnicode_FromString("__version__"));
    PyObject* release = entry(PyModule_GetDict(package.get()), key.get());
    if (!release || !PyUnicode_CheckExact(release) || !PyUnicode_IS_ASCII(release)) return std::nullopt;
    return family_of_release(std::string_view(static_cast<const char*>(PyUnicode_DATA(release)),
                                              static_cast<std::size_t>(PyUnicode_GET_LENGTH(release))));
}

bool switched_off() {
    const char* value = std::getenv(kEngineSwitch);
    return value && std::strcmp(value, "0") == 0;
}

// Whether `object` is the class `name` that the module `module_name` itself
// defines (not a look-alike put in its place before the module loaded).
bool defined_in(PyObject* object, const char* module_name, const char* name) {
    if (!object || !PyType_Check(object)) return false;
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(object);
    Ref module = rt::check(PyType_GetModuleName(type));
    Ref qualname = rt::check(PyType_GetQualName(type));
    return PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), module_name) == 0 &&
           PyUnicode_Check(qualname.get()) && PyUnicode_CompareWithASCIIString(qualname.get(), name) == 0;
}

// Reads the four names from the module's namespace into `found`; true when
// each holds exactly the class that packaging's own module defines and holds.
bool names_are_packaging(PyObject* globals, PyObject* version_module, PyObject* specifiers_module, Found& found) {
    PyObject* version_dict = PyModule_GetDict(version_module);
    PyObject* specifiers_dict = PyModule_GetDict(specifiers_module);
    found.version = entry(globals, resolver::N.Version.get());
    found.invalid_version = entry(globals, resolver::N.InvalidVersion.get());
    found.specifier_set = entry(globals, resolver::N.SpecifierSet.get());
    found.invalid_specifier = entry(globals, resolver::N.InvalidSpecifier.get());
    return found.version == entry(version_dict, resolver::N.Version.get()) &&
           defined_in(found.version, "packaging.version", "Version") &&
           found.invalid_version == entry(version_dict, resolver::N.InvalidVersion.get()) &&
           defined_in(found.invalid_version, "packaging.version", "InvalidVersion") &&
           found.specifier_set == entry(specifiers_dict, resolver::N.SpecifierSet.get()) &&
           defined_in(found.specifier_set, "packaging.specifiers", "SpecifierSet") &&
           found.invalid_specifier == entry(specifiers_dict, resolver::N.InvalidSpecifier.get()) &&
           defined_in(found.invalid_specifier, "packaging.specifiers", "InvalidSpecifier");
}

// Whether `name` resolves, as a module-level name is read, to `expected`.
bool resolves_to(PyObject* globals, PyObject* builtins, PyObject* name, PyObject* expected) {
    PyObject* value = entry(globals, name);
    if (!value && builtins) value = entry(builtins, name);
    return value == expected;
}

}  // namespace

void watch_packaging(PyObject* module_globals) {
    if (recorded.on || switched_off()) return;
    std::optional<Family> family = release_family();
    if (!family) return;
    Ref version_module = loaded_module("packaging.version");
    Ref specifiers_module = loaded_module("packaging.specifiers");
    if (!version_module || !specifiers_module || !PyModule_CheckExact(version_module.get()) ||
        !PyModule_CheckExact(specifiers_module.get()))
        return;
    Found found;
    if (!names_are_packaging(module_globals, version_module.get(), specifiers_module.get(), found)) return;
    if (!add_watchers()) return;
    for (const char* name : kWatchedModules) {
        Ref module = loaded_module(name);
        if (module && !watch_module(module.get())) return;
    }
    // Kept for the life of the process: from here on only their identity matters.
    recorded.version.set(Ref::borrow(found.version));
    recorded.specifier_set.set(Ref::borrow(found.specifier_set));
    recorded.invalid_version.set(Ref::borrow(found.invalid_version));
    recorded.invalid_specifier.set(Ref::borrow(found.invalid_specifier));
    recorded.family = *family;
    recorded.on = true;
}

std::optional<Family> untouched_packaging(PyObject* globals, PyObject* builtins) {
    if (!recorded.on || changed || !globals) return std::nullopt;
    PyThreadState* thread = PyThreadState_GetUnchecked();
    if (!thread || thread->c_tracefunc || thread->c_profilefunc) return std::nullopt;
    if (!resolves_to(globals, builtins, resolver::N.Version.get(), recorded.version) ||
        !resolves_to(globals, builtins, resolver::N.SpecifierSet.get(), recorded.specifier_set) ||
        !resolves_to(globals, builtins, resolver::N.InvalidVersion.get(), recorded.invalid_version) ||
        !resolves_to(globals, builtins, resolver::N.InvalidSpecifier.get(), recorded.invalid_specifier))
        return std::nullopt;
    return recorded.family;
}

PyObject* recorded_specifier_set() { return recorded.specifier_set; }

}  // namespace versions
