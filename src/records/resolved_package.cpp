// ResolvedPackage: one package the resolver settled on.
#include "records/records.hpp"

#include "runtime/call.hpp"
#include "runtime/dict.hpp"
#include "vocabulary/vocabulary.hpp"

namespace records {

using rt::Call;
using rt::Check;
using rt::check;
using rt::Default;
using rt::getattr;
using rt::Ref;
using vocabulary::N;

namespace {

// Arguments arrive checked: is_direct is a bool, path a str or None, source
// a set or None.
Ref init_body(const Call& c) {
    // Arguments arrive in parameter order (self, spec, path, is_direct, source), with the defaults
    // of any omitted ones already filled in.
    PyObject* self = c.arg(0);
    rt::setattr(self, N.spec, c.arg(1));
    rt::setattr(self, N.path, c.arg(2));
    rt::setattr(self, N.is_direct, c.arg(3));
    // A None source becomes a fresh empty set for each instance, so no two instances share a
    // default; a set that is passed is stored as it is.
    Ref source = c.arg(4) == Py_None ? check(PySet_New(nullptr)) : Ref::borrow(c.arg(4));
    rt::setattr(self, N.source, source.get());
    return Ref::borrow(Py_None);
}

// `from_dist` is read from the spec. `source` and `is_error` are left out of the dict.
Ref to_dict_body(const Call& c) {
    PyObject* self = c.arg(0);
    return rt::dict({{N.spec, rt::call_method(getattr(self, N.spec).get(), N.to_dict).get()},
                     {N.path, getattr(self, N.path).get()},
                     {N.is_direct, getattr(self, N.is_direct).get()},
                     {N.from_dist, getattr(getattr(self, N.spec).get(), N.from_dist).get()}});
}

// `spec` is annotated only and left unchecked; the other three parameters are checked as their
// Check values state.
const rt::MethodSpec rows[] = {
    {
        .qualname = "ResolvedPackage.__init__",
        .params = {{"self"},
                   {"spec", Default::required, Check::none, "PackageSpec"},
                   {"path", Default::none, Check::str_or_none, "Optional[str]"},
                   {"is_direct", Default::false_, Check::truth, "bool"},
                   {"source", Default::none, Check::set_or_none, "Set[str]"}},
        .doc = "ResolvedPackage.__init__(self, spec: PackageSpec, str path: Optional[str] = None, bool is_direct: "
               "bool = False, set source: Set[str] = None)",
        .plain = init_body,
    },
    {
        .qualname = "ResolvedPackage.to_dict",
        .params = {{"self"}},
        .returns = "dict",
        .doc = "ResolvedPackage.to_dict(self) -> dict\n\nConvert to dictionary for serialization.",
        .plain = to_dict_body,
    },
};

}  // namespace

const rt::MethodTable resolved_package_methods = rows;

}  // namespace records
