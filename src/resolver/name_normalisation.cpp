// DependencyResolver._normalize_name: lower case, each run of "-", "_" and
// "." made one "-" (PEP 503).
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

Ref normalize_body(const Call& c) {
    if (standard_re(c.fn)) return collapse_separators(rt::call_method(c.arg(1), N.lower).get());
    Ref re = rt::global(c.fn, N.re);
    Ref sub = rt::getattr(re.get(), N.sub);
    Ref lowered = rt::call_method(c.arg(1), N.lower);
    Ref normalized = rt::call(sub.get(), N.separators_re.get(), N.dash.get(), lowered.get());
    if (normalized.get() != Py_None && !PyUnicode_CheckExact(normalized.get())) {
        rt::raise_result_type("str", normalized.get());
    }
    return normalized;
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

}  // namespace resolver
