// Exact C++ equivalents of the three regular expressions the resolver uses,
// applied only while the module's `re` is still the standard module with its
// own functions (so replacing `re` or one of them still takes effect).
#pragma once
#include "runtime/function.hpp"

namespace resolver {

// Whether the module-level `re` is the standard module and its `function`
// attribute is the standard one; looks both up now.
bool standard_re(const rt::FunctionObject* fn, PyObject* function);

// re.sub("[-_.]+", "-", lowered)
rt::Ref collapse_separators(PyObject* lowered);

// re.match(r"^\s*==\s*([0-9][0-9a-zA-Z._-]*)", spec).group(1), or a null Ref
// when it does not match.
rt::Ref exact_pin(PyObject* spec);

// re.search(r"extra\s*==\s*['\"]([^'\"]+)['\"]", markers).group(1), or a null
// Ref when nothing matches.
rt::Ref required_extra(PyObject* markers);

// Records the standard `re` and its functions; called once per load.
void remember_standard_re(PyObject* re_module);

}  // namespace resolver
