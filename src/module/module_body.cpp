// The module body: every step runs once per successful load, in this order.
#include "module/module_body.hpp"

#include "resolver/record_construction.hpp"
#include "resolver/text_patterns.hpp"
#include "resolver/version_guard.hpp"
#include "runtime/attribute_site.hpp"
#include "runtime/call.hpp"
#include "runtime/function.hpp"
#include "runtime/names.hpp"
#include "vocabulary/vocabulary.hpp"

namespace module {

using rt::check;
using rt::Ref;

namespace {

Ref str(const char* text) { return check(PyUnicode_FromString(text)); }

void bind(rt::Borrowed globals, const char* name, rt::Borrowed value) {
    check(PyDict_SetItemString(globals, name, value));
}

// globals[name], raising KeyError when it is missing.
Ref item(rt::Borrowed globals, const char* name) {
    Ref key = str(name);
    return check(PyObject_GetItem(globals, key.get()));
}

void warn_on_version_mismatch() {
    const unsigned long major = (Py_Version >> 24) & 0xFF;
    const unsigned long minor = (Py_Version >> 16) & 0xFF;
    if (major == PY_MAJOR_VERSION && minor == PY_MINOR_VERSION) return;
    check(PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                           "compile time Python version %d.%d of module '%.100s' %s runtime version %lu.%lu",
                           PY_MAJOR_VERSION, PY_MINOR_VERSION, kQualifiedName, "does not match", major, minor));
}


void ensure_in_sys_modules(rt::Borrowed module) {
    Ref modules = Ref::borrow(PyImport_GetModuleDict());
    Ref key = str(kQualifiedName);
    if (!check(PyDict_Contains(modules.get(), key.get()))) check(PyDict_SetItem(modules.get(), key.get(), module));
}

// `from <module> import <name>`: the attribute, else the submodule of that
// name already in sys.modules, else ImportError.
Ref import_from(rt::Borrowed module, rt::Borrowed name) {
    PyObject* value = nullptr;
    if (check(PyObject_GetOptionalAttr(module, name, &value))) return Ref::steal(value);
    PyObject* found_name = nullptr;
    check(PyObject_GetOptionalAttr(module, rt::runtime_names.__name__, &found_name));
    Ref module_name = Ref::steal(found_name);
    if (module_name && PyUnicode_Check(module_name.get())) {
        Ref full = check(PyUnicode_FromFormat("%U.%U", module_name.get(), name.get()));
        Ref submodule = Ref::steal(PyImport_GetModule(full.get()));
        if (submodule) return submodule;
        if (PyErr_Occurred()) rt::throw_error();
    }
    rt::raise_format(PyExc_ImportError, "cannot import name %U", name.get());
}

// `from <name> import <names...>` at the given level, binding each name.
void import_names(rt::Borrowed globals, const char* module_name, std::initializer_list<const char*> names, int level) {
    Ref fromlist = check(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    Py_ssize_t i = 0;
    for (const char* n : names) PyTuple_SET_ITEM(fromlist.get(), i++, check(PyUnicode_InternFromString(n)).release());

    Ref module;
    if (level > 0) {
        // A sibling module that is already loaded is used directly when it has
        // every requested name.
        PyObject* found = nullptr;
        check(PyDict_GetItemStringRef(globals, "__package__", &found));
        Ref package = Ref::steal(found);
        if (package && PyUnicode_Check(package.get())) {
            Ref base = package;
            for (int up = 1; up < level; ++up) {
                Ref parts = check(PyUnicode_RPartition(base.get(), str(".").get()));
                base = Ref::borrow(PyTuple_GET_ITEM(parts.get(), 0));
            }
            Ref full = check(PyUnicode_FromFormat("%U.%s", base.get(), module_name));
            Ref loaded = Ref::steal(PyImport_GetModule(full.get()));
            if (PyErr_Occurred()) rt::throw_error();
            bool complete = static_cast<bool>(loaded);
            for (const char* n : names) complete = complete && PyObject_HasAttrString(loaded.get(), n);
            if (complete) module = loaded;
        }
    }
    if (!module) {
        Ref name = str(module_name);
        module = check(PyImport_ImportModuleLevelObject(name.get(), globals, nullptr, fromlist.get(), level));
    }
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(fromlist.get()); ++k) {
        PyObject* n = PyTuple_GET_ITEM(fromlist.get(), k);
        check(PyDict_SetItem(globals, n, import_from(module.get(), n).get()));
    }
}

Ref import_module(rt::Borrowed globals, const char* name) {
    Ref module = check(PyImport_ImportModuleLevel(name, globals, nullptr, nullptr, 0));
    bind(globals, name, module.get());
    return module;
}

// Either all four packaging names hold the library's objects and the flag is
// True, or all four are None and the flag is False. Only the ImportError
// family counts as "not available"; anything else fails the load.
void probe_packaging(rt::Borrowed globals) {
    try {
        import_names(globals, "packaging.specifiers", {"SpecifierSet", "InvalidSpecifier"}, 0);
        import_names(globals, "packaging.version", {"Version", "InvalidVersion"}, 0);
        bind(globals, "PACKAGING_AVAILABLE", Py_True);
    } catch (rt::PyError&) {
        if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw;
        PyErr_Clear();
        for (const char* n : {"SpecifierSet", "InvalidSpecifier", "Version", "InvalidVersion"}) {
            bind(globals, n, Py_None);
        }
        bind(globals, "PACKAGING_AVAILABLE", Py_False);
    }
}

}  // namespace

