// ResolutionResult: the outcome of one resolution.
#include "records/records.hpp"

#include "runtime/call.hpp"

namespace records {

using rt::Call;
using rt::check;
using rt::getattr;
using rt::N;
using rt::Ref;

namespace {

Ref to_dict_body(const Call& c) {
    PyObject* self = c.arg(0);
    Ref success = getattr(self, N.success);
    Ref packages = check(PyList_New(0));
    Ref iter = check(PyObject_GetIter(getattr(self, N.packages).get()));
    while (PyObject* item = PyIter_Next(iter.get())) {
        Ref package = Ref::steal(item);
        check(PyList_Append(packages.get(), rt::call_method(package.get(), N.to_dict).get()));
    }
    if (PyErr_Occurred()) rt::throw_error();

    Ref d = check(PyDict_New());
    check(PyDict_SetItem(d.get(), N.success, success.get()));
    check(PyDict_SetItem(d.get(), N.packages, packages.get()));
    check(PyDict_SetItem(d.get(), N.conflicts, getattr(self, N.conflicts).get()));
    check(PyDict_SetItem(d.get(), N.errors, getattr(self, N.errors).get()));
    return d;
}

}  // namespace

const rt::MethodSpec resolution_result_to_dict = {
    "ResolutionResult.to_dict", {{"self"}}, 1, "dict",
    "ResolutionResult.to_dict(self) -> dict\n\nConvert to dictionary for serialization.", to_dict_body, nullptr,
};

}  // namespace records
