// _versions_probe: the version engine's answers as Python values, for the
// differential tests. Every function takes text and returns plain data.
//
//   parse(text)             -> "hand_back" | None (invalid) |
//                              (epoch, release, pre, post, dev, local, is_prerelease, is_devrelease)
//   compare(a, b)           -> -1 | 0 | 1 (both must parse)
//   family(release)         -> family index | None
//   known_releases()        -> ((release, family name), ...), oldest first
//   parse_specifier_set(text, release)       -> "ok" | "invalid" | "hand_back"
//   contains(spec, [candidates], release)    -> "invalid" | "hand_back" | [True | False | "hand_back", ...]
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string_view>

#include "runtime/ref.hpp"
#include "versions/engine.hpp"

namespace {

using rt::Ref;
using namespace versions;

// Returns nullopt with the Python error left set when o is not a str or cannot be encoded. The
// view points into the object's own UTF-8 buffer, so it is only valid while o is alive.
std::optional<std::string_view> text_of(PyObject* o) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(o, &size);
    if (!data) return std::nullopt;
    return std::string_view(data, static_cast<std::size_t>(size));
}

// Both failures return nullopt with an error set: a non-str argument raises TypeError from
// text_of, and an unknown release raises ValueError. Callers can therefore just return nullptr.
std::optional<Family> family_arg(PyObject* release) {
    std::optional<std::string_view> text = text_of(release);
    if (!text) return std::nullopt;
    std::optional<Family> family = family_of_release(*text);
    if (!family) PyErr_Format(PyExc_ValueError, "not a known packaging release: %R", release);
    return family;
}

// The METH_FASTCALL functions receive a raw argument count, so they check it here. A wrong count
// raises an error such as "compare() takes 2 arguments (3 given)".
bool arity(const char* name, Py_ssize_t nargs, Py_ssize_t expected) {
    if (nargs == expected) return true;
    PyErr_Format(PyExc_TypeError, "%s() takes %zd arguments (%zd given)", name, expected, nargs);
    return false;
}

// Any Outcome other than ok or invalid is reported as "hand_back".
PyObject* outcome_name(Outcome o) {
    return PyUnicode_FromString(o == Outcome::ok ? "ok" : o == Outcome::invalid ? "invalid" : "hand_back");
}

PyObject* number(uint64_t n) { return PyLong_FromUnsignedLongLong(n); }

PyObject* none() { return Ref::borrow(Py_None).release(); }

PyObject* optional_number(bool present, uint64_t n) { return present ? number(n) : none(); }

// Builds the 8-tuple returned by parse(). For example, epoch 1, release 2.0, rc1 and post 3 become
// 1, (2, 0), ("rc", 1), 3. Absent pre, post, dev and local become None. Any allocation failure
// returns nullptr, and the Refs drop whatever was already built.
PyObject* fields(const Version& v) {
    Ref release = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(v.release.size())));
    if (!release) return nullptr;
    for (std::size_t k = 0; k < v.release.size(); ++k) {
        PyObject* part = number(v.release[k]);
        if (!part) return nullptr;
        // PyTuple_SET_ITEM steals part, so it needs no release of its own. If a later part fails,
        // the release Ref frees the tuple together with the parts already stored.
        PyTuple_SET_ITEM(release.get(), static_cast<Py_ssize_t>(k), part);
    }
    Ref pre = Ref::borrow(Py_None);
    if (v.pre != PreKind::none) {
        const char* label = v.pre == PreKind::a ? "a" : v.pre == PreKind::b ? "b" : "rc";
        pre = Ref::steal(Py_BuildValue("(sK)", label, static_cast<unsigned long long>(v.pre_number)));
        if (!pre) return nullptr;
    }
    Ref post = Ref::steal(optional_number(v.has_post, v.post_number));
    Ref dev = Ref::steal(optional_number(v.has_dev, v.dev_number));
    Ref local = v.has_local() ? Ref::steal(PyUnicode_FromStringAndSize(v.local.data(),
                                                                        static_cast<Py_ssize_t>(v.local.size())))
                              : Ref::borrow(Py_None);
    // The three results are checked together after all are built, so a failure in one still leaves
    // the others to be freed by their Refs.
    if (!post || !dev || !local) return nullptr;
    // "O" adds its own reference to each object, so the Refs keep and later drop theirs.
    return Py_BuildValue("(KOOOOOOO)", static_cast<unsigned long long>(v.epoch), release.get(), pre.get(), post.get(),
                         dev.get(), local.get(), is_prerelease(v) ? Py_True : Py_False,
                         is_devrelease(v) ? Py_True : Py_False);
}

// Gives three kinds of answer: the field tuple for ok, None for invalid, and the string
// "hand_back" otherwise.
PyObject* probe_parse(PyObject*, PyObject* arg) {
    std::optional<std::string_view> text = text_of(arg);
    if (!text) return nullptr;
    Version v;
    switch (parse_version(*text, v)) {
        case Outcome::ok:
            return fields(v);
        case Outcome::invalid:
            return none();
        case Outcome::hand_back:
            break;
    }
    return PyUnicode_FromString("hand_back");
}

