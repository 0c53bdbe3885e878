#include "resolver/record_construction.hpp"

#include "resolver/untouched.hpp"
#include "runtime/attribute_site.hpp"
#include "runtime/call.hpp"
#include "runtime/globals.hpp"
#include "runtime/lifetime.hpp"
#include "vocabulary/vocabulary.hpp"

namespace resolver {

using rt::Ref;
using vocabulary::N;

namespace {

// The record classes as the module created them (see untouched.hpp).
RememberedClass package_spec_class;
RememberedClass resolved_package_class;

void remember(RememberedClass& known, rt::Borrowed globals, const char* name) {
    PyObject* found = nullptr;
    rt::check(PyDict_GetItemStringRef(globals, name, &found));
    known.remember(Ref::steal(found));
}

// The attribute stores __init__ performs, each through a cache of its own
// (attribute_site.hpp): a store into a fresh instance then fills its slot.
struct Store {
    rt::AttributeStore& site;
    PyObject* name;
    PyObject* value;
};

Ref build(rt::Borrowed cls, std::initializer_list<Store> stores) {
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls.get());
    Ref obj = rt::check(type->tp_alloc(type, 0));
    for (const Store& store : stores) store.site.set(obj.get(), store.name, store.value);
    return obj;
}

// One cache per stored attribute of each class.
struct PackageSpecStores {
    rt::AttributeStore name, version, extras, from_dist;
} package_spec_stores;
struct ResolvedPackageStores {
    rt::AttributeStore spec, path, is_direct, source;
} resolved_package_stores;

}  // namespace

void remember_record_classes(rt::Borrowed globals) {
    remember(package_spec_class, globals, "PackageSpec");
    remember(resolved_package_class, globals, "ResolvedPackage");
}

Ref new_package_spec(const rt::FunctionObject* fn, rt::Borrowed name, rt::Borrowed version, rt::Borrowed extras,
                     rt::Borrowed from_dist) {
    Ref cls = rt::global(fn, N.PackageSpec);
    if (package_spec_class.is_untouched(cls.get())) {
        PackageSpecStores& at = package_spec_stores;
        return build(cls.get(), {{at.name, N.name, name},
                                 {at.version, N.version, version},
                                 {at.extras, N.extras, extras},
                                 {at.from_dist, N.from_dist, from_dist}});
    }
    PyObject* args[] = {name, version, extras, from_dist};
    return rt::call_kw(cls.get(), args, 0, N.kw_package_spec);
}

Ref new_resolved_package(const rt::FunctionObject* fn, rt::Borrowed spec, rt::Borrowed path, rt::Borrowed is_direct,
                         rt::Borrowed source) {
    Ref cls = rt::global(fn, N.ResolvedPackage);
    // The constructor's own checks hold here: is_direct is a bool and source
    // a new set; a path of another type goes the slow way to its TypeError.
    bool checked =
        (path == Py_None || PyUnicode_CheckExact(path)) && PyBool_Check(is_direct) && PySet_CheckExact(source);
    if (checked && resolved_package_class.is_untouched(cls.get())) {
        ResolvedPackageStores& at = resolved_package_stores;
        return build(cls.get(), {{at.spec, N.spec, spec},
                                 {at.path, N.path, path},
                                 {at.is_direct, N.is_direct, is_direct},
                                 {at.source, N.source, source}});
    }
    PyObject* args[] = {spec, path, is_direct, source};
    return rt::call_kw(cls.get(), args, 0, N.kw_resolved_package);
}

}  // namespace resolver
