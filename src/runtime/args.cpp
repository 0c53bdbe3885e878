/*
 * Binds a call's positional and keyword arguments to a method's parameter table and produces the
 * interpreter's TypeError wording. bind_method_arguments puts self in front and tries two
 * shortcuts: a plain positional call, and a single keyword matched by identity. Any other call
 * goes through bind_arguments' general path. Every successful path ends in apply_checks, which
 * turns truth parameters into True or False and refuses values of the wrong exact type. The search
 * for a "Did you mean" suggestion runs only when an unknown keyword is about to be reported.
 */
#include "runtime/args.hpp"

#include "runtime/call.hpp"
#include "runtime/function.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace rt {

namespace {

Py_ssize_t count_defaults(const MethodSpec& spec) {
    Py_ssize_t n = 0;
    for (int i = 0; i < spec.params.size(); ++i) n += spec.params[i].def != Default::required;
    return n;
}

// With four parameters, one of them defaulted, the message reads "takes from 3 to 4 positional
// arguments but 5 were given". For a method, self is counted in both numbers.
[[noreturn]] void too_many_positional(const MethodSpec& spec, PyObject* qualname, Py_ssize_t given) {
    Py_ssize_t total = spec.params.size();
    Py_ssize_t min = total - count_defaults(spec);
    Ref takes = min == total ? check(PyUnicode_FromFormat("%zd positional argument%s", total, total == 1 ? "" : "s"))
                             : check(PyUnicode_FromFormat("from %zd to %zd positional arguments", min, total));
    raise_format(PyExc_TypeError, "%U() takes %U but %zd %s given", qualname, takes.get(), given,
                 given == 1 ? "was" : "were");
}

// Lists every missing required parameter in one message, not only the first one.
[[noreturn]] void missing_arguments(const MethodSpec& spec, PyObject* qualname, PyObject** out) {
    Ref names = check(PyList_New(0));
    for (int i = 0; i < spec.params.size(); ++i) {
        if (out[i] || spec.params[i].def != Default::required) continue;
        Ref quoted = check(PyUnicode_FromFormat("'%s'", spec.params[i].name));
        check(PyList_Append(names.get(), quoted.get()));
    }
    Py_ssize_t n = PyList_GET_SIZE(names.get());
    Ref listed;
    if (n == 1) {
        listed = Ref::borrow(PyList_GET_ITEM(names.get(), 0));
    } else {
        // 'a' and 'b' / 'a', 'b', and 'c', as the interpreter words it.
        Ref last = Ref::borrow(PyList_GET_ITEM(names.get(), n - 1));
        // The last name is taken out before the others are joined. Three names become "'a', 'b'"
        // plus ", and 'c'".
        check(PyList_SetSlice(names.get(), n - 1, n, nullptr));
        Ref sep = check(PyUnicode_FromString(", "));
        Ref head = check(PyUnicode_Join(sep.get(), names.get()));
        listed = check(PyUnicode_FromFormat(n == 2 ? "%U and %U" : "%U, and %U", head.get(), last.get()));
    }
    raise_format(PyExc_TypeError, "%U() missing %zd required positional argument%s: %U", qualname, n,
                 n == 1 ? "" : "s", listed.get());
}

// The interpreter's "Did you mean" search over the parameter names: the
// closest name by its weighted edit distance (case changes cost less), if
// close enough.
constexpr Py_ssize_t kMoveCost = 2, kCaseCost = 1, kMaxStringSize = 40;

Py_ssize_t substitution_cost(char a, char b) {
    // Letters that differ only in case share their low five bits. Any other pair of characters
    // that differs there can't be a case variant and costs a full move.
    if ((a & 31) != (b & 31)) return kMoveCost;
    if (a == b) return 0;
    if ('A' <= a && a <= 'Z') a += 'a' - 'A';
    if ('A' <= b && b <= 'Z') b += 'a' - 'A';
    return a == b ? kCaseCost : kMoveCost;
}

Py_ssize_t edit_distance(const char* a, Py_ssize_t a_size, const char* b, Py_ssize_t b_size, Py_ssize_t max_cost) {
    while (a_size && b_size && a[0] == b[0]) ++a, ++b, --a_size, --b_size;
    while (a_size && b_size && a[a_size - 1] == b[b_size - 1]) --a_size, --b_size;
    // Common prefixes and suffixes are stripped first, so if one side is now empty, only the
    // remaining characters count, at 2 each.
    if (a_size == 0 || b_size == 0) return (a_size + b_size) * kMoveCost;
    // The row below holds at most kMaxStringSize entries, so longer text is simply reported as too
    // far.
    if (a_size > kMaxStringSize || b_size > kMaxStringSize) return max_cost + 1;
    if (b_size < a_size) {
        std::swap(a, b);
        std::swap(a_size, b_size);
    }
    // The difference in length alone needs that many insertions, so the bound can be checked
    // before any row is computed.
    if ((b_size - a_size) * kMoveCost > max_cost) return max_cost + 1;
    Py_ssize_t row[kMaxStringSize];
    for (Py_ssize_t i = 0; i < a_size; ++i) row[i] = (i + 1) * kMoveCost;
    Py_ssize_t result = 0;
    for (Py_ssize_t bi = 0; bi < b_size; ++bi) {
        Py_ssize_t distance = result = bi * kMoveCost;
        Py_ssize_t minimum = PY_SSIZE_T_MAX;
        for (Py_ssize_t ai = 0; ai < a_size; ++ai) {
            Py_ssize_t substitute = distance + substitution_cost(b[bi], a[ai]);
            distance = row[ai];
            Py_ssize_t insert_delete = std::min(result, distance) + kMoveCost;
            result = std::min(insert_delete, substitute);
            row[ai] = result;
            minimum = std::min(minimum, result);
        }
        // Every value in later rows is at least the smallest in this row, so once that minimum
        // passes max_cost, no match can come back under it.
        if (minimum > max_cost) return max_cost + 1;
    }
    return result;
}

const char* suggest_parameter(const MethodSpec& spec, PyObject* keyword) {
    Py_ssize_t name_size;
    const char* name = PyUnicode_AsUTF8AndSize(keyword, &name_size);
    // A keyword that has no UTF-8 form gets no suggestion. Its error is cleared so that the plain
    // "unexpected keyword" message is raised instead.
    if (!name) {
        PyErr_Clear();
        return nullptr;
    }
    const char* best = nullptr;
    Py_ssize_t best_distance = PY_SSIZE_T_MAX;
    for (int i = 0; i < spec.params.size(); ++i) {
        const char* item = spec.params[i].name;
        Py_ssize_t item_size = static_cast<Py_ssize_t>(std::strlen(item));
        if (item_size == name_size && std::memcmp(item, name, item_size) == 0) continue;
        // For "Package_name" against "package_name", the bound is (12 + 12 + 3) * 2 / 6 = 9.
        // Stripping leaves "P" against "p", which costs 1, so the suggestion is made. The term
        // best_distance - 1 means only a strictly closer name can replace an earlier one.
        Py_ssize_t max_distance = std::min((name_size + item_size + 3) * kMoveCost / 6, best_distance - 1);
        Py_ssize_t d = edit_distance(name, name_size, item, item_size, max_distance);
        if (d > max_distance) continue;
        if (!best || d < best_distance) {
            best = item;
            best_distance = d;
        }
    }
    return best;
}

// Keywords written in source code are interned, so identity usually decides.
int find_parameter(PyObject* varnames, PyObject* keyword) {
    Py_ssize_t n = PyTuple_GET_SIZE(varnames);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (PyTuple_GET_ITEM(varnames, i) == keyword) return static_cast<int>(i);
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        int same = PyUnicode_Compare(PyTuple_GET_ITEM(varnames, i), keyword);
        // PyUnicode_Compare also returns -1 for "less than", so only a set error marks a failure.
        if (same == -1 && PyErr_Occurred()) throw_error();
        if (same == 0) return static_cast<int>(i);
    }
    return -1;
}

