// The resolution loop: breadth-first over the requested packages and their
// dependencies, first version wins, later versions recorded as conflicts,
// failed fetches recorded as errors.
#include "collaborators/collaborators.hpp"
#include "resolver/name_normalisation.hpp"
#include "resolver/record_construction.hpp"
#include "resolver/resolver.hpp"
#include "resolver/visited_pairs.hpp"
#include "runtime/attribute_site.hpp"
#include "runtime/call.hpp"
#include "runtime/coroutine.hpp"
#include "runtime/dict.hpp"
#include "runtime/globals.hpp"
#include "runtime/items.hpp"
#include "runtime/text.hpp"
#include "runtime/py_allocator.hpp"
#include "vocabulary/vocabulary.hpp"

#include <deque>

namespace resolver {

using collaborators::Level;
using collaborators::log;
using rt::Check;
using rt::Default;
using rt::Ref;
using rt::Task;
using vocabulary::N;

namespace {

struct Entry {
    Ref spec;
    bool is_direct;
    Ref parent;  // the root package's name for dependencies; null for the caller's own

    template <class F>
    void for_each_ref(F&& f) const {
        f(spec);
        f(parent);
    }
};
using Queue = std::deque<Entry, rt::PyAllocator<Entry>>;

// One cache per attribute read and method looked up in this file
// (attribute_site.hpp).
struct Sites {
    rt::AttributeRead spec_name, spec_version, spec_extras, spec_from_dist;
    rt::AttributeRead existing_source, existing_spec, is_direct;
    rt::AttributeRead package_cache, conflicts, errors;
    rt::MethodSite normalize_name;
} sites;

// `parent if parent else spec.name`: who a request is attributed to.
Ref requester(rt::Borrowed parent, rt::Borrowed spec) {
    if (parent && rt::truthy(parent)) return Ref::borrow(parent);
    return sites.spec_name.get(spec, N.name);
}

// The cache key's extras part: sorted and comma-joined, or "" for none.
Ref extras_key(rt::Borrowed spec) {
    Ref extras = sites.spec_extras.get(spec, N.extras);
    if (!rt::truthy(extras.get())) return Ref::borrow(N.empty);
    Ref sorted = rt::check(PySequence_List(extras.get()));
    rt::check(PyList_Sort(sorted.get()));
    return rt::check(PyUnicode_Join(N.comma, sorted.get()));
}

// obj.<list_attr>.append(item), the list read through `site`; an exact
// list's append cannot be replaced, so it is done directly.
void append_to(rt::AttributeRead& site, rt::Borrowed obj, rt::Borrowed list_attr, rt::Borrowed item) {
    Ref list = site.get(obj, list_attr);
    if (PyList_CheckExact(list.get())) {
        rt::check(PyList_Append(list.get(), item));
        return;
    }
    rt::call_method(list.get(), N.append, item);
}

// source.add(item), directly for an exact set.
void add_to(rt::Borrowed source, rt::Borrowed item) {
    if (PySet_CheckExact(source)) {
        rt::check(PySet_Add(source, item));
        return;
    }
    rt::call_method(source, N.add, item);
}

// A later request for an already resolved name: attribute it, and record a
// conflict when it asks for another version.
void note_repeat(const rt::FunctionObject* fn, rt::Borrowed result, rt::Borrowed existing, const Entry& entry) {
    PyObject* spec = entry.spec.get();
    Ref source = sites.existing_source.get(existing, N.source);
    add_to(source.get(), requester(entry.parent.get(), spec).get());

    Ref existing_version = sites.spec_version.get(sites.existing_spec.get(existing, N.spec).get(), N.version);
    Ref requested_version = sites.spec_version.get(spec, N.version);
    Ref differs = rt::check(PyObject_RichCompare(existing_version.get(), requested_version.get(), Py_NE));
    if (!rt::truthy(differs.get())) return;

    Ref name = sites.spec_name.get(spec, N.name);
    Ref by = entry.parent && rt::truthy(entry.parent.get()) ? entry.parent : Ref::borrow(N.direct);
    Ref conflict = rt::dict({{RT_TEXT("package"), name.get()},
                             {RT_TEXT("existing_version"), existing_version.get()},
                             {RT_TEXT("requested_version"), requested_version.get()},
                             {RT_TEXT("requested_by"), by.get()}});
    append_to(sites.conflicts, result, N.conflicts, conflict.get());

    Ref name_text = rt::format(name.get());
    Ref requested_text = rt::format(requested_version.get());
    Ref by_text = rt::format(by.get());
    Ref existing_text = rt::format(existing_version.get());
    log(fn, Level::warning,
        {RT_TEXT("Conflict: "), name_text.get(), RT_TEXT(" version "), requested_text.get(), RT_TEXT(" requested by "),
         by_text.get(), RT_TEXT(", but version "), existing_text.get(), RT_TEXT(" already resolved. Using "),
         existing_text.get(), RT_TEXT(".")});
}

// The ResolvedPackage for a name met for the first time.
Ref make_resolved(const rt::FunctionObject* fn, rt::Borrowed self, const Entry& entry) {
    PyObject* spec = entry.spec.get();
    Ref path = Ref::borrow(Py_None);
    Ref cache = sites.package_cache.get(self, N.package_cache);
    if (rt::truthy(cache.get())) {
        Ref name = sites.spec_name.get(spec, N.name);
        Ref version = sites.spec_version.get(spec, N.version);
        Ref key = extras_key(spec);
        Ref cached = collaborators::get_cached_package(cache.get(), name.get(), version.get(), key.get());
        if (rt::truthy(cached.get())) path = cached;
    }
    Ref source = rt::check(PySet_New(nullptr));
    rt::check(PySet_Add(source.get(), requester(entry.parent.get(), spec).get()));
    return new_resolved_package(fn, spec, path.get(), entry.is_direct ? Py_True : Py_False, source.get());
}

// self.get_package_dependencies(spec.name, spec.version, spec.extras,
// from_dist=spec.from_dist)
rt::Await fetch_dependencies(const rt::Activation& a, rt::Borrowed self, rt::Borrowed spec) {
    Ref name = sites.spec_name.get(spec, N.name);
    Ref version = sites.spec_version.get(spec, N.version);
    Ref extras = sites.spec_extras.get(spec, N.extras);
    Ref from_dist = sites.spec_from_dist.get(spec, N.from_dist);
    return rt::await_method_kw(a, self, N.get_package_dependencies, N.kw_from_dist, name.get(), version.get(),
                               extras.get(), from_dist.get());
}

void record_failure(const rt::FunctionObject* fn, rt::Borrowed result, rt::Borrowed spec, rt::Borrowed error) {
    Ref name = rt::format(sites.spec_name.get(spec, N.name).get());
    Ref version = rt::format(sites.spec_version.get(spec, N.version).get());
    Ref reason = rt::format(rt::check(PyObject_Str(error)).get());  // {str(e)}
    Ref message = rt::concat({RT_TEXT("Failed to fetch dependencies for "), name.get(), RT_TEXT("=="), version.get(),
                              RT_TEXT(": "), reason.get()});
    append_to(sites.errors, result, N.errors, message.get());
    log(fn, Level::error, message.get());
    rt::setattr(result, N.success, Py_False);
}

// The values of `resolved`, in order, whose is_direct is truthy (`direct`)
// or falsy. The walk goes through the dict's own iterator and owns each
// value while its attribute is read: a getter that changes `resolved` gets
// the iterator's RuntimeError, as the same comprehension would in Python.
Ref packages_where(rt::Borrowed resolved, bool direct) {
    Ref selected = rt::check(PyList_New(0));
    Ref values = rt::check(PyObject_GetIter(rt::call_method(resolved, RT_TEXT("values")).get()));
    while (PyObject* item = PyIter_Next(values.get())) {
        Ref package = Ref::steal(item);
        if (rt::truthy(sites.is_direct.get(package.get(), N.is_direct).get()) == direct) {
            rt::check(PyList_Append(selected.get(), package.get()));
        }
    }
    if (PyErr_Occurred()) rt::throw_error();
    return selected;
}

// Sets result.packages to the caller's packages first, then the rest in the
// order their names were first resolved, and logs the summary.
void finish(const rt::FunctionObject* fn, rt::Borrowed result, rt::Borrowed resolved) {
    Ref direct = packages_where(resolved, true);
    Ref indirect = packages_where(resolved, false);
    Ref packages = rt::check(PySequence_Concat(direct.get(), indirect.get()));
    rt::setattr(result, N.packages, packages.get());

    Py_ssize_t total = PyObject_Size(rt::getattr(result, N.packages).get());
    if (total < 0) rt::throw_error();
    Ref total_text = rt::decimal(total);
    Ref direct_text = rt::decimal(PyList_GET_SIZE(direct.get()));
    Ref indirect_text = rt::decimal(PyList_GET_SIZE(indirect.get()));
    log(fn, Level::info,
        {RT_TEXT("Resolved "), total_text.get(), RT_TEXT(" packages ("), direct_text.get(), RT_TEXT(" direct, "),
         indirect_text.get(), RT_TEXT(" dependencies)")});
    Ref conflicts = sites.conflicts.get(result, N.conflicts);
    if (rt::truthy(conflicts.get())) {
        Py_ssize_t count = PyObject_Size(conflicts.get());
        if (count < 0) rt::throw_error();
        log(fn, Level::warning, {RT_TEXT("Found "), rt::decimal(count).get(), RT_TEXT(" version conflicts")});
    }
}

// The bookkeeping for one entry taken from the queue: a (name, version)
// pair already seen is skipped, a name already resolved is noted as a
// repeat; otherwise the name is resolved now, and true says its
// dependencies are to be fetched.
bool admit(const rt::FunctionObject* fn, rt::Borrowed self, rt::Borrowed result, rt::Borrowed resolved,
           VisitedPairs& visited, const Entry& entry) {
    PyObject* spec = entry.spec.get();
    Ref normalized = normalized_key(sites.normalize_name, self, sites.spec_name.get(spec, N.name).get());
    if (!visited.first_visit(normalized.get(), sites.spec_version.get(spec, N.version).get())) return false;

    PyObject* found = nullptr;
    if (rt::check(PyDict_GetItemRef(resolved, normalized.get(), &found))) {
        Ref existing = Ref::steal(found);
        note_repeat(fn, result, existing.get(), entry);
        return false;
    }

    Ref package = make_resolved(fn, self, entry);
    rt::check(PyDict_SetItem(resolved, normalized.get(), package.get()));
    return true;
}

// Everything the walk keeps across its awaits is frame-local, so that the
// garbage collector sees the queue, the result and the bookkeeping of a
// suspended resolution.
Task resolve_body(rt::Activation a) {
    PyObject* self = a.arg(0);
    const rt::FunctionObject* fn = a.fn;

    PyObject* success[] = {Py_True};
    rt::FrameLocal result{a, rt::call_kw(rt::global(fn, N.ResolutionResult).get(), success, 0, N.kw_success)};
    rt::FrameLocal resolved{a, rt::check(PyDict_New())};
    rt::FrameLocal<Queue> queue{a};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(a.arg(1)); ++i) {
        queue->push_back({Ref::borrow(PyList_GET_ITEM(a.arg(1), i)), true, {}});
    }
    rt::FrameLocal<VisitedPairs> visited{a};

