// Interned identifier and constant strings, created once when the module
// loads and shared by every call.
#pragma once
#include "runtime/ref.hpp"

namespace rt {

#define RT_NAME_LIST(X)                                                                       \
    X(name) X(version) X(extras) X(from_dist) X(spec) X(path) X(is_direct) X(source)          \
    X(success) X(packages) X(conflicts) X(errors) X(to_dict) X(lower) X(add)                 \
    X(append) X(get) X(client) X(package_cache) X(settings_manager) X(get_cached_package)    \
    X(get_dependencies) X(get_versions) X(check_specifier_in_dist) X(get_package_dependencies) \
    X(_resolve_best_version) X(_get_latest_version) X(_get_all_versions) X(_normalize_name)  \
    X(debug) X(info) X(warning) X(error) X(logger) X(re) X(sub) X(search) X(match) X(group)  \
    X(strip) X(is_prerelease) X(is_devrelease) X(markers) X(version_spec) X(close) X(throw_)  \
    X(PackageSpec) X(ResolvedPackage) X(ResolutionResult) X(PackageIndexClient)               \
    X(PACKAGING_AVAILABLE) X(SpecifierSet) X(Version) X(InvalidSpecifier) X(InvalidVersion)  \
    X(__builtins__) X(__name__)

struct Names {
#define RT_DECLARE(n) PyObject* n = nullptr;
    RT_NAME_LIST(RT_DECLARE)
#undef RT_DECLARE
    // Constant strings.
    PyObject* empty = nullptr;          // ""
    PyObject* comma = nullptr;          // ","
    PyObject* dash = nullptr;           // "-"
    PyObject* direct = nullptr;         // "direct"
    PyObject* extra_eq = nullptr;       // "extra =="
    PyObject* separators_re = nullptr;  // "[-_.]+"
    PyObject* extra_re = nullptr;       // the extra-condition pattern
    PyObject* exact_pin_re = nullptr;   // the exact-pin pattern
    PyObject* one = nullptr;            // int 1
    PyObject* zero = nullptr;           // int 0
    PyObject* none_false = nullptr;     // the shared (None, False) pair
    // Keyword-name tuples for vectorcalls.
    PyObject* kw_success = nullptr;          // ("success",)
    PyObject* kw_from_dist = nullptr;        // ("from_dist",)
    PyObject* kw_resolved_package = nullptr; // ("spec", "path", "is_direct", "source")
    PyObject* kw_package_spec = nullptr;     // ("name", "version", "extras", "from_dist")
};

// Filled by init_names(); valid for the rest of the process once a load began.
extern Names N;

// Creates the strings once; later calls do nothing. Throws PyError.
void init_names();

}  // namespace rt
