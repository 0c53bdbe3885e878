// DependencyResolver's methods, one row table per source file that
// implements them (construction, the resolution loop, dependency fetching,
// version selection, name normalisation); the class is assembled from the
// tables when the module body runs.
#pragma once
#include "runtime/function.hpp"

namespace resolver {

extern const rt::MethodTable construction_methods;
extern const rt::MethodTable resolution_loop_methods;
extern const rt::MethodTable dependency_fetching_methods;
extern const rt::MethodTable version_selection_methods;
extern const rt::MethodTable name_normalisation_methods;

}  // namespace resolver