    while (!queue->empty()) {
        rt::FrameLocal<Entry> entry{a, std::move(queue->front())};
        queue->pop_front();
        if (!admit(fn, self, result.get(), resolved.get(), *visited, *entry)) continue;
        PyObject* spec = entry->spec.get();

        Ref failure;  // set only after the await
        try {
            Ref deps = co_await fetch_dependencies(a, self, spec);
            rt::Items dependencies(deps.get());
            while (Ref dependency = dependencies.next()) {
                queue->push_back({std::move(dependency), false, requester(entry->parent.get(), spec)});
            }
        } catch (rt::PyError&) {
            failure = rt::take_if_exception();
        }
        if (failure) {
            rt::HandledException handling(a, failure.get());
            record_failure(fn, result.get(), spec, failure.get());
        }
    }

    finish(fn, result.get(), resolved.get());
    co_return result.take();
}

const rt::MethodSpec rows[] = {
    {
        .qualname = "DependencyResolver.resolve",
        .params = {{"self"}, {"package_specs", Default::required, Check::list, "List[PackageSpec]"}},
        .returns = "ResolutionResult",
        .doc = "DependencyResolver.resolve(self, list package_specs: List[PackageSpec]) -> ResolutionResult\n"
               "\n"
               "Resolve dependencies for a list of package specifications.\n"
               "\n"
               "Args:\n"
               "    package_specs: List of PackageSpec objects to resolve\n"
               "    \n"
               "Returns:\n"
               "    ResolutionResult with resolved packages, conflicts, and errors",
        .coro = resolve_body,
    },
};

}  // namespace

const rt::MethodTable resolution_loop_methods = rows;

}  // namespace resolver
