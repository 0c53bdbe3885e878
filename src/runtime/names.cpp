/*
 * Interns the runtime's protocol names once per process. init_names tests the string it sets last,
 * so a load that failed partway sets them all again.
 */
#include "runtime/names.hpp"

#include "runtime/error.hpp"

namespace rt {

RuntimeNames runtime_names;

Ref intern(const char* text) { return check(PyUnicode_InternFromString(text)); }

void init_names() {
    if (runtime_names.default_format_spec) return;
    runtime_names.close.set(intern("close"));
    runtime_names.throw_.set(intern("throw"));
    runtime_names.__builtins__.set(intern("__builtins__"));
    runtime_names.__name__.set(intern("__name__"));
    runtime_names.default_format_spec.set(intern(""));
}

}  // namespace rt
