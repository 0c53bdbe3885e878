// The value records: PackageSpec, ResolvedPackage and ResolutionResult.
// Each class's methods are one row table in its source file; the classes
// themselves are assembled from the tables when the module body runs.
#pragma once
#include "runtime/function.hpp"

namespace records {

extern const rt::MethodTable package_spec_methods;
extern const rt::MethodTable resolved_package_methods;
extern const rt::MethodTable resolution_result_methods;

}  // namespace records
