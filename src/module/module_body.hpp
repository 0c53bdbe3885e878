// The module body that the exec step runs: imports, the packaging probe, the
// module logger and the four classes, bound in the module's namespace.
#pragma once
#include "runtime/ref.hpp"

namespace module {

inline constexpr const char* kQualifiedName = "tarnwel_master.business_layer.dependency_resolver";

// Runs every step of the module body on `module`; throws PyError.
void run_body(rt::Borrowed module);

// After a failed exec step, with its error set: removes the module from
// sys.modules under the real name if it is registered there, so that the
// next import loads it afresh. (The import system removes the entry of the
// name it was loading itself.)
void forget_failed_load(rt::Borrowed module) noexcept;

// Creates the classes and binds them (PackageSpec, ResolvedPackage,
// ResolutionResult, DependencyResolver, in that order).
void create_classes(rt::Borrowed module_dict);

}  // namespace module
