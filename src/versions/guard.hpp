// Whether packaging is still, object for object, what the module found when
// it loaded, so that the native engine may answer in its place.
#pragma once
#include "runtime/ref.hpp"
#include "versions/engine.hpp"

#include <optional>

namespace versions {

// Read once, at load: "0" keeps the engine off for the life of the process
// (tests and benchmarks compare both ways in separate interpreters).
inline constexpr const char* kEngineSwitch = "DEPENDENCY_RESOLVER_NATIVE_VERSIONS";

// Called once per load, after the packaging names are bound in
// `module_globals`. Records packaging's four objects and the family of its
// release, and starts watching every class of packaging's version and
// specifier modules (with their bases and metaclasses) and those modules'
// dictionaries: any change to one of them turns the engine off for good.
// The engine stays off when packaging is missing, the names do not hold the
// classes that packaging's modules define, its release is not a known one, a
// watcher cannot be installed, or the switch above says "0".
// Throws PyError only for failures that should fail the load.
void watch_packaging(PyObject* module_globals);

// The family to answer for when the engine may answer now: `Version`,
// `SpecifierSet`, `InvalidVersion` and `InvalidSpecifier` resolve (module
// dictionary, then builtins) to packaging's own objects, nothing watched has
// changed since load, and no trace or profile function is set (a debugger or
// profiler then sees packaging's calls as without the engine; tools of
// sys.monitoring do not count).
std::optional<Family> untouched_packaging(PyObject* globals, PyObject* builtins);

// packaging's SpecifierSet class as recorded at load (lives as long as the process).
PyObject* recorded_specifier_set();

}  // namespace versions