[[noreturn, gnu::cold, gnu::noinline]] void refuse_type(const Params& params, int i, PyObject* value) {
    raise_argument_type(params[i].name, params.type(i), value);
}

// The checks after binding: truth values first, then the types from left
// to right.
inline void apply_checks(const Params& params, PyObject** out) {
    // Each pass clears the lowest set bit, and its trailing-zero count gives the index, so
    // parameters are visited from left to right. truthy may run __bool__ and throw.
    for (unsigned mask = params.truth_mask(); mask; mask &= mask - 1) {
        int i = __builtin_ctz(mask);
        out[i] = truthy(out[i]) ? Py_True : Py_False;
    }
    for (unsigned mask = params.typed_mask(); mask; mask &= mask - 1) {
        int i = __builtin_ctz(mask);
        PyObject* value = out[i];
        if (Py_TYPE(value) != params.type(i) && !(value == Py_None && params.accepts_none(i)))
            refuse_type(params, i, value);
    }
}

PyObject* default_value(Default def) { return def == Default::false_ ? Py_False : Py_None; }

// A call given positionally, neither too few nor too many arguments: from
// out[first] on, the arguments in order, the remaining parameters their
// defaults; then the checks.
void bind_in_order(const Params& params, int first, PyObject* const* args, Py_ssize_t nargs, PyObject** out) {
    for (int i = 0; i < nargs; ++i) out[first + i] = args[i];
    for (int i = first + static_cast<int>(nargs); i < params.size(); ++i) out[i] = default_value(params[i].def);
    apply_checks(params, out);
}

