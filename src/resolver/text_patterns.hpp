// Exact C++ equivalents of the three regular expressions the resolver uses,
// applied only while the module's `re` is the standard library's own module
// with its own functions, unchanged (a fast path of untouched.hpp): replacing
// `re` or one of its functions, or a stand-in put in sys.modules before the
// module loaded, still has its functions called.
#pragma once
#include "runtime/function.hpp"

namespace resolver {

// Whether the module-level `re` is the standard module with its standard
// functions; looks the global `re` up now (re's dictionary is watched, so its
// functions need no look-up).
bool standard_re(const rt::FunctionObject* fn);

// re.sub("[-_.]+", "-", lowered)
rt::Ref collapse_separators(rt::Borrowed lowered);

// re.match(r"^\s*==\s*([0-9][0-9a-zA-Z._-]*)", spec).group(1), or a null Ref
// when it does not match.
rt::Ref exact_pin(rt::Borrowed spec);

// re.search(r"extra\s*==\s*['\"]([^'\"]+)['\"]", markers).group(1), or a null
// Ref when nothing matches.
rt::Ref required_extra(rt::Borrowed markers);

// Records `re_module` and its functions when it is the standard library's
// `re` (its functions compiled from the file the import system finds for
// `re` on the standard library's path, with the module as their globals);
// otherwise the fast paths stay off. Also empties the pins exact_pin()
// keeps. Called once per load.
void remember_standard_re(rt::Borrowed re_module);

}  // namespace resolver
