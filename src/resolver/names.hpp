// The resolver's vocabulary: the records' attributes it reads and writes, its
// own methods and attributes, the module globals it looks up, the `re` and
// packaging attributes it uses, and its constant strings, patterns and
// keyword tuples. Interned once, when the module first loads, and kept for
// the life of the process.
#pragma once
#include "runtime/lifetime.hpp"
#include "runtime/names.hpp"

namespace resolver {

#define RESOLVER_NAME_LIST(X)                                                                                  \
    X(name) X(version) X(extras) X(from_dist) X(spec) X(path) X(is_direct) X(source) X(success) X(packages)    \
    X(conflicts) X(errors) X(markers) X(version_spec) X(settings_manager) X(package_cache) X(client)           \
    X(get_package_dependencies) X(_resolve_best_version) X(_get_latest_version) X(_get_all_versions)           \
    X(_normalize_name) X(lower) X(append) X(add) X(get) X(group) X(is_prerelease) X(is_devrelease)             \
    X(re) X(sub) X(match) X(search) X(PackageSpec) X(ResolvedPackage) X(ResolutionResult) X(PackageIndexClient) \
    X(PACKAGING_AVAILABLE) X(SpecifierSet) X(Version) X(InvalidSpecifier) X(InvalidVersion)

struct Names {
    RESOLVER_NAME_LIST(RT_NAME_FIELD)
    // Constants.
    rt::ProcessRef empty;          // ""
    rt::ProcessRef comma;          // ","
    rt::ProcessRef dash;           // "-"
    rt::ProcessRef direct;         // "direct"
    rt::ProcessRef extra_eq;       // "extra =="
    rt::ProcessRef separators_re;  // "[-_.]+"
    rt::ProcessRef extra_re;       // the extra-condition pattern
    rt::ProcessRef exact_pin_re;   // the exact-pin pattern
    rt::ProcessRef one;            // int 1
    rt::ProcessRef zero;           // int 0
    rt::ProcessRef none_false;     // the shared (None, False) pair
    // Keyword-name tuples for vectorcalls.
    rt::ProcessRef kw_success;           // ("success",)
    rt::ProcessRef kw_from_dist;         // ("from_dist",)
    rt::ProcessRef kw_resolved_package;  // ("spec", "path", "is_direct", "source")
    rt::ProcessRef kw_package_spec;      // ("name", "version", "extras", "from_dist")
};

extern Names N;

// Creates the strings once; later calls do nothing. Throws PyError.
void init_names();

}  // namespace resolver
