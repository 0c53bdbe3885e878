// The four classes, built with `type` from a namespace filled in a fixed
// order; PackageSpec and ResolutionResult then go through `dataclass`.
#include "module/module_body.hpp"
#include "records/records.hpp"
#include "resolver/resolver.hpp"
#include "runtime/call.hpp"
#include "runtime/globals.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace module {

using rt::check;
using rt::Ref;

namespace {

// Stored verbatim as DependencyResolver's `__doc__`, leading newline and indentation included.
constexpr const char* kResolverDoc =
    "\n"
    "    Resolves package dependencies using configured package indexes.\n"
    "    \n"
    "    Uses a first-wins strategy for conflict resolution:\n"
    "    - The first version encountered for a package is kept\n"
    "    - Later conflicting versions generate warnings but are skipped\n"
    "    \n"
    "    **Limitations:**\n"
    "    - Only handles exact version specifications (==) for dependencies\n"
    "    - Dependencies with version ranges (>=, <=, ~=, etc.) are currently skipped\n"
    "    - This is acceptable for Phase 2 usage with --no-deps installation\n"
    "    - Future versions should implement proper version range resolution\n"
    "    \n"
    "    **Requirements:**\n"
    "    - Requires aiohttp for API access\n"
    "    - Will return errors if aiohttp is not available\n"
    "    ";

using Annotations = std::initializer_list<std::pair<const char*, const char*>>;

// Fills one class namespace dict and then creates the class from it in `create`. Every `set`,
// `annotations`, `list_field` and `methods` call must therefore come before `create`.
class ClassBuilder {
public:
    // `__module__`, `__qualname__` and `__doc__` go in first, so every later key follows them in
    // the namespace's order.
    ClassBuilder(rt::Borrowed globals, const char* name, const char* doc) : globals_(globals), name_(name) {
        ns_ = check(PyDict_New());
        Ref module_name = check(PyUnicode_FromString(kQualifiedName));
        set("__module__", module_name.get());
        set("__qualname__", check(PyUnicode_FromString(name)).get());
        set("__doc__", check(PyUnicode_FromString(doc)).get());
        // Passed as the file name of every function that `methods` creates.
        filename_ = filename_of(globals);
    }

    void set(const char* key, rt::Borrowed value) { check(PyDict_SetItemString(ns_.get(), key, value)); }

    // Values stay strings such as "List[str]" and are never evaluated; dataclass takes its field
    // order from this dict's order.
    void annotations(Annotations fields) {
        Ref d = check(PyDict_New());
        for (auto& [field, text] : fields) {
            check(PyDict_SetItemString(d.get(), field, check(PyUnicode_FromString(text)).get()));
        }
        set("__annotations__", d.get());
    }

    // dataclasses.field(default_factory=list), through the module's `field`.
    void list_field(const char* key) {
        // Resolved through the module's globals with builtins as the fallback, so the module's
        // current `field` binding is the one used.
        Ref field = rt::lookup_global(globals_, PyEval_GetBuiltins(), check(PyUnicode_FromString("field")).get());
        Ref kwnames = check(Py_BuildValue("(s)", "default_factory"));
        // Zero positional arguments: the single element is the value for the one keyword name,
        // `default_factory`.
        PyObject* args[] = {reinterpret_cast<PyObject*>(&PyList_Type)};
        set(key, rt::call_kw(field.get(), args, 0, kwnames.get()).get());
    }

    // Each row of each table, in order, bound under the last part of its
    // qualname; a row of another class is refused.
    void methods(std::initializer_list<rt::MethodTable> tables) {
        Ref module_name = check(PyUnicode_FromString(kQualifiedName));
        for (rt::MethodTable table : tables) {
            for (const rt::MethodSpec& spec : table) {
                std::string_view qualname = spec.qualname;
                std::size_t dot = qualname.rfind('.');
                // A row must read exactly "<class>.<method>". "PackageSpec.to_dict" passes for
                // PackageSpec, but "ResolvedPackage.to_dict" or a name with no dot raises
                // SystemError.
                if (dot == std::string_view::npos || qualname.substr(0, dot) != name_) {
                    rt::raise_format(PyExc_SystemError, "method %s listed for class %s", spec.qualname, name_);
                }
                // The key is the text after the last dot, for example "__hash__" from
                // "PackageSpec.__hash__", interned.
                Ref key = check(PyUnicode_InternFromString(spec.qualname + dot + 1));
                Ref function = rt::make_function(spec, module_name.get(), globals_, filename_.get());
                check(PyDict_SetItem(ns_.get(), key.get(), function.get()));
            }
        }
    }

