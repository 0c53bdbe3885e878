// The words of the layers above the runtime, in one table: the attributes
// and methods of the records and the resolver, the methods called on the
// host's components, the module globals looked up, the `re` and packaging
// attributes used, and the constant strings, patterns, numbers and keyword
// tuples. One table, so that each word is interned once and has one name;
// the runtime keeps its own few in rt::RuntimeNames. Interned when the
// module first loads and kept for the life of the process.
#pragma once
#include "runtime/lifetime.hpp"

namespace vocabulary {

// Each word once, spelled as the identifier that names it.
#define VOCABULARY_NAME_LIST(X)                                                                                 \
    /* the records' fields and methods */                                                                      \
    X(name) X(version) X(extras) X(from_dist) X(spec) X(path) X(is_direct) X(source) X(success) X(packages)    \
    X(conflicts) X(errors) X(to_dict)                                                                          \
    /* dependency records, the resolver's attributes and methods */                                            \
    X(markers) X(version_spec) X(settings_manager) X(package_cache) X(client) X(get_package_dependencies)       \
    X(_resolve_best_version) X(_get_latest_version) X(_get_all_versions) X(_normalize_name)                    \
    /* the host's components: index client, package cache, logger */                                           \
    X(check_specifier_in_dist) X(get_versions) X(get_dependencies) X(get_cached_package) X(logger) X(debug)    \
    X(info) X(warning) X(error)                                                                                \
    /* methods of built-in objects and of `re` and packaging */                                                \
    X(lower) X(append) X(add) X(get) X(group) X(is_prerelease) X(is_devrelease) X(sub) X(match) X(search)      \
    /* module globals */                                                                                       \
    X(re) X(PackageSpec) X(ResolvedPackage) X(ResolutionResult) X(PackageIndexClient) X(PACKAGING_AVAILABLE)   \
    X(SpecifierSet) X(Version) X(InvalidSpecifier) X(InvalidVersion)

#define VOCABULARY_FIELD(word) ::rt::ProcessRef word;

struct Names {
    VOCABULARY_NAME_LIST(VOCABULARY_FIELD)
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

#undef VOCABULARY_FIELD

extern Names N;

// Creates the words once; later calls do nothing. Throws PyError.
void init_names();

}  // namespace vocabulary
