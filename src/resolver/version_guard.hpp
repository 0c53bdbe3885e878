// Whether packaging is still, object for object, what the module found when
// it loaded, so that the native engine may answer in its place (a fast path
// of untouched.hpp; what is watched, and why, is listed in version_guard.cpp).
#pragma once
#include "runtime/ref.hpp"
#include "versions/engine.hpp"

#include <optional>

namespace resolver {

// Read once, at load: "0" keeps the engine off for the life of the process
// (tests and benchmarks compare both ways in separate interpreters).
inline constexpr const char* kEngineSwitch = "DEPENDENCY_RESOLVER_NATIVE_VERSIONS";

// The module-level names under which the module binds packaging's objects
// (interned strings that live as long as the process).
struct PackagingNames {
    rt::Borrowed version;
    rt::Borrowed specifier_set;
    rt::Borrowed invalid_version;
    rt::Borrowed invalid_specifier;
};

// Called once per load, after the packaging names are bound in
// `module_globals`. Records packaging's four objects and the family of its
// release, and starts watching what decides packaging's answers: any change
// to it turns the engine off for good. The engine stays off when packaging
// is missing, the names do not hold the classes that packaging's modules
// define, its release is not a known one, a watcher cannot be installed, or
// the switch above says "0".
// Throws PyError only for failures that should fail the load.
void watch_packaging(rt::Borrowed module_globals, const PackagingNames& names);

// The family to answer for when the engine may answer now: the four names
// resolve (module dictionary, then builtins) to packaging's own objects,
// nothing watched has changed since load, and no tool is watching Python
// calls (a trace or profile function, or a sys.monitoring tool with events
// set): a debugger, profiler or coverage tool then sees packaging's calls as
// without the engine.
std::optional<versions::Family> untouched_packaging(rt::Borrowed globals, rt::Borrowed builtins);

// packaging's SpecifierSet class as recorded at load (lives as long as the process).
PyObject* recorded_specifier_set();

}  // namespace resolver
