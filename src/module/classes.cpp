// The four classes, built with `type` from a namespace filled in a fixed
// order; PackageSpec and ResolutionResult then go through `dataclass`.
#include "module/module_body.hpp"
#include "records/records.hpp"
#include "resolver/resolver.hpp"
#include "runtime/call.hpp"
#include "runtime/globals.hpp"

#include <initializer_list>
#include <utility>

namespace module {

using rt::check;
using rt::Ref;

namespace {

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

class ClassBuilder {
public:
    ClassBuilder(PyObject* globals, const char* name, const char* doc) : globals_(globals), name_(name) {
        ns_ = check(PyDict_New());
        Ref module_name = check(PyUnicode_FromString(kQualifiedName));
        set("__module__", module_name.get());
        set("__qualname__", check(PyUnicode_FromString(name)).get());
        set("__doc__", check(PyUnicode_FromString(doc)).get());
        filename_ = filename_of(globals);
    }

    void set(const char* key, PyObject* value) { check(PyDict_SetItemString(ns_.get(), key, value)); }

    void annotations(Annotations fields) {
        Ref d = check(PyDict_New());
        for (auto& [field, text] : fields) {
            check(PyDict_SetItemString(d.get(), field, check(PyUnicode_FromString(text)).get()));
        }
        set("__annotations__", d.get());
    }

    // dataclasses.field(default_factory=list), through the module's `field`.
    void list_field(const char* key) {
        Ref field = rt::lookup_global(globals_, PyEval_GetBuiltins(), check(PyUnicode_FromString("field")).get());
        Ref kwnames = check(Py_BuildValue("(s)", "default_factory"));
        PyObject* args[] = {reinterpret_cast<PyObject*>(&PyList_Type)};
        set(key, rt::call_kw(field.get(), args, 0, kwnames.get()).get());
    }

    void method(const char* key, const rt::MethodSpec& spec) {
        Ref module_name = check(PyUnicode_FromString(kQualifiedName));
        set(key, rt::make_function(spec, module_name.get(), globals_, filename_.get()).get());
    }

    // type(name, (), namespace), optionally passed through `dataclass`, and
    // bound in the module under its name.
    void create(bool as_dataclass) {
        Ref bases = check(PyTuple_New(0));
        Ref cls = check(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "sOO", name_, bases.get(),
                                              ns_.get()));
        if (as_dataclass) {
            Ref dataclass =
                rt::lookup_global(globals_, PyEval_GetBuiltins(), check(PyUnicode_FromString("dataclass")).get());
            cls = rt::call(dataclass.get(), cls.get());
        }
        check(PyDict_SetItemString(globals_, name_, cls.get()));
    }

private:
    static Ref filename_of(PyObject* globals) {
        PyObject* found = nullptr;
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

void create_classes(PyObject* globals) {
    {
        ClassBuilder c(globals, "PackageSpec", "Specification for a package with version and extras.");
        c.annotations({{"name", "str"}, {"version", "str"}, {"extras", "List[str]"}, {"from_dist", "bool"}});
        c.list_field("extras");
        c.set("from_dist", Py_False);
        c.method("__hash__", records::package_spec_hash);
        c.method("__eq__", records::package_spec_eq);
        c.method("to_dict", records::package_spec_to_dict);
        c.create(true);
    }
    {
        ClassBuilder c(globals, "ResolvedPackage", "A resolved package with its spec and metadata.");
        c.annotations({{"spec", "PackageSpec"}, {"path", "Optional[str]"}, {"is_direct", "bool"}, {"source", "set"}});
        c.set("path", Py_None);
        c.set("is_direct", Py_False);
        c.set("source", check(PySet_New(nullptr)).get());
        c.set("is_error", Py_False);
        c.method("__init__", records::resolved_package_init);
        c.method("to_dict", records::resolved_package_to_dict);
        c.create(false);
    }
    {
        ClassBuilder c(globals, "ResolutionResult", "Result of dependency resolution.");
        c.annotations({{"success", "bool"},
                       {"packages", "List[ResolvedPackage]"},
                       {"conflicts", "List[Dict[str, str]]"},
                       {"errors", "List[str]"}});
        c.list_field("packages");
        c.list_field("conflicts");
        c.list_field("errors");
        c.method("to_dict", records::resolution_result_to_dict);
        c.create(true);
    }
    {
        ClassBuilder c(globals, "DependencyResolver", kResolverDoc);
        c.method("__init__", resolver::init);
        c.method("resolve", resolver::resolve);
        c.method("get_package_dependencies", resolver::get_package_dependencies);
        c.method("_resolve_best_version", resolver::resolve_best_version);
        c.method("_get_latest_version", resolver::get_latest_version);
        c.method("_get_all_versions", resolver::get_all_versions);
        c.method("_normalize_name", resolver::normalize_name);
        c.create(false);
    }
}

}  // namespace module