void forget_failed_load(rt::Borrowed module) noexcept {
    Ref failure = Ref::steal(PyErr_GetRaisedException());
    bool removed = rt::guarded(
        [&] {
            Ref modules = Ref::borrow(PyImport_GetModuleDict());
            Ref key = str(kQualifiedName);
            PyObject* found = nullptr;
            check(PyDict_GetItemRef(modules.get(), key.get(), &found));
            Ref registered = Ref::steal(found);
            if (registered.get() == module) check(PyDict_DelItem(modules.get(), key.get()));
            return true;
        },
        false);
    if (removed) {
        PyErr_SetRaisedException(failure.release());
    } else if (failure) {
        // As `except: del sys.modules[name]; raise` would: the error of the
        // clean-up propagates, with the load's failure as its context.
        Ref cleanup = Ref::steal(PyErr_GetRaisedException());
        PyException_SetContext(cleanup.get(), failure.release());
        PyErr_SetRaisedException(cleanup.release());
    }
}

void run_body(rt::Borrowed module) {
    Ref owned_globals = Ref::borrow(PyModule_GetDict(module));
    PyObject* globals = owned_globals.get();
    Ref builtins = check(PyImport_ImportModule("builtins"));
    bind(globals, "__builtins__", builtins.get());
    warn_on_version_mismatch();
    ensure_in_sys_modules(module);

    import_module(globals, "asyncio");
    import_module(globals, "logging");
    Ref re = import_module(globals, "re");
    import_names(globals, "dataclasses", {"dataclass", "field"}, 0);
    import_names(globals, "typing", {"List", "Dict", "Set", "Optional", "Tuple"}, 0);
    import_names(globals, "packages.package_index_client", {"PackageIndexClient"}, 1);
    probe_packaging(globals);
    import_names(globals, "logging_config", {"setup_logging_subprocess", "get_logger"}, 2);

    Ref get_logger = item(globals, "get_logger");
    Ref name = item(globals, "__name__");
    bind(globals, "logger", rt::call(get_logger.get(), name.get()).get());

    create_classes(globals);
    bind(globals, "__test__", check(PyDict_New()).get());
    // Every attribute cache of the module starts empty for this load.
    rt::prepare_attribute_sites();
    // The module imported above, whatever the global `re` has become since.
    resolver::remember_standard_re(re.get());
    resolver::remember_record_classes(globals);
    using vocabulary::N;
    resolver::watch_packaging(globals, {N.Version, N.SpecifierSet, N.InvalidVersion, N.InvalidSpecifier});
}

}  // namespace module
