/*
 * Defines the Python function type for the module's methods, each backed by a MethodSpec.
 * make_function builds the name, docstring, defaults, annotations and a code object from the spec.
 * The vectorcall entry binds arguments into a fixed array and then either runs the plain body or
 * creates a coroutine object. The getset table gives the attributes that inspect, pickling and
 * help read on interpreter functions. ready_types must run before any of these objects is made.
 */
#include "runtime/function.hpp"

#include "runtime/coroutine_object.hpp"
#include "runtime/coroutine_wrapper.hpp"
#include "runtime/names.hpp"
#include "runtime/str_attributes.hpp"

#include <cstddef>
#include <cstring>

namespace rt {

namespace {

FunctionObject* as_fn(PyObject* o) { return reinterpret_cast<FunctionObject*>(o); }

PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    FunctionObject* fn = as_fn(callable);
    // Any C++ exception from binding or from the body becomes a NULL return with the Python error
    // set.
    return guarded(
        [&]() -> PyObject* {
            PyObject* bound[kMaxParams];
            bind_arguments(*fn->spec, fn->qualname, fn->varnames, args, PyVectorcall_NARGS(nargsf), kwnames, bound);
            // Coroutine methods return a new coroutine object built from the bound arguments;
            // plain ones run now and pass ownership of their result to the caller through release.
            if (fn->spec->coro) return make_coroutine(fn, bound);
            return fn->spec->plain(Call{fn, bound}).release();
        },
        static_cast<PyObject*>(nullptr));
}

PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    // Looked up on the class (obj null or None), the function itself comes back; looked up on an
    // instance, it is bound into a method object.
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject* function_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_fn(self)->qualname, self);
}

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    FunctionObject* fn = as_fn(self);
    Py_VISIT(fn->name);
    Py_VISIT(fn->qualname);
    Py_VISIT(fn->module);
    Py_VISIT(fn->doc);
    Py_VISIT(fn->defaults);
    Py_VISIT(fn->annotations);
    Py_VISIT(fn->code);
    Py_VISIT(fn->globals);
    Py_VISIT(fn->builtins);
    Py_VISIT(fn->dict);
    return 0;
}

// Only fields that can hold user-set or module objects are cleared; name, qualname and code stay
// until dealloc, since repr and get_code use them without a null check.
int function_clear(PyObject* self) {
    FunctionObject* fn = as_fn(self);
    Py_CLEAR(fn->module);
    Py_CLEAR(fn->doc);
    Py_CLEAR(fn->defaults);
    Py_CLEAR(fn->annotations);
    Py_CLEAR(fn->globals);
    Py_CLEAR(fn->builtins);
    Py_CLEAR(fn->dict);
    return 0;
}

void function_dealloc(PyObject* self) {
    FunctionObject* fn = as_fn(self);
    // Untracked first, so a collection cannot traverse the object while its fields are being
    // released.
    PyObject_GC_UnTrack(self);
    if (fn->weakreflist) PyObject_ClearWeakRefs(self);
    function_clear(self);
    Py_CLEAR(fn->name);
    Py_CLEAR(fn->qualname);
    Py_CLEAR(fn->code);
    Py_CLEAR(fn->varnames);
    PyObject_GC_Del(self);
}

// ---- attributes ----

PyObject* or_none(PyObject* v) { return Py_NewRef(v ? v : Py_None); }


// A deleted (NULL) or None value stores None, so the getter reads None in both cases and deletion
// never fails.
int set_any(PyObject** field, PyObject* value) {
    Py_XSETREF(*field, Py_XNewRef(value ? value : Py_None));
    return 0;
}

const StrAttribute kName{"__name__", offsetof(FunctionObject, name)};
const StrAttribute kQualname{"__qualname__", offsetof(FunctionObject, qualname)};
PyObject* get_doc(PyObject* s, void*) { return or_none(as_fn(s)->doc); }
int set_doc(PyObject* s, PyObject* v, void*) { return set_any(&as_fn(s)->doc, v); }
PyObject* get_module(PyObject* s, void*) { return or_none(as_fn(s)->module); }
int set_module(PyObject* s, PyObject* v, void*) { return set_any(&as_fn(s)->module, v); }
PyObject* get_defaults(PyObject* s, void*) { return or_none(as_fn(s)->defaults); }
// Serves __kwdefaults__ and __closure__, which always read None; __type_params__ always reads a
// new empty tuple.
PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }
PyObject* get_empty_tuple(PyObject*, void*) { return PyTuple_New(0); }
PyObject* get_code(PyObject* s, void*) { return Py_NewRef(as_fn(s)->code); }
PyObject* get_globals(PyObject* s, void*) { return or_none(as_fn(s)->globals); }
PyObject* get_builtins(PyObject* s, void*) { return or_none(as_fn(s)->builtins); }

