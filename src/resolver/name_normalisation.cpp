// DependencyResolver._normalize_name: lower case, each run of "-", "_" and
// "." made one "-" (PEP 503).
#include "resolver/name_normalisation.hpp"
#include "resolver/resolver.hpp"
#include "resolver/text_patterns.hpp"

#include "runtime/call.hpp"
#include "runtime/globals.hpp"
#include "vocabulary/vocabulary.hpp"

namespace resolver {

using rt::Call;
using rt::Check;
using rt::Default;
using rt::Ref;
using vocabulary::N;

namespace {

// With the standard `re`, the lowered name is collapsed natively. Otherwise `re.sub` is looked up
// at each call and applied to the lowered name, so "Foo__Bar.baz" becomes "foo-bar-baz".
Ref normalize_body(const Call& c) {
    if (standard_re(c.fn)) return collapse_separators(rt::call_method(c.arg(1), N.lower).get());
    Ref re = rt::global(c.fn, N.re);
    Ref sub = rt::getattr(re.get(), N.sub);
    Ref lowered = rt::call_method(c.arg(1), N.lower);
    Ref normalized = rt::call(sub.get(), N.separators_re.get(), N.dash.get(), lowered.get());
    // A replaced `re` may answer anything. Only an exact str or None passes the declared "str"
    // result; anything else raises.
    if (normalized.get() != Py_None && !PyUnicode_CheckExact(normalized.get())) {
        rt::raise_result_type("str", normalized.get());
    }
    return normalized;
}

// Whether an exact str is its own normal form: ASCII without upper case
// letters, "_" or ".", and no "-" followed by another.
bool already_normalized(rt::Borrowed name) {
    // Non-ASCII text always gets false, so the full body decides it.
    if (!PyUnicode_IS_ASCII(name)) return false;
    const Py_UCS1* text = PyUnicode_1BYTE_DATA(name);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS1 c = text[i];
        if ((c >= 'A' && c <= 'Z') || c == '_' || c == '.') return false;
        // A run of "-" is only normal at length one. "a--b" gives false, while "a-b" and a
        // trailing "a-" give true.
        if (c == '-' && i + 1 < n && text[i + 1] == '-') return false;
    }
    return true;
}

const rt::MethodSpec rows[] = {
    {
        .qualname = "DependencyResolver._normalize_name",
        .params = {{"self"}, {"name", Default::required, Check::str, "str"}},
        .returns = "str",
        .doc = "DependencyResolver._normalize_name(self, str name: str) -> str\n"
               "\n"
               "Normalize package name according to PEP 503.\n"
               "\n"
               "Args:\n"
               "    name: Package name\n"
               "    \n"
               "Returns:\n"
               "    Normalized package name (lowercase, [-_.] replaced with hyphens)",
        .plain = normalize_body,
    },
};

}  // namespace

const rt::MethodTable name_normalisation_methods = rows;

Ref normalized_key(rt::MethodSite& site, rt::Borrowed self, rt::Borrowed name) {
    PyObject* found = nullptr;
    // Negative means the lookup raised. Nonzero means the found object is an unbound function that
    // still needs `self` passed.
    const int unbound = site.find(self, N._normalize_name, &found);
    if (unbound < 0) rt::throw_error();
    Ref method = Ref::steal(found);
    // Checking the spec against rows[0] makes sure the function is this module's own body. A
    // subclass override or replacement never takes the shortcut.
    if (unbound && Py_IS_TYPE(method.get(), &rt::FunctionType) && PyUnicode_CheckExact(name)) {
        auto* own = reinterpret_cast<rt::FunctionObject*>(method.get());
        // The body would look `re` up and, with the standard one, answer a
        // str equal to `name`.
        if (own->spec == &rows[0] && already_normalized(name) && standard_re(own)) return Ref::borrow(name);
    }
    // Every other case makes the call exactly as found, with `self` added only when unbound.
    return rt::call_found(method, unbound, self, name);
}

}  // namespace resolver
