// Building a dict from key/value pairs, as a dict display does: every value
// is computed first (the arguments, in order), then the pairs are inserted.
#pragma once
#include "runtime/error.hpp"

#include <initializer_list>
#include <utility>

namespace rt {

// {key: value, ...} with the pairs in the given order.
inline Ref dict(std::initializer_list<std::pair<PyObject*, PyObject*>> items) {
    Ref d = check(PyDict_New());
    for (const auto& [key, value] : items) check(PyDict_SetItem(d.get(), key, value));
    return d;
}

}  // namespace rt
