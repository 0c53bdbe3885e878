// PackageSpec: equal and hashed by lower-cased name, version and sorted extras.
#include "records/records.hpp"

#include "runtime/call.hpp"
#include "runtime/dict.hpp"
#include "runtime/globals.hpp"
#include "vocabulary/vocabulary.hpp"

namespace records {

using rt::Call;
using rt::check;
using rt::getattr;
using rt::Ref;
using vocabulary::N;

namespace {

// Calls `name.lower()`, so "Requests" and "requests" compare and hash alike.
Ref lowered_name(rt::Borrowed spec) { return rt::call_method(getattr(spec, N.name).get(), N.lower); }

// Sorts a copy, so the instance's `extras` keeps its order; extras that cannot be compared with
// each other raise TypeError here.
Ref sorted_extras(rt::Borrowed spec) {
    Ref extras = check(PySequence_List(getattr(spec, N.extras).get()));
    check(PyList_Sort(extras.get()));
    return extras;
}

// Hashes the same three parts that `__eq__` compares, so equal specs hash alike, for example
// ("requests", "2.0", ("security",)).
Ref hash_body(const Call& c) {
    PyObject* self = c.arg(0);
    Ref name = lowered_name(self);
    Ref version = getattr(self, N.version);
    Ref extras = check(PyList_AsTuple(sorted_extras(self).get()));
    Ref key = check(PyTuple_Pack(3, name.get(), version.get(), extras.get()));
    Py_hash_t h = PyObject_Hash(key.get());
    // PyObject_Hash returns -1 only on error, with the exception already set.
    if (h == -1) rt::throw_error();
    return check(PyLong_FromSsize_t(h));
}

// Each comparison runs only when the previous one was true; a false result
// is returned as the comparison produced it.
Ref eq_body(const Call& c) {
    PyObject* self = c.arg(0);
    PyObject* other = c.arg(1);
    Ref cls = rt::global(c.fn, N.PackageSpec);
    // `PackageSpec` is read from the module globals on each call; any other type of `other` gives
    // False, not NotImplemented.
    if (!check(PyObject_IsInstance(other, cls.get()))) return Ref::borrow(Py_False);

    Ref a = lowered_name(self);
    Ref b = lowered_name(other);
    Ref same = check(PyObject_RichCompare(a.get(), b.get(), Py_EQ));
    // The falsy comparison result itself is returned, whatever object the name comparison
    // produced.
    if (!rt::truthy(same.get())) return same;

    a = getattr(self, N.version);
    b = getattr(other, N.version);
    same = check(PyObject_RichCompare(a.get(), b.get(), Py_EQ));
    if (!rt::truthy(same.get())) return same;

    a = sorted_extras(self);
    b = sorted_extras(other);
    // Extras compare without regard to order: ["b", "a"] equals ["a", "b"], but ["a", "a"] differs
    // from ["a"].
    return check(PyObject_RichCompare(a.get(), b.get(), Py_EQ));
}

Ref to_dict_body(const Call& c) {
    PyObject* self = c.arg(0);
    return rt::dict({{N.name, getattr(self, N.name).get()},
                     {N.version, getattr(self, N.version).get()},
                     {N.extras, getattr(self, N.extras).get()},
                     {N.from_dist, getattr(self, N.from_dist).get()}});
}

const rt::MethodSpec rows[] = {
    {
        .qualname = "PackageSpec.__hash__",
        .params = {{"self"}},
        .doc = "PackageSpec.__hash__(self)\n\nMake PackageSpec hashable for use in sets/dicts.",
        .plain = hash_body,
    },
    {
        .qualname = "PackageSpec.__eq__",
        .params = {{"self"}, {"other"}},
        .doc = "PackageSpec.__eq__(self, other)\n\nCompare PackageSpecs by normalized name, version, and extras.",
        .plain = eq_body,
    },
    {
        .qualname = "PackageSpec.to_dict",
        .params = {{"self"}},
        .returns = "dict",
        .doc = "PackageSpec.to_dict(self) -> dict\n\nConvert to dictionary for serialization.",
        .plain = to_dict_body,
    },
};

}  // namespace

const rt::MethodTable package_spec_methods = rows;

}  // namespace records
