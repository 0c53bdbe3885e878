// Building the records the resolver returns. While the module-level class is
// still the class the module created and nothing on it was changed since (a
// fast path of untouched.hpp, checked by version tag), the instance is built
// directly (allocation and the same attribute stores its __init__ performs);
// otherwise the class is called like any callable.
#pragma once
#include "runtime/function.hpp"

namespace resolver {

// PackageSpec(name=..., version=..., extras=..., from_dist=...)
rt::Ref new_package_spec(const rt::FunctionObject* fn, PyObject* name, PyObject* version, PyObject* extras,
                         PyObject* from_dist);

// ResolvedPackage(spec=..., path=..., is_direct=..., source=...)
rt::Ref new_resolved_package(const rt::FunctionObject* fn, PyObject* spec, PyObject* path, PyObject* is_direct,
                             PyObject* source);

// Records the classes as created; called once per load, after they exist.
void remember_record_classes(PyObject* globals);

}  // namespace resolver
