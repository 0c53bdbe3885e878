// The value records: PackageSpec, ResolvedPackage and ResolutionResult.
// Each method is one row of the method table; the classes themselves are
// assembled when the module body runs.
#pragma once
#include "runtime/function.hpp"

namespace records {

extern const rt::MethodSpec package_spec_hash;
extern const rt::MethodSpec package_spec_eq;
extern const rt::MethodSpec package_spec_to_dict;

extern const rt::MethodSpec resolved_package_init;
extern const rt::MethodSpec resolved_package_to_dict;

extern const rt::MethodSpec resolution_result_to_dict;

}  // namespace records
