// ResolutionResult: the outcome of one resolution.
#include "records/records.hpp"

#include "runtime/call.hpp"
#include "runtime/dict.hpp"
#include "vocabulary/vocabulary.hpp"

namespace records {

using rt::Call;
using rt::check;
using rt::getattr;
using rt::Ref;
using vocabulary::N;

namespace {

// [p.to_dict() for p in packages]
Ref package_dicts(rt::Borrowed packages) {
    // Each package's `to_dict()` result is appended in iteration order; a package without
    // `to_dict` raises AttributeError.
    Ref dicts = check(PyList_New(0));
    Ref iter = check(PyObject_GetIter(packages));
    while (PyObject* item = PyIter_Next(iter.get())) {
        Ref package = Ref::steal(item);
        check(PyList_Append(dicts.get(), rt::call_method(package.get(), N.to_dict).get()));
    }
    // PyIter_Next returns null both at the end and on error, so this check tells the two apart.
    if (PyErr_Occurred()) rt::throw_error();
    return dicts;
}

// Only `packages` is converted item by item; `success`, `conflicts` and `errors` are put into the
// dict as read.
Ref to_dict_body(const Call& c) {
    PyObject* self = c.arg(0);
    return rt::dict({{N.success, getattr(self, N.success).get()},
                     {N.packages, package_dicts(getattr(self, N.packages).get()).get()},
                     {N.conflicts, getattr(self, N.conflicts).get()},
                     {N.errors, getattr(self, N.errors).get()}});
}

const rt::MethodSpec rows[] = {
    {
        .qualname = "ResolutionResult.to_dict",
        .params = {{"self"}},
        .returns = "dict",
        .doc = "ResolutionResult.to_dict(self) -> dict\n\nConvert to dictionary for serialization.",
        .plain = to_dict_body,
    },
};

}  // namespace

const rt::MethodTable resolution_result_methods = rows;

}  // namespace records
