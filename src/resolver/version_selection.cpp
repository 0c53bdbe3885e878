// Version selection: the environment first, then the newest stable release
// listed by the indexes that satisfies the specifier.
#include "collaborators/collaborators.hpp"
#include "resolver/native_selection.hpp"
#include "resolver/resolver.hpp"
#include "resolver/text_patterns.hpp"
#include "runtime/call.hpp"
#include "runtime/coroutine.hpp"
#include "runtime/globals.hpp"
#include "runtime/text.hpp"
#include "runtime/py_allocator.hpp"
#include "vocabulary/vocabulary.hpp"

#include <vector>

namespace resolver {

using collaborators::Level;
using collaborators::log;
using rt::Check;
using rt::Default;
using rt::Ref;
using rt::Task;
using vocabulary::N;

namespace {

Ref checked_str_result(Ref value) {
    if (value.get() != Py_None && !PyUnicode_CheckExact(value.get())) rt::raise_result_type("str", value.get());
    return value;
}

// `except (<module global class_name>, Exception) as e` for the PyError
// being handled: the class is looked up only now, while the exception counts
// as handled; returns the exception when it matches, else rethrows it.
Ref take_matching(const rt::Activation& a, rt::Borrowed class_name) {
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

struct Candidate {
    Ref parsed;
    Ref listed;
};
using Candidates = std::vector<Candidate, rt::PyAllocator<Candidate>>;

// Parses each listed version once; keeps the stable releases (and, when a
// specifier is given, those it contains). A listed version that fails in any
// ordinary way is skipped silently.
Candidates stable_candidates(const rt::Activation& a, rt::Borrowed versions, rt::Borrowed specifier) {
    Candidates found;
    Ref iter = rt::check(PyObject_GetIter(versions));
    while (PyObject* item = PyIter_Next(iter.get())) {
        Ref element = Ref::steal(item);
        try {
            Ref parsed = rt::call(rt::global(a.fn, N.Version).get(), element.get());
            if (rt::truthy(rt::getattr(parsed.get(), N.is_prerelease).get())) continue;
            if (rt::truthy(rt::getattr(parsed.get(), N.is_devrelease).get())) continue;
            if (specifier && !rt::check(PySequence_Contains(specifier, parsed.get()))) continue;
            found.push_back({std::move(parsed), std::move(element)});
        } catch (rt::PyError&) {
            take_matching(a, N.InvalidVersion);
        }
    }
    if (PyErr_Occurred()) rt::throw_error();
    return found;
}

// The selection rule: of the stable candidates, the listed string of the
// highest; among equal versions the one listed first, as a stable sort from
// highest to lowest would leave it. choose() in native_selection.cpp applies
// the same rule to the engine's versions (no Python objects, for speed);
// test_generated_selections_match and test_chosen_selections_match in
// tests/test_native_selection.py keep the two equal, listings of equal
// spellings among their cases.
Ref highest(const Candidates& candidates) {
    const Candidate* best = &candidates.front();
    for (const Candidate& c : candidates) {
        if (rt::check(PyObject_RichCompareBool(best->parsed.get(), c.parsed.get(), Py_LT))) best = &c;
    }
    return best->listed;
}


Task resolve_best_version_body(rt::Activation a) {
    PyObject* self = a.arg(0);
    PyObject* package_name = a.arg(1);
    PyObject* version_spec = a.arg(2);
    PyObject* extras = a.arg(3);
    const rt::FunctionObject* fn = a.fn;

    {
        Ref dist_version = collaborators::check_specifier_in_dist(self, package_name, version_spec, extras);
        if (rt::truthy(dist_version.get())) {
            Ref text = rt::format(dist_version.get());
            log(fn, Level::info,
                {RT_TEXT("Package "), package_name, RT_TEXT(" satisfied by current distribution: "), text.get()});
            co_return rt::return_pair(a, dist_version.get(), Py_True);
        }
    }

    // `not version_spec or not version_spec.strip()`; the argument is an exact str.
    if (rt::is_blank(version_spec)) {
        Ref latest = co_await rt::await_method(a, self, N._get_latest_version, package_name);
        co_return rt::return_pair(a, latest.get(), Py_False);
    }

    if (!rt::truthy(rt::global(fn, N.PACKAGING_AVAILABLE).get())) {
        log(fn, Level::warning, RT_TEXT("packaging library not available, falling back to exact version matching"));
        if (standard_re(fn)) {
            if (Ref pinned = exact_pin(version_spec)) co_return rt::return_pair(a, pinned.get(), Py_False);
        } else {
            Ref re = rt::global(fn, N.re);
            Ref pin = rt::call_method(re.get(), N.match, N.exact_pin_re.get(), version_spec);
            if (rt::truthy(pin.get())) {
                co_return rt::return_pair(a, rt::call_method(pin.get(), N.group, N.one.get()).get(), Py_False);
            }
        }
        log(fn, Level::debug,
            {RT_TEXT("Non-exact version spec '"), version_spec, RT_TEXT("' for "), package_name,
             RT_TEXT(", using latest")});
        Ref latest = co_await rt::await_method(a, self, N._get_latest_version, package_name);
        co_return rt::return_pair(a, latest.get(), Py_False);
    }

    // The engine parses the specifier while packaging is untouched; any other
    // text is built by what `SpecifierSet` holds, exactly as before. Kept
    // across the awaits below: frame-local.
    NativeSpecifier native;
    rt::FrameLocal specifier{a};
    rt::FrameLocal invalid{a};
    if (!native.prepare(fn, version_spec)) {
        try {
            specifier = rt::call(rt::global(fn, N.SpecifierSet).get(), version_spec);
        } catch (rt::PyError&) {
            invalid = take_matching(a, N.InvalidSpecifier);
        }
    }
    if (invalid) {
        // Still handling the specifier error: whatever fails from here on
        // carries it as __context__.
        rt::HandledException handling(a, invalid.get());
        {
            Ref reason = rt::format(invalid.get());
            log(fn, Level::warning,
                {RT_TEXT("Invalid version specifier '"), version_spec, RT_TEXT("' for "), package_name, RT_TEXT(": "),
                 reason.get()});
        }
        Ref latest = co_await rt::await_method(a, self, N._get_latest_version, package_name);
        co_return rt::return_pair(a, latest.get(), Py_False);
    }

    Ref versions = co_await rt::await_method(a, self, N._get_all_versions, package_name);
    if (!rt::truthy(versions.get())) co_return Ref::borrow(N.none_false);

    Ref best;
    if (std::optional<Ref> decided = native_best_match(fn, native, version_spec, versions.get())) {
        best = std::move(*decided);
    } else {
        if (!specifier) specifier = native.build_with_packaging(version_spec);
        Candidates matching = stable_candidates(a, versions.get(), specifier.get());
        if (!matching.empty()) best = highest(matching);
    }
    if (!best) {
        log(fn, Level::warning,
            {RT_TEXT("No stable versions of "), package_name, RT_TEXT(" match specifier "), version_spec});
        co_return Ref::borrow(N.none_false);
    }
    co_return rt::return_pair(a, best.get(), Py_False);
}

Task get_latest_version_body(rt::Activation a) {
    PyObject* self = a.arg(0);
    PyObject* package_name = a.arg(1);

    Ref versions = co_await rt::await_method(a, self, N._get_all_versions, package_name);
    if (!rt::truthy(versions.get())) co_return Ref::borrow(Py_None);

    if (rt::truthy(rt::global(a.fn, N.PACKAGING_AVAILABLE).get())) {
        if (std::optional<Ref> decided = native_latest(a.fn, versions.get())) {
            if (*decided) co_return checked_str_result(std::move(*decided));
        } else {
            Candidates stable = stable_candidates(a, versions.get(), nullptr);
            if (!stable.empty()) co_return checked_str_result(highest(stable));
        }
    }
    co_return checked_str_result(rt::check(PyObject_GetItem(versions.get(), N.zero)));
}

Task get_all_versions_body(rt::Activation a) {
    Ref versions = co_await rt::await_python(a, collaborators::get_versions(a.arg(0), a.arg(1)));
    if (versions.get() != Py_None && !PyList_CheckExact(versions.get())) rt::raise_result_type("list", versions.get());
    co_return versions;
}

const rt::MethodSpec rows[] = {
    {
        .qualname = "DependencyResolver._resolve_best_version",
        .params = {{"self"},
                   {"package_name", Default::required, Check::str, "str"},
                   {"version_spec", Default::required, Check::str, "str"},
                   {"extras", Default::none, Check::list_or_none, "List[str]"}},
        .returns = "Tuple[Optional[str], bool]",
        .doc = "DependencyResolver._resolve_best_version(self, str package_name: str, str version_spec: str, list "
               "extras: List[str] = None) -> Tuple[Optional[str], bool]\n"
               "\n"
               "Resolve the best version for a package given a version specifier.\n"
               "\n"
               "First checks current Python distribution, then falls back to package index.\n"
               "\n"
               "Uses packaging library for proper version constraint handling.\n"
               "Supports: ==, >=, <=, >, <, !=, ~=, and compound specifiers.\n"
               "\n"
               "Args:\n"
               "    package_name: Package name to query\n"
               "    version_spec: Version specifier (e.g., \">=1.0.0,<2.0.0\")\n"
               "    extras: Optional list of extras to check. Used when checking current\n"
               "            environment to verify extras are available. Not used for\n"
               "            package index lookups as those don't validate extras.\n"
               "    \n"
               "Returns:\n"
               "    Tuple of (version_string, from_dist) where from_dist is True if version\n"
               "    came from current distribution, False if from package index.\n"
               "    Returns (None, False) if no match found.",
        .coro = resolve_best_version_body,
    },
    {
        .qualname = "DependencyResolver._get_latest_version",
        .params = {{"self"}, {"package_name", Default::required, Check::str, "str"}},
        .returns = "Optional[str]",
        .doc = "DependencyResolver._get_latest_version(self, str package_name: str) -> Optional[str]\n"
               "\n"
               "Get the latest stable version of a package.",
        .coro = get_latest_version_body,
    },
    {
        .qualname = "DependencyResolver._get_all_versions",
        .params = {{"self"}, {"package_name", Default::required, Check::str, "str"}},
        .returns = "List[str]",
        .doc = "DependencyResolver._get_all_versions(self, str package_name: str) -> List[str]\n"
               "\n"
               "Get all available versions of a package.",
        .coro = get_all_versions_body,
    },
};

}  // namespace

const rt::MethodTable version_selection_methods = rows;

}  // namespace resolver
