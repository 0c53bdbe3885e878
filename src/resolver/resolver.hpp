// DependencyResolver: construction and names, the resolution loop,
// dependency fetching and version selection. Each method is one row of the
// method table; the class is assembled when the module body runs.
#pragma once
#include "runtime/coroutine.hpp"

namespace resolver {

extern const rt::MethodSpec init;
extern const rt::MethodSpec resolve;
extern const rt::MethodSpec get_package_dependencies;
extern const rt::MethodSpec resolve_best_version;
extern const rt::MethodSpec get_latest_version;
extern const rt::MethodSpec get_all_versions;
extern const rt::MethodSpec normalize_name;

// `except (<module global class_name>, Exception) as e` for the PyError
// being handled: the class is looked up only now, while the exception counts
// as handled; returns the exception when it matches, else rethrows it.
rt::Ref take_matching(const rt::Activation& a, PyObject* class_name);

}  // namespace resolver
