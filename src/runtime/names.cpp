#include "runtime/names.hpp"

#include "runtime/error.hpp"

namespace rt {

Names N;

Ref intern(const char* text) { return check(PyUnicode_InternFromString(text)); }

void init_names() {
    if (N.empty) return;
    N.close.set(intern("close"));
    N.throw_.set(intern("throw"));
    N.__builtins__.set(intern("__builtins__"));
    N.__name__.set(intern("__name__"));
    N.empty.set(intern(""));
}

}  // namespace rt
