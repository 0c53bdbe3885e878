// Parameter tables and argument binding with the interpreter's own rules and
// messages, followed by the exact-type argument checks.
#pragma once
#include "runtime/error.hpp"

#include <cstdint>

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

struct MethodSpec;

// Binds positional and keyword arguments to the parameters of `spec`,
// filling `out` with borrowed references, then applies the argument checks
// (truth values first, then the type checks from left to right). Throws
// PyError with the interpreter's TypeError messages.
// `varnames` is the tuple of the interned parameter names.
void bind_arguments(const MethodSpec& spec, PyObject* qualname, PyObject* varnames, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

}  // namespace rt
