// Parameter tables and argument binding with the interpreter's own rules and
// messages, followed by the exact-type argument checks.
#pragma once
#include "runtime/error.hpp"

#include <cstdint>
#include <initializer_list>

namespace rt {

constexpr int kMaxParams = 5;

enum class Default : std::uint8_t { required, none, false_ };

// What a parameter accepts. Types are exact: subclasses are refused.
enum class Check : std::uint8_t { none, truth, str, list, list_or_none, str_or_none, set_or_none };

struct Param {
    const char* name;
    Default def = Default::required;
    Check check = Check::none;
    const char* annotation = nullptr;  // stored as a string, never evaluated
};

// The parameters of one method in order, `self` first. Written in a method
// row as a braced list; the count is the list's length, and a list longer
// than kMaxParams does not compile.
class Params {
public:
    consteval Params(std::initializer_list<Param> list) : count_(static_cast<int>(list.size())) {
        if (list.size() > kMaxParams) throw "a method has at most kMaxParams parameters";
        int i = 0;
        for (const Param& p : list) {
            items_[i] = p;
            if (p.def == Default::required) required_ = i + 1;
            if (p.check == Check::truth) truth_mask_ |= 1u << i;
            if (p.check != Check::none && p.check != Check::truth) {
                typed_mask_ |= 1u << i;
                types_[i] = exact_type(p.check);
                if (none_allowed(p.check)) none_mask_ |= 1u << i;
            }
            ++i;
        }
    }

    constexpr int size() const { return count_; }
    constexpr const Param& operator[](int i) const { return items_[i]; }

    // Summaries for binding a call given positionally: how many arguments
    // it needs at least (the parameters up to the last required one), and
    // which parameters take a truth value or have their type checked.
    constexpr int required() const { return required_; }
    constexpr unsigned truth_mask() const { return truth_mask_; }
    constexpr unsigned typed_mask() const { return typed_mask_; }
    // For a typed parameter: the exact type it takes, and whether None too.
    constexpr PyTypeObject* type(int i) const { return types_[i]; }
    constexpr bool accepts_none(int i) const { return (none_mask_ >> i) & 1u; }

private:
    static consteval PyTypeObject* exact_type(Check c) {
        switch (c) {
            case Check::str:
            case Check::str_or_none: return &PyUnicode_Type;
            case Check::list:
            case Check::list_or_none: return &PyList_Type;
            case Check::set_or_none: return &PySet_Type;
            case Check::none:
            case Check::truth: break;
        }
        return nullptr;
    }
    static consteval bool none_allowed(Check c) {
        return c == Check::str_or_none || c == Check::list_or_none || c == Check::set_or_none;
    }

    Param items_[kMaxParams]{};
    int count_;
    int required_ = 0;
    unsigned truth_mask_ = 0;
    unsigned typed_mask_ = 0;
    unsigned none_mask_ = 0;
    PyTypeObject* types_[kMaxParams]{};
};

struct MethodSpec;

// Binds positional and keyword arguments to the parameters of `spec`,
// filling `out` with borrowed references, then applies the argument checks
// (truth values first, then the type checks from left to right). Throws
// PyError with the interpreter's TypeError messages.
// `varnames` is the tuple of the interned parameter names.
void bind_arguments(const MethodSpec& spec, PyObject* qualname, PyObject* varnames, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// The same for a call on `self`: `args` holds the nargs positional values
// after self, then the values of the keywords in `kwnames`, at most
// kMaxParams in all.
void bind_method_arguments(const MethodSpec& spec, PyObject* qualname, PyObject* varnames, PyObject* self,
                           PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

}  // namespace rt
