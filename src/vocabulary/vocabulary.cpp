/*
 * Fills the shared table N once per process: interns every listed word and the constant strings,
 * makes the two integers, and then builds the keyword tuples out of words already interned, which
 * is why the tuples come last.
 */
#include "vocabulary/vocabulary.hpp"

#include "runtime/error.hpp"
#include "runtime/names.hpp"

#include <initializer_list>

namespace vocabulary {

Names N;

namespace {

rt::Ref tuple(std::initializer_list<PyObject*> items) {
    rt::Ref t = rt::check(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    // PyTuple_SET_ITEM takes over one reference, so each item is given a new one of its own
    // through borrow and release.
    for (PyObject* item : items) PyTuple_SET_ITEM(t.get(), i++, rt::Ref::borrow(item).release());
    return t;
}

}  // namespace

void init_names() {
    // kw_package_spec is set last, so once it is set every earlier word exists; a call after one
    // that threw partway starts again from the top.
    if (N.kw_package_spec) return;
#define VOCABULARY_INTERN(word) N.word.set(rt::intern(#word));
    VOCABULARY_NAME_LIST(VOCABULARY_INTERN)
#undef VOCABULARY_INTERN
    N.empty.set(rt::intern(""));
    N.comma.set(rt::intern(","));
    N.dash.set(rt::intern("-"));
    N.direct.set(rt::intern("direct"));
    N.extra_eq.set(rt::intern("extra =="));
    N.separators_re.set(rt::intern("[-_.]+"));
    N.extra_re.set(rt::intern("extra\\s*==\\s*['\\\"]([^'\\\"]+)['\\\"]"));
    N.exact_pin_re.set(rt::intern("^\\s*==\\s*([0-9][0-9a-zA-Z._-]*)"));
    N.one.set(rt::check(PyLong_FromLong(1)));
    N.zero.set(rt::check(PyLong_FromLong(0)));
    N.none_false.set(tuple({Py_None, Py_False}));
    N.kw_success.set(tuple({N.success}));
    N.kw_from_dist.set(tuple({N.from_dist}));
    N.kw_resolved_package.set(tuple({N.spec, N.path, N.is_direct, N.source}));
    N.kw_package_spec.set(tuple({N.name, N.version, N.extras, N.from_dist}));
}

}  // namespace vocabulary