// Used wherever a version must be decided. Both invalid and hand_back become ValueError, so a test
// sees an error rather than a made-up answer.
bool parse_decided(PyObject* arg, Version& v) {
    std::optional<std::string_view> text = text_of(arg);
    if (!text) return false;
    if (parse_version(*text, v) != Outcome::ok) {
        PyErr_Format(PyExc_ValueError, "the engine does not parse %R", arg);
        return false;
    }
    return true;
}

PyObject* probe_compare(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!arity("compare", nargs, 2)) return nullptr;
    Version a;
    Version b;
    if (!parse_decided(args[0], a) || !parse_decided(args[1], b)) return nullptr;
    int c = compare(a, b);
    // Reduces the engine's comparison sign to -1, 0 or 1; for example, 5 becomes 1.
    return PyLong_FromLong(c < 0 ? -1 : (c > 0 ? 1 : 0));
}

// Unlike family_arg, an unknown release returns None instead of raising ValueError, though a
// non-str argument still raises.
PyObject* probe_family(PyObject*, PyObject* arg) {
    std::optional<std::string_view> text = text_of(arg);
    if (!text) return nullptr;
    std::optional<Family> family = family_of_release(*text);
    if (!family) return none();
    return PyLong_FromLong(static_cast<long>(*family));
}

PyObject* probe_known_releases(PyObject*, PyObject*) {
    std::span<const KnownRelease> known = known_releases();
    Ref pairs = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(known.size())));
    if (!pairs) return nullptr;
    for (std::size_t i = 0; i < known.size(); ++i) {
        std::string_view family = family_name(known[i].family);
        // "s#" takes a pointer and a length, so the release and family views need no terminating
        // NUL.
        PyObject* pair = Py_BuildValue("(s#s#)", known[i].release.data(), static_cast<Py_ssize_t>(known[i].release.size()),
                                       family.data(), static_cast<Py_ssize_t>(family.size()));
        if (!pair) return nullptr;
        PyTuple_SET_ITEM(pairs.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return pairs.release();
}

PyObject* probe_parse_specifier_set(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!arity("parse_specifier_set", nargs, 2)) return nullptr;
    std::optional<std::string_view> text = text_of(args[0]);
    // family_arg is skipped when text already failed, which keeps the TypeError from text_of.
    // Either failure leaves family empty, so one check covers both.
    std::optional<Family> family = text ? family_arg(args[1]) : std::nullopt;
    if (!family) return nullptr;
    SpecifierSet set;
    // The parsed set is thrown away, and only the outcome is reported.
    return outcome_name(parse_specifier_set(*text, *family, set));
}

PyObject* probe_contains(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!arity("contains", nargs, 3)) return nullptr;
    std::optional<std::string_view> text = text_of(args[0]);
    std::optional<Family> family = text ? family_arg(args[2]) : std::nullopt;
    if (!family) return nullptr;
    SpecifierSet set;
    Outcome parsed = parse_specifier_set(*text, *family, set);
    // A specifier that is invalid or handed back returns a single string instead of a list.
    if (parsed != Outcome::ok) return outcome_name(parsed);

    // PySequence_Fast yields a list or tuple that can be indexed directly. A non-sequence raises
    // TypeError with this message.
    Ref candidates = Ref::steal(PySequence_Fast(args[1], "candidates must be a sequence"));
    if (!candidates) return nullptr;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(candidates.get());
    Ref answers = Ref::steal(PyList_New(n));
    if (!answers) return nullptr;
    Version candidate;
    for (Py_ssize_t i = 0; i < n; ++i) {
        // One candidate that does not parse aborts the whole call with ValueError, and answers
        // already built are freed along with the list.
        if (!parse_decided(PySequence_Fast_GET_ITEM(candidates.get(), i), candidate)) return nullptr;
        bool result = false;
        // hand_back is reported per candidate, and result is read only when contains reports ok.
        PyObject* answer = contains(set, candidate, *family, result) == Outcome::ok
                               ? Ref::borrow(result ? Py_True : Py_False).release()
                               : PyUnicode_FromString("hand_back");
        if (!answer) return nullptr;
        PyList_SET_ITEM(answers.get(), i, answer);
    }
    return answers.release();
}

// The fastcall entries are cast through void(*)() to PyCFunction, and METH_FASTCALL tells CPython
// their real signature. The all-null entry ends the table.
PyMethodDef methods[] = {
    {"parse", probe_parse, METH_O, nullptr},
    {"compare", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(probe_compare)), METH_FASTCALL, nullptr},
    {"family", probe_family, METH_O, nullptr},
    {"known_releases", probe_known_releases, METH_NOARGS, nullptr},
    {"parse_specifier_set",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(probe_parse_specifier_set)), METH_FASTCALL, nullptr},
    {"contains", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(probe_contains)), METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// m_size 0 means the module keeps no per-module state.
PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "_versions_probe", "The version engine, exposed for tests.", 0, methods,
    nullptr,               nullptr,           nullptr,                                  nullptr,
};

}  // namespace

// CPython looks up PyInit_ followed by the module name, which is why the name contains a double
// underscore.
PyMODINIT_FUNC PyInit__versions_probe() { return PyModule_Create(&module); }
