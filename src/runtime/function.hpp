// The function type used for every method of the module's classes. It binds
// like a Python function (bound method from an instance, itself from the
// class), carries the faces that inspect reads (a code object, defaults,
// annotations) and dispatches to a plain C++ body or creates a coroutine.
#pragma once
#include "runtime/args.hpp"

#include <span>

namespace rt {

class Task;
struct Activation;
struct CoroObject;
struct FunctionObject;

// Arguments of one call of a plain method, already bound and checked.
struct Call {
    FunctionObject* fn;
    PyObject* const* args;  // borrowed, one per parameter, `self` first
    PyObject* arg(int i) const { return args[i]; }
};

using PlainBody = Ref (*)(const Call&);
using CoroBody = Task (*)(Activation);

// One row of the method table: everything the interpreter sees of a method.
// Rows are written with designated initialisers:
//     const rt::MethodSpec to_dict = {
//         .qualname = "PackageSpec.to_dict",
//         .params = {{"self"}},
//         .returns = "dict",
//         .doc = "...",
//         .plain = to_dict_body,
//     };
struct MethodSpec {
    const char* qualname;
    Params params;
    const char* returns = nullptr;  // return annotation, if any
    const char* doc;
    PlainBody plain = nullptr;  // exactly one of plain and coro is set
    CoroBody coro = nullptr;
};

// A source file's method rows, in the order they enter their class's
// namespace. Each file that implements methods exports one table, and the
// class assembly reads the tables: a method is declared once, in its row,
// and its attribute name is the last part of its qualname.
using MethodTable = std::span<const MethodSpec>;

struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const MethodSpec* spec;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* defaults;
    PyObject* annotations;
    PyObject* code;
    PyObject* varnames;  // the code object's interned parameter names
    PyObject* globals;
    PyObject* builtins;
    PyObject* dict;
    PyObject* weakreflist;
};

extern PyTypeObject FunctionType;

// Creates the function object for one table row. `globals` is the module
// dictionary that its bodies read module-level names from.
Ref make_function(const MethodSpec& spec, PyObject* module_name, PyObject* globals, PyObject* filename);

// Readies the function and coroutine types; called by every exec attempt.
void ready_types();

}  // namespace rt
