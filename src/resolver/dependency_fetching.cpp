// Dependency fetching: one package at one version to the PackageSpecs of
// its dependencies, filtered by their extra condition and pinned one by one.
#include "collaborators/collaborators.hpp"
#include "resolver/record_construction.hpp"
#include "resolver/resolver.hpp"
#include "resolver/text_patterns.hpp"
#include "runtime/attribute_site.hpp"
#include "runtime/call.hpp"
#include "runtime/coroutine.hpp"
#include "runtime/globals.hpp"
#include "runtime/interpreter_internals.hpp"
#include "runtime/items.hpp"
#include "runtime/text.hpp"
#include "vocabulary/vocabulary.hpp"

namespace resolver {

using collaborators::Level;
using collaborators::log;
using rt::Check;
using rt::Default;
using rt::Ref;
using rt::Task;
using vocabulary::N;

namespace {

// `a, b = value`, with the interpreter's messages.
void unpack_pair(rt::Borrowed value, Ref& first, Ref& second) {
    if ((PyTuple_CheckExact(value) || PyList_CheckExact(value)) && Py_SIZE(value) == 2) {
        PyObject* sequence = value.get();
        PyObject** items =
            PyTuple_CheckExact(sequence) ? &PyTuple_GET_ITEM(sequence, 0) : &PyList_GET_ITEM(sequence, 0);
        first = Ref::borrow(items[0]);
        second = Ref::borrow(items[1]);
        return;
    }
    Ref iter = Ref::steal(PyObject_GetIter(value));
    if (!iter) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(value)->tp_iter && !PySequence_Check(value)) {
            rt::raise_format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value)->tp_name);
        }
        rt::throw_error();
    }
    Ref* targets[] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        *targets[i] = Ref::steal(PyIter_Next(iter.get()));
        if (!*targets[i]) {
            if (PyErr_Occurred()) rt::throw_error();
            rt::raise_format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
        }
    }
    Ref extra = Ref::steal(PyIter_Next(iter.get()));
    if (!extra) {
        if (PyErr_Occurred()) rt::throw_error();
        return;
    }
    extra.reset();
    rt::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
}

// Whether a record must be dropped: its markers name an extra condition
// (only the first one counts) for an extra that was not requested.
// `requested` is the set of requested extras, made empty when first needed
// if no extras were requested.
bool excluded_by_extra(const rt::FunctionObject* fn, rt::Borrowed markers, Ref& requested) {
    if (!rt::truthy(markers)) return false;
    if (!rt::check(PySequence_Contains(markers, N.extra_eq))) return false;
    Ref extra;
    if (PyUnicode_CheckExact(markers) && standard_re(fn)) {
        extra = required_extra(markers);
        if (!extra) return false;
    } else {
        Ref re = rt::global(fn, N.re);
        Ref found = rt::call_method(re.get(), N.search, N.extra_re.get(), markers);
        if (!rt::truthy(found.get())) return false;
        extra = rt::call_method(found.get(), N.group, N.one.get());
    }
    if (!requested) requested = rt::check(PySet_New(nullptr));
    return !rt::check(PySet_Contains(requested.get(), extra.get()));
}

// One cache per key read from the records (attribute_site.hpp).
struct Sites {
    rt::KeyRead markers, name, version_spec, extras;
} sites;

// record.get(key, default); an exact dict is read directly, since its get
// cannot be overridden. `make_default` runs only when the key is missing
// from an exact dict (or always, for other mappings, as the call needs it).
template <class MakeDefault>
Ref record_get(rt::KeyRead& site, rt::Borrowed record, rt::Borrowed key, MakeDefault make_default) {
    if (PyDict_CheckExact(record)) {
        Ref value;
        if (site.get(record, key, value)) return value;
        return make_default();
    }
    Ref fallback = make_default();
    return rt::call_method(record, N.get, key, fallback.get());
}

// record[key]; an exact dict is read directly (one look-up, as its
// subscript makes), raising the KeyError its subscript raises.
Ref record_item(rt::KeyRead& site, rt::Borrowed record, rt::Borrowed key) {
    if (!PyDict_CheckExact(record)) return rt::check(PyObject_GetItem(record, key));
    Ref value;
    if (site.get(record, key, value)) return value;
    PyErr_SetObject(PyExc_KeyError, key);  // the key is a str, never a tuple to unpack
    rt::throw_error();
}

// Records the index client kept from an earlier resolution are long out of
// the processor's caches, and reading one waits on memory at each step: the
// dict, then its keys table, then the values. While the current record's
// version is chosen, each step is asked for ahead of the reads, each for a
// record whose previous step was asked for one record earlier: the header
// of the third record on, the keys table of the second, the name and
// specifier of the next. (The walk's start asks for the first headers.)
void warm_records_ahead(const rt::Items& records, bool first) {
    if (PyObject* third = records.peek(2)) __builtin_prefetch(third);
    PyObject* second = records.peek(1);
    if (second && PyDict_CheckExact(second)) rt::internals::prefetch_keys(second);
    PyObject* next = records.peek(0);
    if (!next || !PyDict_CheckExact(next)) return;
    if (first) {
        rt::internals::prefetch_keys(next);
        return;
    }
    if (PyObject* name = sites.name.remembered_value(next, N.name)) __builtin_prefetch(name);
    if (PyObject* spec = sites.version_spec.remembered_value(next, N.version_spec)) __builtin_prefetch(spec);
}