PyObject* get_annotations(PyObject* s, void*) {
    FunctionObject* fn = as_fn(s);
    // Created on first read, so a read after deletion gives a fresh empty dict; when PyDict_New
    // fails, its error propagates.
    if (!fn->annotations && !(fn->annotations = PyDict_New())) return nullptr;
    return Py_NewRef(fn->annotations);
}
int set_annotations(PyObject* s, PyObject* v, void*) {
    // Assigning None deletes, as del does; any non-dict is refused.
    if (v == Py_None) v = nullptr;
    if (v && !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(as_fn(s)->annotations, Py_XNewRef(v));
    return 0;
}

// Pickled and copied by reference, as functions are: by qualified name.
PyObject* function_reduce(PyObject* self, PyObject*) { return Py_NewRef(as_fn(self)->qualname); }

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef function_getset[] = {
    str_attribute_getset(kName),
    str_attribute_getset(kQualname),
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"__module__", get_module, set_module, nullptr, nullptr},
    {"__defaults__", get_defaults, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_none, nullptr, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__code__", get_code, nullptr, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__builtins__", get_builtins, nullptr, nullptr, nullptr},
    {"__closure__", get_none, nullptr, nullptr, nullptr},
    {"__type_params__", get_empty_tuple, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A code object whose argument count, variable names and flags describe the
// method, so that inspect reads its signature and coroutine nature.
Ref make_code(const MethodSpec& spec, PyObject* name, PyObject* qualname, PyObject* filename) {
    // The values of the interpreter's CO_OPTIMIZED, CO_NEWLOCALS and CO_COROUTINE flags; with the
    // last set, inspect.iscoroutinefunction reports true.
    constexpr int kOptimized = 0x1, kNewLocals = 0x2, kCoroutine = 0x80;
    // An empty code object for the filename and name, whose replace method then sets the argument
    // count, names and flags.
    Ref empty = check(reinterpret_cast<PyObject*>(
        PyCode_NewEmpty(PyUnicode_AsUTF8(filename), PyUnicode_AsUTF8(name), 0)));
    Ref varnames = check(PyTuple_New(spec.params.size()));
    for (int i = 0; i < spec.params.size(); ++i) {
        PyTuple_SET_ITEM(varnames.get(), i, check(PyUnicode_InternFromString(spec.params[i].name)).release());
    }
    int flags = kOptimized | kNewLocals | (spec.coro ? kCoroutine : 0);
    // Every parameter counts as positional: three params give co_argcount 3, co_nlocals 3 and
    // three varnames.
    Ref kwargs = check(Py_BuildValue("{s:i,s:O,s:i,s:i,s:O,s:O}", "co_argcount", spec.params.size(), "co_varnames",
                                     varnames.get(), "co_nlocals", spec.params.size(), "co_flags", flags, "co_name",
                                     name, "co_qualname", qualname));
    Ref replace = check(PyObject_GetAttrString(empty.get(), "replace"));
    Ref no_args = check(PyTuple_New(0));
    return check(PyObject_Call(replace.get(), no_args.get(), kwargs.get()));
}

Ref make_defaults(const MethodSpec& spec) {
    Ref defaults = check(PyList_New(0));
    for (int i = 0; i < spec.params.size(); ++i) {
        // Collected in parameter order, e.g. params (a required, b none, c false_) give
        // __defaults__ (None, False).
        switch (spec.params[i].def) {
            case Default::required: break;
            case Default::none: check(PyList_Append(defaults.get(), Py_None)); break;
            case Default::false_: check(PyList_Append(defaults.get(), Py_False)); break;
        }
    }
    // No defaults yields None rather than an empty tuple.
    if (PyList_GET_SIZE(defaults.get()) == 0) return Ref::borrow(Py_None);
    return check(PyList_AsTuple(defaults.get()));
}

Ref make_annotations(const MethodSpec& spec) {
    Ref annotations = check(PyDict_New());
    for (int i = 0; i < spec.params.size(); ++i) {
        const Param& p = spec.params[i];
        // Parameters without annotation text are left out; annotations are stored as strings and
        // never evaluated.
        if (!p.annotation) continue;
        Ref text = check(PyUnicode_FromString(p.annotation));
        check(PyDict_SetItemString(annotations.get(), p.name, text.get()));
    }
    if (spec.returns) {
        Ref text = check(PyUnicode_FromString(spec.returns));
        check(PyDict_SetItemString(annotations.get(), "return", text.get()));
    }
    return annotations;
}

// The builtins that the module's methods fall back on: those of the module.
Ref builtins_of(PyObject* globals) {
    PyObject* b = PyDict_GetItemWithError(globals, runtime_names.__builtins__);
    if (!b) {
        // PyDict_GetItemWithError returns NULL both for an absent key and for a failure; only a
        // failure leaves an error set, and only an absent key falls back on PyEval_GetBuiltins.
        if (PyErr_Occurred()) throw_error();
        return Ref::borrow(PyEval_GetBuiltins());
    }
    // A module value is replaced by its dict, so builtins always holds a mapping.
    if (PyModule_Check(b)) return Ref::borrow(PyModule_GetDict(b));
    return Ref::borrow(b);
}

}  // namespace

PyTypeObject FunctionType = [] {
    PyTypeObject t = blank_type();
    t.tp_name = "function";
    t.tp_basicsize = sizeof(FunctionObject);
    t.tp_dealloc = function_dealloc;
    // Calls go through the vectorcall pointer stored in each object; tp_call sends the generic
    // call protocol to the same place.
    t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
    t.tp_repr = function_repr;
    t.tp_call = PyVectorcall_Call;
    // METHOD_DESCRIPTOR lets a method call on an instance pass the instance as the first argument
    // without building a bound method.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
    t.tp_traverse = function_traverse;
    t.tp_clear = function_clear;
    t.tp_weaklistoffset = offsetof(FunctionObject, weakreflist);
    t.tp_getset = function_getset;
    t.tp_methods = function_methods;
    t.tp_descr_get = function_descr_get;
    t.tp_dictoffset = offsetof(FunctionObject, dict);
    return t;
}();

// PyType_Ready must succeed for each type before its first instance is created.
void ready_types() {
    check(PyType_Ready(&FunctionType));
    check(PyType_Ready(&CoroType));
    check(PyType_Ready(&CoroWrapperType));
}

Ref make_function(const MethodSpec& spec, PyObject* module_name, PyObject* globals, PyObject* filename) {
    Ref qualname = check(PyUnicode_FromString(spec.qualname));
    // The name is the text after the last dot, e.g. "Client.fetch" gives "fetch"; without a dot it
    // is the whole qualname.
    const char* dot = std::strrchr(spec.qualname, '.');
    Ref name = check(PyUnicode_InternFromString(dot ? dot + 1 : spec.qualname));
    Ref doc = check(PyUnicode_FromString(spec.doc));
    Ref defaults = make_defaults(spec);
    Ref annotations = make_annotations(spec);
    Ref code = make_code(spec, name.get(), qualname.get(), filename);
    // Read back from the finished code object and passed to bind_arguments on every call.
    Ref varnames = check(PyObject_GetAttrString(code.get(), "co_varnames"));
    Ref builtins = builtins_of(globals);

    // Every step that can fail comes before the allocation, so a failure above leaks nothing; from
    // here on the Refs hand their ownership to the fields.
    FunctionObject* fn = PyObject_GC_New(FunctionObject, &FunctionType);
    if (!fn) throw_error();
    fn->vectorcall = function_vectorcall;
    // The spec is referenced, not copied, so it must outlive the function.
    fn->spec = &spec;
    fn->name = name.release();
    fn->qualname = qualname.release();
    fn->module = Py_NewRef(module_name);
    fn->doc = doc.release();
    fn->defaults = defaults.release();
    fn->annotations = annotations.release();
    fn->varnames = varnames.release();
    fn->code = code.release();
    fn->globals = Py_NewRef(globals);
    fn->builtins = builtins.release();
    // The instance dict stays null until PyObject_GenericGetDict creates it on first use.
    fn->dict = nullptr;
    fn->weakreflist = nullptr;
    // Tracked only once every field is set, since function_traverse visits them all.
    PyObject_GC_Track(fn);
    return Ref::steal(reinterpret_cast<PyObject*>(fn));
}

}  // namespace rt
