// What the guard watches, all reported to one flag that turns the engine off
// for good, and why each decides packaging's answers:
// - the dictionaries of packaging.version, packaging.specifiers,
//   packaging.utils, packaging._ranges and packaging._structures (those the
//   release has): module-level functions and constants that the classes call
//   or read (parse, canonicalize_version, _cmpkey, Infinity, the version
//   pattern) rebound;
// - every dictionary those module dictionaries hold (but `__builtins__`):
//   tables read at each call, such as the pre-release rank and letter tables
//   and the comparison operator table of recent releases, which
//   mock.patch.dict changes in place;
// - every class those modules define, with its bases and metaclass: its
//   dictionary (methods, the compiled pattern, the operator table held as a
//   class attribute and any other dictionary held there), `__bases__`,
//   `__class__`;
// - every function whose globals are one of those modules' dictionaries
//   (functions, methods, nested functions): `__code__`, `__defaults__` or
//   `__kwdefaults__` replaced, as code reloaders do.
// What is not watched: caches packaging keeps on its own instances (a
// version's comparison key, a specifier's parsed version), which only
// packaging's code writes; packaging.__version__, read once to pick the
// family.
// Besides these objects, the tools that watch calls are checked at each
// call: under a trace or profile function, or a sys.monitoring tool with a
// global event set, packaging answers, so that the tool sees its calls. A
// tool with events set only on single code objects is not seen (the
// interpreter offers no cheap way to ask).
#include "resolver/version_guard.hpp"

#include "resolver/change_watchers.hpp"
#include "resolver/untouched.hpp"
#include "runtime/error.hpp"
#include "runtime/interpreter_internals.hpp"
#include "runtime/lifetime.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace resolver {

using versions::Family;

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

// The names and objects, held from load until the process ends.
struct Recorded {
    RememberedObject version_name;
    RememberedObject specifier_set_name;
    RememberedObject invalid_version_name;
    RememberedObject invalid_specifier_name;
    RememberedObject version;
    RememberedObject specifier_set;
    RememberedObject invalid_version;
    RememberedObject invalid_specifier;
    Family family = Family::F22;
    bool on = false;
};
Recorded recorded;

// Set by the first change a watcher reports; never cleared.
ChangeFlag packaging_changed;

bool from_packaging(PyTypeObject* type) {
    Ref module = rt::check(PyType_GetModuleName(type));
    if (!PyUnicode_Check(module.get())) return false;
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(module.get(), &size);
    if (!name) rt::throw_error();
    std::string_view text(name, static_cast<std::size_t>(size));
    return text == "packaging" || text.starts_with("packaging.");
}

// The module's dictionary, the dictionaries it holds, its functions and every
// class of packaging's that it holds.
bool watch_module(rt::Borrowed module) {
    if (!PyModule_CheckExact(module)) return false;
    PyObject* dict = PyModule_GetDict(module);
    if (!watch_dict(dict, packaging_changed) || !watch_functions_of(dict, packaging_changed)) return false;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
        if (PyDict_CheckExact(value)) {
            // Every module holds the builtins' dictionary: not packaging's to decide.
            if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "__builtins__") == 0) continue;
            if (!watch_dict(value, packaging_changed)) return false;
        } else if (PyType_Check(value)) {
            PyTypeObject* type = reinterpret_cast<PyTypeObject*>(value);
            if (from_packaging(type) && !watch_class(type, packaging_changed)) return false;
        }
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
PyObject* entry(rt::Borrowed dict, rt::Borrowed name) {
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
    return versions::family_of_release(std::string_view(static_cast<const char*>(PyUnicode_DATA(release)),
                                                        static_cast<std::size_t>(PyUnicode_GET_LENGTH(release))));
}

bool switched_off() {
    const char* value = std::getenv(kEngineSwitch);
    return value && std::strcmp(value, "0") == 0;
}

// Whether `object` is the class `name` that the module `module_name` itself
// defines (not a look-alike put in its place before the module loaded).
bool defined_in(rt::Borrowed object, const char* module_name, const char* name) {
    if (!object || !PyType_Check(object)) return false;
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(object.get());
    Ref module = rt::check(PyType_GetModuleName(type));
    Ref qualname = rt::check(PyType_GetQualName(type));
    return PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), module_name) == 0 &&
           PyUnicode_Check(qualname.get()) && PyUnicode_CompareWithASCIIString(qualname.get(), name) == 0;
}

