#include "resolver/text_patterns.hpp"

#include "resolver/change_watchers.hpp"
#include "resolver/untouched.hpp"
#include "runtime/call.hpp"
#include "runtime/globals.hpp"
#include "runtime/lifetime.hpp"
#include "vocabulary/vocabulary.hpp"

#include <array>
#include <cstdint>

namespace resolver {

using rt::Ref;
using vocabulary::N;

namespace {

// The standard `re` and its functions as the module imported them, when
// what it imported is the standard library's own; and whether anything of
// it changed since.
struct StandardRe {
    RememberedObject module;
    RememberedObject sub;
    RememberedObject match;
    RememberedObject search;
};
StandardRe standard;
ChangeFlag re_changed;

// The pins found lately, by the exact str they were found in. The same
// specifier object (a dependency met again for each package that needs it)
// then gives the same str back, whose hash is already known when it is
// used as a key; holding the specifier keeps its address from being reused.
struct PinMemo {
    struct Row {
        rt::ProcessRef spec;
        rt::ProcessRef pin;
    };
    std::array<Row, 1024> rows;

    Row& row_for(rt::Borrowed spec) {
        return rows[(reinterpret_cast<std::uintptr_t>(spec.get()) >> 4) % rows.size()];
    }
    void forget() {
        for (Row& row : rows) {
            row.spec.reset();
            row.pin.reset();
        }
    }
};
PinMemo pin_memo;

// The folder the interpreter found its standard library in at start-up (the
// one the frozen `os` reports as its own); sysconfig's answer where the
// interpreter does not say, which costs an import.
Ref standard_library_folder() {
    PyObject* found = PySys_GetObject("_stdlib_dir");  // borrowed; nullptr, no error, when absent
    if (found && PyUnicode_Check(found)) return Ref::borrow(found);
    Ref sysconfig = rt::check(PyImport_ImportModule("sysconfig"));
    return rt::call_method(sysconfig.get(), rt::check(PyUnicode_FromString("get_path")).get(),
                           rt::check(PyUnicode_FromString("stdlib")).get());
}

// The file the import system loads `re` from on the standard library's path
// (whatever sys.modules or an earlier entry of sys.path holds).
Ref standard_re_origin() {
    Ref stdlib = standard_library_folder();
    Ref machinery = rt::check(PyImport_ImportModule("importlib.machinery"));
    Ref finder = rt::getattr(machinery.get(), rt::check(PyUnicode_FromString("PathFinder")).get());
    Ref path = rt::check(PyList_New(1));
    PyList_SET_ITEM(path.get(), 0, stdlib.release());
    Ref spec = rt::call_method(finder.get(), rt::check(PyUnicode_FromString("find_spec")).get(), N.re.get(), path.get());
    if (spec.get() == Py_None) return {};
    return rt::getattr(spec.get(), rt::check(PyUnicode_FromString("origin")).get());
}

// `name` in the module's dictionary when it is a function compiled from
// `origin` with that dictionary as its globals: a function of the standard
// module itself, not a stand-in of the same name. A null Ref otherwise.
Ref own_function(rt::Borrowed module_dict, rt::Borrowed name, rt::Borrowed origin) {
    PyObject* found = nullptr;
    rt::check(PyDict_GetItemRef(module_dict, name, &found));
    Ref function = Ref::steal(found);
    if (!function || !PyFunction_Check(function.get()) || PyFunction_GET_GLOBALS(function.get()) != module_dict)
        return {};
    Ref filename = rt::getattr(PyFunction_GET_CODE(function.get()), rt::check(PyUnicode_FromString("co_filename")));
    if (!rt::check(PyObject_RichCompareBool(filename.get(), origin, Py_EQ))) return {};
    return function;
}

bool is_separator(Py_UCS4 c) { return c == '-' || c == '_' || c == '.'; }
bool is_ascii_digit(Py_UCS4 c) { return c >= '0' && c <= '9'; }
bool is_pin_char(Py_UCS4 c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-';
}
bool is_quote(Py_UCS4 c) { return c == '\'' || c == '"'; }

// A str's characters read at their stored width, so the scans below compile
// to plain loads (most texts here are one byte per character).
template <class Char>
class Text {
public:
    explicit Text(rt::Borrowed s)
        : data_(static_cast<const Char*>(PyUnicode_DATA(s.get()))), length_(PyUnicode_GET_LENGTH(s.get())) {}
    Py_ssize_t length() const { return length_; }
    Py_UCS4 at(Py_ssize_t i) const { return data_[i]; }
    Py_ssize_t skip_space(Py_ssize_t i) const {
        while (i < length_ && Py_UNICODE_ISSPACE(at(i))) ++i;
        return i;
    }
    bool has(Py_ssize_t i, const char* ascii) const {
        for (; *ascii; ++ascii, ++i) {
            if (i >= length_ || at(i) != static_cast<Py_UCS4>(*ascii)) return false;
        }
        return true;
    }

private:
    const Char* data_;
    Py_ssize_t length_;
};

// scan(text) with `s` read at its own width.
template <class Scan>
Ref scan_text(rt::Borrowed s, Scan scan) {
    switch (PyUnicode_KIND(s.get())) {
        case PyUnicode_1BYTE_KIND:
            return scan(Text<Py_UCS1>(s));
        case PyUnicode_2BYTE_KIND:
            return scan(Text<Py_UCS2>(s));
        default:
            return scan(Text<Py_UCS4>(s));
    }
}

}  // namespace

void remember_standard_re(rt::Borrowed re_module) {
    pin_memo.forget();
    for (RememberedObject* held : {&standard.module, &standard.sub, &standard.match, &standard.search}) held->forget();
    if (!PyModule_CheckExact(re_module)) return;
    Ref origin = standard_re_origin();
    if (!origin || !PyUnicode_Check(origin.get())) return;
    PyObject* dict = PyModule_GetDict(re_module);
    Ref sub = own_function(dict, N.sub, origin.get());
    Ref match = own_function(dict, N.match, origin.get());
    Ref search = own_function(dict, N.search, origin.get());
    if (!sub || !match || !search) return;
    if (!add_change_watchers() || !watch_dict(dict, re_changed) || !watch_functions_of(dict, re_changed)) return;
    standard.module.remember(Ref::borrow(re_module));
    standard.sub.remember(std::move(sub));
    standard.match.remember(std::move(match));
    standard.search.remember(std::move(search));
}

bool standard_re(const rt::FunctionObject* fn) {
    // The watcher on re's dictionary raises re_changed at any change to it,
    // so while it is down the remembered module still holds the remembered
    // functions: only the module's own global `re` needs looking up.
    if (re_changed.changed) return false;
    return standard.module.is(rt::global(fn, N.re));
}

namespace {

template <class Char>
Ref collapse_separators_in(const Text<Char>& text, rt::Borrowed lowered) {
    const Py_ssize_t n = text.length();
    bool changes = false;
    for (Py_ssize_t i = 0; i < n && !changes; ++i) {
        Py_UCS4 c = text.at(i);
        if (!is_separator(c)) continue;
        changes = c != '-' || (i + 1 < n && is_separator(text.at(i + 1)));
    }
    if (!changes) return Ref::borrow(lowered);

    Ref out = rt::check(PyUnicode_New(n, PyUnicode_MAX_CHAR_VALUE(lowered)));
    int kind = PyUnicode_KIND(out.get());
    void* data = PyUnicode_DATA(out.get());
    Py_ssize_t written = 0;
    for (Py_ssize_t i = 0; i < n;) {
        Py_UCS4 c = text.at(i);
        if (is_separator(c)) {
            while (i < n && is_separator(text.at(i))) ++i;
            PyUnicode_WRITE(kind, data, written++, '-');
        } else {
            PyUnicode_WRITE(kind, data, written++, c);
            ++i;
        }
    }
    // Shrinking may leave a wider kind than needed; a substring copy gives the
    // canonical representation.
    return rt::check(PyUnicode_Substring(out.get(), 0, written));
}

template <class Char>
Ref exact_pin_in(const Text<Char>& text, rt::Borrowed spec) {
    Py_ssize_t i = text.skip_space(0);
    if (!text.has(i, "==")) return {};
    i = text.skip_space(i + 2);
    if (i >= text.length() || !is_ascii_digit(text.at(i))) return {};
    Py_ssize_t end = i + 1;
    while (end < text.length() && is_pin_char(text.at(end))) ++end;
    return rt::check(PyUnicode_Substring(spec, i, end));
}

template <class Char>
Ref required_extra_in(const Text<Char>& text, rt::Borrowed markers) {
    for (Py_ssize_t start = 0; start < text.length(); ++start) {
        if (!text.has(start, "extra")) continue;
        Py_ssize_t i = text.skip_space(start + 5);
        if (!text.has(i, "==")) continue;
        i = text.skip_space(i + 2);
        if (i >= text.length() || !is_quote(text.at(i))) continue;
        Py_ssize_t end = i + 1;
        while (end < text.length() && !is_quote(text.at(end))) ++end;
        if (end == i + 1 || end >= text.length()) continue;
        return rt::check(PyUnicode_Substring(markers, i + 1, end));
    }
    return {};
}

}  // namespace

Ref collapse_separators(rt::Borrowed lowered) {
    return scan_text(lowered, [lowered](const auto& text) { return collapse_separators_in(text, lowered); });
}

Ref exact_pin(rt::Borrowed spec) {
    auto scan = [spec] { return scan_text(spec, [spec](const auto& text) { return exact_pin_in(text, spec); }); };
    if (!PyUnicode_CheckExact(spec)) return scan();
    PinMemo::Row& row = pin_memo.row_for(spec);
    if (row.spec.get() == spec.get()) return row.pin.ref();
    Ref pin = scan();
    if (pin) {
        row.spec.set(Ref::borrow(spec));
        row.pin.set(pin);
    }
    return pin;
}

Ref required_extra(rt::Borrowed markers) {
    return scan_text(markers, [markers](const auto& text) { return required_extra_in(text, markers); });
}

}  // namespace resolver
