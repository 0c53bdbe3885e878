#include "resolver/record_construction.hpp"

#include "resolver/untouched.hpp"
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

// The stores go straight to the class's setattr slot: what PyObject_SetAttr
// calls once it has interned the name, and the names here are interned.
Ref build(rt::Borrowed cls, std::initializer_list<std::pair<PyObject*, PyObject*>> attributes) {
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls.get());
    Ref obj = rt::check(type->tp_alloc(type, 0));
    setattrofunc store = type->tp_setattro;
    for (auto& [name, value] : attributes) {
        if (!store || !PyUnicode_CHECK_INTERNED(name)) {
            rt::setattr(obj.get(), name, value);
        } else if (store(obj.get(), name, value) < 0) {
            rt::throw_error();
        }
    }
    return obj;
}

}  // namespace

void remember_record_classes(rt::Borrowed globals) {
    remember(package_spec_class, globals, "PackageSpec");
    remember(resolved_package_class, globals, "ResolvedPackage");
}

Ref new_package_spec(const rt::FunctionObject* fn, rt::Borrowed name, rt::Borrowed version, rt::Borrowed extras,
                     rt::Borrowed from_dist) {
    Ref cls = rt::global(fn, N.PackageSpec);
    if (package_spec_class.is_untouched(cls.get())) {
        return build(cls.get(), {{N.name, name}, {N.version, version}, {N.extras, extras}, {N.from_dist, from_dist}});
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
        return build(cls.get(), {{N.spec, spec}, {N.path, path}, {N.is_direct, is_direct}, {N.source, source}});
    }
    PyObject* args[] = {spec, path, is_direct, source};
    return rt::call_kw(cls.get(), args, 0, N.kw_resolved_package);
}

}  // namespace resolver