    // type(name, (), namespace), optionally passed through `dataclass`, and
    // bound in the module under its name.
    void create(bool as_dataclass) {
        Ref bases = check(PyTuple_New(0));
        // An empty bases tuple, so the class derives from object alone.
        Ref cls = check(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "sOO", name_, bases.get(),
                                              ns_.get()));
        if (as_dataclass) {
            Ref dataclass =
                rt::lookup_global(globals_, PyEval_GetBuiltins(), check(PyUnicode_FromString("dataclass")).get());
            // dataclass's return value replaces the class built by `type`.
            cls = rt::call(dataclass.get(), cls.get());
        }
        // Bound only after the class is complete; a failure at any earlier step leaves the global
        // unset.
        check(PyDict_SetItemString(globals_, name_, cls.get()));
    }

private:
    static Ref filename_of(rt::Borrowed globals) {
        PyObject* found = nullptr;
        // A missing `__file__` leaves `found` null instead of raising, and the qualified name is
        // used then.
        check(PyDict_GetItemStringRef(globals, "__file__", &found));
        Ref file = Ref::steal(found);
        if (file && PyUnicode_Check(file.get())) return file;
        return check(PyUnicode_FromString(kQualifiedName));
    }

    PyObject* globals_;
    const char* name_;
    Ref ns_;
    Ref filename_;
};

}  // namespace

void create_classes(rt::Borrowed globals) {
    {
        ClassBuilder c(globals, "PackageSpec", "Specification for a package with version and extras.");
        c.annotations({{"name", "str"}, {"version", "str"}, {"extras", "List[str]"}, {"from_dist", "bool"}});
        // Each instance gets its own new list of extras; the defaults of extras and from_dist come
        // after name and version, which have none.
        c.list_field("extras");
        c.set("from_dist", Py_False);
        c.methods({records::package_spec_methods});
        c.create(true);
    }
    {
        ClassBuilder c(globals, "ResolvedPackage", "A resolved package with its spec and metadata.");
        // Not a dataclass, so these class attributes are only fallbacks until its `__init__` sets
        // instance values. `is_error` exists only at class level and is not annotated.
        c.annotations({{"spec", "PackageSpec"}, {"path", "Optional[str]"}, {"is_direct", "bool"}, {"source", "set"}});
        c.set("path", Py_None);
        c.set("is_direct", Py_False);
        // This single class-level set is seen only on an instance whose `__init__` did not run,
        // because `__init__` always stores a set of its own.
        c.set("source", check(PySet_New(nullptr)).get());
        c.set("is_error", Py_False);
        c.methods({records::resolved_package_methods});
        c.create(false);
    }
    {
        ClassBuilder c(globals, "ResolutionResult", "Result of dependency resolution.");
        c.annotations({{"success", "bool"},
                       {"packages", "List[ResolvedPackage]"},
                       {"conflicts", "List[Dict[str, str]]"},
                       {"errors", "List[str]"}});
        // Each list field gets a fresh list per instance; `success` has no default, so it must be
        // passed.
        c.list_field("packages");
        c.list_field("conflicts");
        c.list_field("errors");
        c.methods({records::resolution_result_methods});
        c.create(true);
    }
    {
        ClassBuilder c(globals, "DependencyResolver", kResolverDoc);
        // Rows of all five tables land in one namespace; a name repeated in a later table replaces
        // the earlier function.
        c.methods({resolver::construction_methods, resolver::resolution_loop_methods,
                   resolver::dependency_fetching_methods, resolver::version_selection_methods,
                   resolver::name_normalisation_methods});
        c.create(false);
    }
}

}  // namespace module