// A call on self with positional arguments and one keyword after them, the
// keyword being (by identity: names in source are interned) a parameter not
// given positionally, and every other parameter left out having a default.
// Binds it without the general path; false leaves it to that path, which
// also words every error.
bool bind_one_keyword(const Params& params, PyObject* varnames, PyObject* self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* keyword, PyObject** out) {
    const int n = params.size();
    // There must be at least one parameter left after self and the positional arguments for the
    // keyword to name.
    if (nargs + 1 >= n) return false;
    int at = -1;
    for (int i = static_cast<int>(nargs) + 1; i < n; ++i) {
        // Only identity is tried here. An equal but non-interned keyword returns false and is
        // found by value on the general path.
        if (PyTuple_GET_ITEM(varnames, i) == keyword) {
            at = i;
            break;
        }
    }
    if (at < 0) return false;
    for (int i = static_cast<int>(nargs) + 1; i < n; ++i) {
        if (i != at && params[i].def == Default::required) return false;
    }
    out[0] = self;
    for (int i = 0; i < nargs; ++i) out[i + 1] = args[i];
    for (int i = static_cast<int>(nargs) + 1; i < n; ++i) out[i] = default_value(params[i].def);
    // In a vectorcall, keyword values follow the positional values, so this keyword's value is
    // args[nargs].
    out[at] = args[nargs];
    return true;
}

}  // namespace

void bind_arguments(const MethodSpec& spec, PyObject* qualname, PyObject* varnames, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    const Params& params = spec.params;
    const int n = params.size();
    // Precondition for bind_in_order: no keywords, and nargs between the required count and the
    // parameter count.
    if (!kwnames && nargs >= params.required() && nargs <= n) {
        // Nothing can fail before the checks.
        bind_in_order(params, 0, args, nargs, out);
        return;
    }
    // If there are too many positional arguments, only the first n are copied. Errors in the
    // keywords are then reported before the count is.
    for (int i = 0; i < n; ++i) out[i] = i < nargs ? args[i] : nullptr;

    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
            if (!PyUnicode_Check(keyword)) raise_format(PyExc_TypeError, "%U() keywords must be strings", qualname);
            int i = find_parameter(varnames, keyword);
            if (i < 0) {
                if (const char* suggestion = suggest_parameter(spec, keyword)) {
                    raise_format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'. Did you mean '%s'?",
                                 qualname, keyword, suggestion);
                }
                raise_format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", qualname, keyword);
            }
            // The slot is already filled, either by a positional argument or by an earlier keyword
            // of the same name.
            if (out[i]) raise_format(PyExc_TypeError, "%U() got multiple values for argument '%S'", qualname, keyword);
            out[i] = args[nargs + k];
        }
    }
    if (nargs > n) too_many_positional(spec, qualname, nargs);
    for (int i = 0; i < n; ++i) {
        if (out[i]) continue;
        switch (spec.params[i].def) {
            // missing_arguments never returns, so there is no fall-through into the next case.
            case Default::required: missing_arguments(spec, qualname, out);
            case Default::none: out[i] = Py_None; break;
            case Default::false_: out[i] = Py_False; break;
        }
    }

    apply_checks(params, out);
}

void bind_method_arguments(const MethodSpec& spec, PyObject* qualname, PyObject* varnames, PyObject* self,
                           PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    const Params& params = spec.params;
    const int n = params.size();
    // self takes parameter 0, so it counts towards both the required count and the total.
    if (!kwnames && nargs + 1 >= params.required() && nargs + 1 <= n) {
        out[0] = self;
        bind_in_order(params, 1, args, nargs, out);
        return;
    }
    if (kwnames && PyTuple_GET_SIZE(kwnames) == 1 && bind_one_keyword(params, varnames, self, args, nargs,
                                                                      PyTuple_GET_ITEM(kwnames, 0), out)) {
        apply_checks(params, out);
        return;
    }
    // Anything else binds as a call with self in front.
    PyObject* stack[kMaxParams + 1];
    // The header bounds total at kMaxParams, so together with self it fits in the stack array.
    const Py_ssize_t total = nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
    stack[0] = self;
    for (Py_ssize_t i = 0; i < total; ++i) stack[i + 1] = args[i];
    bind_arguments(spec, qualname, varnames, stack, nargs + 1, kwnames, out);
}

}  // namespace rt
