// Construction and PEP 503 name normalisation.
#include "resolver/names.hpp"
#include "resolver/resolver.hpp"
#include "resolver/text_patterns.hpp"

#include "runtime/call.hpp"
#include "runtime/globals.hpp"

namespace resolver {

using rt::Call;
using rt::Check;
using rt::Default;
using rt::Ref;

namespace {

Ref init_body(const Call& c) {
    PyObject* self = c.arg(0);
    PyObject* settings_manager = c.arg(1);
    rt::setattr(self, N.settings_manager, settings_manager);
    rt::setattr(self, N.package_cache, c.arg(2));
    Ref client_class = rt::global(c.fn, N.PackageIndexClient);
    Ref client = rt::call(client_class.get(), settings_manager);
    rt::setattr(self, N.client, client.get());
    return Ref::borrow(Py_None);
}

Ref normalize_body(const Call& c) {
    if (standard_re(c.fn, N.sub)) return collapse_separators(rt::call_method(c.arg(1), N.lower).get());
    Ref re = rt::global(c.fn, N.re);
    Ref sub = rt::getattr(re.get(), N.sub);
    Ref lowered = rt::call_method(c.arg(1), N.lower);
    Ref normalized = rt::call(sub.get(), N.separators_re.get(), N.dash.get(), lowered.get());
    if (normalized.get() != Py_None && !PyUnicode_CheckExact(normalized.get())) {
        rt::raise_result_type("str", normalized.get());
    }
    return normalized;
}

}  // namespace

const rt::MethodSpec init = {
    .qualname = "DependencyResolver.__init__",
    .params = {{"self"}, {"settings_manager"}, {"package_cache", Default::none}},
    .doc = "DependencyResolver.__init__(self, settings_manager, package_cache=None)\n"
           "\n"
           "Initialize the DependencyResolver.\n"
           "\n"
           "Args:\n"
           "    settings_manager: Settings manager instance for configuration\n"
           "    package_cache: Optional PackageCache instance to check for cached packages",
    .plain = init_body,
};

const rt::MethodSpec normalize_name = {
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
};

Ref take_matching(const rt::Activation& a, PyObject* class_name) {
    Ref exc = Ref::steal(PyErr_GetRaisedException());
    if (!exc) rt::throw_error();
    bool matched;
    {
        rt::HandledException handling(a, exc.get());
        Ref cls = rt::global(a.fn, class_name);
        Ref classes = rt::check(PyTuple_Pack(2, cls.get(), PyExc_Exception));
        matched = rt::except_matches(exc.get(), classes.get());
    }
    if (!matched) {
        PyErr_SetRaisedException(exc.release());
        rt::throw_error();
    }
    return exc;
}

}  // namespace resolver
