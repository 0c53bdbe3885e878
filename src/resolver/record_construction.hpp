// Building the records the resolver returns. While the module-level class is
// still the class the module created and nothing on it was changed since (a
// fast path of untouched.hpp, checked by version tag), the instance is built
// directly (allocation and the same attribute stores its __init__ performs);
// otherwise the class is called like any callable.
#pragma once
#include "runtime/function.hpp"

namespace resolver {

// PackageSpec(name=..., version=..., extras=..., from_dist=...)
rt::Ref new_package_spec(const rt::FunctionObject* fn, rt::Borrowed name, rt::Borrowed version, rt::Borrowed extras,
                         rt::Borrowed from_dist);

// ResolvedPackage(spec=..., path=..., is_direct=..., source=...)
rt::Ref new_resolved_package(const rt::FunctionObject* fn, rt::Borrowed spec, rt::Borrowed path, rt::Borrowed is_direct,
                             rt::Borrowed source);

// Records the classes as created; called once per load, after they exist.
void remember_record_classes(rt::Borrowed globals);

}  // namespace resolver
