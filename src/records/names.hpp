// The records' vocabulary: the attribute names of PackageSpec,
// ResolvedPackage and ResolutionResult, the methods their bodies call and the
// module global they read. Interned once, when the module first loads, and
// kept for the life of the process.
#pragma once
#include "runtime/lifetime.hpp"
#include "runtime/names.hpp"

namespace records {

#define RECORDS_NAME_LIST(X)                                                                                   \
    X(name) X(version) X(extras) X(from_dist) X(spec) X(path) X(is_direct) X(source) X(success) X(packages)    \
    X(conflicts) X(errors) X(to_dict) X(lower) X(PackageSpec)

struct Names {
    RECORDS_NAME_LIST(RT_NAME_FIELD)
};

extern Names N;

// Creates the strings once; later calls do nothing. Throws PyError.
void init_names();

}  // namespace records
