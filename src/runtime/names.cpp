#include "runtime/names.hpp"

#include "runtime/error.hpp"

namespace rt {

Names N;

namespace {

PyObject* intern(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (!s) throw_error();
    return s;
}

}  // namespace

void init_names() {
    if (N.kw_package_spec) return;
#define RT_INIT(n) N.n = intern(#n);
    RT_NAME_LIST(RT_INIT)
#undef RT_INIT
    Py_SETREF(N.throw_, intern("throw"));
    N.empty = intern("");
    N.comma = intern(",");
    N.dash = intern("-");
    N.direct = intern("direct");
    N.extra_eq = intern("extra ==");
    N.separators_re = intern("[-_.]+");
    N.extra_re = intern("extra\\s*==\\s*['\\\"]([^'\\\"]+)['\\\"]");
    N.exact_pin_re = intern("^\\s*==\\s*([0-9][0-9a-zA-Z._-]*)");
    N.one = PyLong_FromLong(1);
    N.zero = PyLong_FromLong(0);
    N.none_false = PyTuple_Pack(2, Py_None, Py_False);
    N.kw_success = PyTuple_Pack(1, N.success);
    N.kw_from_dist = PyTuple_Pack(1, N.from_dist);
    N.kw_resolved_package = PyTuple_Pack(4, N.spec, N.path, N.is_direct, N.source);
    N.kw_package_spec = PyTuple_Pack(4, N.name, N.version, N.extras, N.from_dist);
    if (!N.one || !N.zero || !N.none_false || !N.kw_success || !N.kw_from_dist || !N.kw_resolved_package ||
        !N.kw_package_spec)
        throw_error();
}

}  // namespace rt
