// Module-level names looked up at each use: the module dictionary first,
// then the builtins, as a Python function reads its globals.
#pragma once
#include "runtime/function.hpp"

namespace rt {

// Raises NameError "name '{name}' is not defined" when neither has it.
Ref lookup_global(PyObject* globals, PyObject* builtins, PyObject* name);

inline Ref global(const FunctionObject* fn, PyObject* name) { return lookup_global(fn->globals, fn->builtins, name); }

}  // namespace rt