// A dependency record's name, version specifier and extras.
struct Requirement {
    Ref name;
    Ref version_spec;
    Ref extras;

    template <class F>
    void for_each_ref(F&& f) const {
        f(name);
        f(version_spec);
        f(extras);
    }
};

// What the body keeps across its awaits is frame-local, visible to the
// garbage collector while it waits for a version to be chosen.
Task get_package_dependencies_body(rt::Activation a) {
    PyObject* self = a.arg(0);
    PyObject* package_name = a.arg(1);
    PyObject* version = a.arg(2);
    PyObject* extras = a.arg(3);
    PyObject* from_dist = a.arg(4);
    const rt::FunctionObject* fn = a.fn;

    if (from_dist == Py_True) {
        log(fn, Level::debug,
            {RT_TEXT("Skipping dependency resolution for "), package_name, RT_TEXT(" (from current dist)")});
        co_return rt::check(PyList_New(0));
    }

    rt::FrameLocal data{a, co_await rt::await_python(a, collaborators::get_dependencies(self, package_name, version))};
    if (!rt::truthy(data.get())) co_return rt::check(PyList_New(0));

    rt::FrameLocal result{a, rt::check(PyList_New(0))};
    bool any_extras = extras != Py_None && PyList_GET_SIZE(extras) > 0;
    rt::FrameLocal requested{a, any_extras ? rt::check(PySet_New(extras)) : Ref()};

    rt::FrameLocal<rt::Items> records{a, rt::Items(data.get())};
    for (Py_ssize_t ahead = 1; ahead < 3; ++ahead) {
        if (PyObject* record = records->peek(ahead)) __builtin_prefetch(record);
    }
    bool first_record = true;
    for (;;) {
        rt::FrameLocal<Requirement> wanted{a};
        {
            Ref record = records->next();
            if (!record) break;
            Ref markers = record_get(sites.markers, record.get(), N.markers, [] { return Ref::borrow(N.empty); });
            if (excluded_by_extra(fn, markers.get(), *requested)) continue;
            Ref name = record_item(sites.name, record.get(), N.name);
            Ref version_spec = record_item(sites.version_spec, record.get(), N.version_spec);
            Ref pkg_extras =
                record_get(sites.extras, record.get(), N.extras, [] { return rt::check(PyList_New(0)); });
            wanted = Requirement{std::move(name), std::move(version_spec), std::move(pkg_extras)};
        }
        PyObject* name = wanted->name.get();
        PyObject* version_spec = wanted->version_spec.get();
        PyObject* pkg_extras = wanted->extras.get();

        warm_records_ahead(*records, std::exchange(first_record, false));
        rt::PairAwait::Result selection =
            co_await rt::await_method_pair(a, self, N._resolve_best_version, name, version_spec, pkg_extras);
        Ref chosen, flag;
        if (selection.second) {
            chosen = std::move(selection.first);
            flag = std::move(selection.second);
        } else {
            unpack_pair(selection.first.get(), chosen, flag);
        }
        PyObject* from_env = rt::truthy(flag.get()) ? Py_True : Py_False;

        if (rt::truthy(chosen.get())) {
            Ref spec = new_package_spec(fn, name, chosen.get(), pkg_extras, from_env);
            rt::check(PyList_Append(result.get(), spec.get()));
        } else {
            Ref name_text = rt::format(name);
            Ref spec_text = rt::format(version_spec);
            log(fn, Level::debug,
                {RT_TEXT("Could not resolve version for "), name_text.get(), RT_TEXT(" with spec "), spec_text.get()});
        }
    }

    Ref count = rt::decimal(PyList_GET_SIZE(result.get()));
    log(fn, Level::debug,
        {RT_TEXT("Found "), count.get(), RT_TEXT(" dependencies for "), package_name, RT_TEXT("=="), version});
    co_return result.take();
}

const rt::MethodSpec rows[] = {
    {
        .qualname = "DependencyResolver.get_package_dependencies",
        .params = {{"self"},
                   {"package_name", Default::required, Check::str, "str"},
                   {"version", Default::required, Check::str, "str"},
                   {"extras", Default::none, Check::list_or_none, "List[str]"},
                   {"from_dist", Default::false_, Check::truth, "bool"}},
        .returns = "List[PackageSpec]",
        .doc = "DependencyResolver.get_package_dependencies(self, str package_name: str, str version: str, list "
               "extras: List[str] = None, bool from_dist: bool = False) -> List[PackageSpec]\n"
               "\n"
               "Fetch package dependencies from configured indexes.\n"
               "\n"
               "Args:\n"
               "    package_name: Package name\n"
               "    version: Package version\n"
               "    extras: Optional list of extras to include\n"
               "    from_dist: If True, skip fetching dependencies (package from current dist)\n"
               "    \n"
               "Returns:\n"
               "    List of PackageSpec objects for dependencies",
        .coro = get_package_dependencies_body,
    },
};

}  // namespace

const rt::MethodTable dependency_fetching_methods = rows;

}  // namespace resolver