// Reads the four names from the module's namespace into `found`; true when
// each holds exactly the class that packaging's own module defines and holds.
bool names_are_packaging(rt::Borrowed globals, const PackagingNames& names, rt::Borrowed version_module,
                         rt::Borrowed specifiers_module, Found& found) {
    PyObject* version_dict = PyModule_GetDict(version_module);
    PyObject* specifiers_dict = PyModule_GetDict(specifiers_module);
    found.version = entry(globals, names.version);
    found.invalid_version = entry(globals, names.invalid_version);
    found.specifier_set = entry(globals, names.specifier_set);
    found.invalid_specifier = entry(globals, names.invalid_specifier);
    return found.version == entry(version_dict, names.version) &&
           defined_in(found.version, "packaging.version", "Version") &&
           found.invalid_version == entry(version_dict, names.invalid_version) &&
           defined_in(found.invalid_version, "packaging.version", "InvalidVersion") &&
           found.specifier_set == entry(specifiers_dict, names.specifier_set) &&
           defined_in(found.specifier_set, "packaging.specifiers", "SpecifierSet") &&
           found.invalid_specifier == entry(specifiers_dict, names.invalid_specifier) &&
           defined_in(found.invalid_specifier, "packaging.specifiers", "InvalidSpecifier");
}

// The namespaces last found to hold packaging's objects, with their
// dictionaries' version tags then: while neither dictionary changed, the
// four names still resolve as they did (internals::dict_version_tag).
struct VerifiedNamespaces {
    // Addresses kept for identity only: compared with the namespaces of a
    // later call, never dereferenced.
    PyInterpreterState* interpreter = nullptr;
    PyObject* globals = nullptr;
    uint64_t globals_tag = 0;
    PyObject* builtins = nullptr;
    uint64_t builtins_tag = 0;

    static uint64_t tag_of(rt::Borrowed dict) { return dict ? rt::internals::dict_version_tag(dict) : 0; }
    bool unchanged(PyInterpreterState* now, rt::Borrowed g, rt::Borrowed b) const {
        return globals == g && builtins == b && interpreter == now && PyDict_CheckExact(g) && globals_tag == tag_of(g) &&
               builtins_tag == tag_of(b);
    }
    void note(PyInterpreterState* now, rt::Borrowed g, rt::Borrowed b) {
        if (!PyDict_CheckExact(g) || (b && !PyDict_CheckExact(b))) return;
        interpreter = now;
        globals = g.get();
        globals_tag = tag_of(g);
        builtins = b.get();
        builtins_tag = tag_of(b);
    }
};
VerifiedNamespaces verified;

// Whether `name` resolves, as a module-level name is read, to `expected`.
bool resolves_to(rt::Borrowed globals, rt::Borrowed builtins, const RememberedObject& name,
                 const RememberedObject& expected) {
    PyObject* value = entry(globals, name.get());
    if (!value && builtins) value = entry(builtins, name.get());
    return expected.is(value);
}

}  // namespace

void watch_packaging(rt::Borrowed module_globals, const PackagingNames& names) {
    if (recorded.on || switched_off()) return;
    std::optional<Family> family = release_family();
    if (!family) return;
    Ref version_module = loaded_module("packaging.version");
    Ref specifiers_module = loaded_module("packaging.specifiers");
    if (!version_module || !specifiers_module || !PyModule_CheckExact(version_module.get()) ||
        !PyModule_CheckExact(specifiers_module.get()))
        return;
    Found found;
    if (!names_are_packaging(module_globals, names, version_module.get(), specifiers_module.get(), found)) return;
    if (!add_change_watchers()) return;
    for (const char* name : kWatchedModules) {
        Ref module = loaded_module(name);
        if (module && !watch_module(module.get())) return;
    }
    // Kept for the life of the process: from here on only their identity matters.
    recorded.version_name.remember(names.version.ref());
    recorded.specifier_set_name.remember(names.specifier_set.ref());
    recorded.invalid_version_name.remember(names.invalid_version.ref());
    recorded.invalid_specifier_name.remember(names.invalid_specifier.ref());
    recorded.version.remember(Ref::borrow(found.version));
    recorded.specifier_set.remember(Ref::borrow(found.specifier_set));
    recorded.invalid_version.remember(Ref::borrow(found.invalid_version));
    recorded.invalid_specifier.remember(Ref::borrow(found.invalid_specifier));
    recorded.family = *family;
    recorded.on = true;
}

std::optional<Family> untouched_packaging(rt::Borrowed globals, rt::Borrowed builtins) {
    if (!recorded.on || packaging_changed.changed || !globals) return std::nullopt;
    PyThreadState* thread = PyThreadState_GetUnchecked();
    if (!thread || rt::internals::tracing_or_profiling(thread) || rt::internals::monitoring_active())
        return std::nullopt;
    PyInterpreterState* interpreter = PyThreadState_GetInterpreter(thread);
    if (verified.unchanged(interpreter, globals.get(), builtins.get())) return recorded.family;
    if (!resolves_to(globals, builtins, recorded.version_name, recorded.version) ||
        !resolves_to(globals, builtins, recorded.specifier_set_name, recorded.specifier_set) ||
        !resolves_to(globals, builtins, recorded.invalid_version_name, recorded.invalid_version) ||
        !resolves_to(globals, builtins, recorded.invalid_specifier_name, recorded.invalid_specifier))
        return std::nullopt;
    verified.note(interpreter, globals.get(), builtins.get());
    return recorded.family;
}

PyObject* recorded_specifier_set() { return recorded.specifier_set.get(); }

}  // namespace resolver
