"""Rules on where things may be written in src/, checked on the sources and
on snippets that show what each rule counts.

Reference counting by hand stays inside the runtime layer: only src/runtime/
may count references by hand. Everywhere else in src/ a reference is owned by rt::Ref, kept for the life of the process by
rt::ProcessRef, or borrowed, and ownership moves only through those types
(Ref::steal, Ref::borrow, or release() handed to a C API call that steals it).

What counts as counting by hand, written as code (comments and string or
character literals do not count):
- the reference-count macros and functions of the C API: Py_INCREF,
  Py_DECREF, Py_XINCREF, Py_XDECREF, Py_CLEAR, Py_SETREF, Py_XSETREF,
  Py_NewRef, Py_XNewRef, Py_IncRef, Py_DecRef, _Py_IncRef, _Py_DecRef and
  Py_SET_REFCNT;
- the Py_RETURN_* macros (Py_RETURN_NONE and the like), which return a new
  reference made by Py_NewRef.
What does not: reading a count (Py_REFCNT), Py_VISIT, and stealing C API
calls such as PyTuple_SET_ITEM given an owned reference's release(): there
the ownership type shows the transfer.

The version engine (src/versions/) is plain C++: it includes neither
Python.h nor a header of another layer, so that it builds alone as the library
the module and the test probe link.

What the module reads of CPython beyond its stable interfaces (fields of the
interpreter's structures, unstable and version-specific calls) is written
only in src/runtime/interpreter_internals.hpp; the rest of the code reaches
it through that header's `internals::` names, so that a new CPython release
means reading that header.

Outside src/runtime/ a parameter states who owns the object it is given:
rt::Borrowed for an object the caller keeps (what most parameters are),
const rt::Ref& or rt::Ref when a reference is shared or handed over. A raw
PyObject* parameter says neither. The exception is a function the code hands
to CPython as a callback (the module's create and exec steps, a watcher):
CPython calls it with the signature it fixes, so it keeps that signature.

Each interned name is declared once: the runtime keeps its own small table
(rt::RuntimeNames) and the layers above share one vocabulary; a word both
need is the runtime's, or has a name of its own in each that says what it is
for.
"""

import re
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parents[1] / "src"
RUNTIME = SRC / "runtime"
ENGINE = SRC / "versions"
SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inc"}

MANUAL_COUNTING = re.compile(
    r"\b(?:Py_X?(?:INCREF|DECREF|NewRef|SETREF)|Py_CLEAR|_?Py_(?:IncRef|DecRef)|Py_SET_REFCNT|Py_RETURN_\w+)\b"
)

# A raw string literal's prefix and delimiter, as far as its opening parenthesis.
RAW_STRING_OPENING = re.compile(r'(?:u8|[uUL])?R"([^()\\\s]{0,16})\(')


def code_only(text, keep_strings=False):
    """The text with comments and (unless kept) string and character literals
    blanked out (line feeds kept, so line numbers stay right)."""
    out = []
    i, n = 0, len(text)

    def blank(start, end):
        out.append("".join(c if c == "\n" else " " for c in text[start:end]))

    def keep(start, end):
        if keep_strings:
            out.append(text[start:end])
        else:
            blank(start, end)

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            blank(i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            blank(i, end)
            i = end
        elif (raw := RAW_STRING_OPENING.match(text, i)) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            closing = ")" + raw.group(1) + '"'
            end = text.find(closing, raw.end())
            end = n if end < 0 else end + len(closing)
            keep(i, end)
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            keep(i, end)
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def manual_counting(text):
    """(line number, name) of every reference-counting call written as code."""
    code = code_only(text)
    return [(code.count("\n", 0, match.start()) + 1, match.group()) for match in MANUAL_COUNTING.finditer(code)]


# `#include "x"` or `#include <x>` written as code: (line number, header).
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.MULTILINE)

# Identifiers that reach into CPython beyond its stable interfaces (a call
# through the header's own `internals::` wrapper of the same name is not one).
INTERPRETER_INTERNALS = re.compile(
    r"(?<!internals::)\b(?:c_tracefunc|c_profilefunc|c_recursion_remaining|py_recursion_remaining|eval_breaker"
    r"|tp_version_tag|ma_version_tag|ma_keys|_PyErr_StackItem|PyStopIterationObject|PyFrame_New|_PyObject_GetMethod"
    r"|PyUnstable_\w+|PyMonitoring_\w+|PyMonitoringState"
    r"|ht_cached_keys|_PyType_Lookup|Py_TPFLAGS_INLINE_VALUES|Py_TPFLAGS_MANAGED_DICT)\b"
)


def included_headers(text):
    """(line number, header) of every #include written as code."""
    code = code_only(text, keep_strings=True)
    return [(code.count("\n", 0, match.start()) + 1, match.group(2)) for match in INCLUDE.finditer(code)]


def foreign_includes(text):
    """The engine's includes of Python.h or of any header in a folder other
    than versions/ (the standard library's headers have no folder)."""
    return [
        (line, header) for line, header in included_headers(text)
        if header == "Python.h" or ("/" in header and not header.startswith("versions/"))
    ]


def interpreter_internals(text):
    """(line number, identifier) of every use of an interpreter internal written as code."""
    code = code_only(text)
    return [(code.count("\n", 0, match.start()) + 1, match.group()) for match in INTERPRETER_INTERNALS.finditer(code)]


def source_files(root):
    return sorted(path for path in root.rglob("*") if path.is_file() and path.suffix in SOURCE_SUFFIXES)


def test_no_reference_counting_by_hand_outside_the_runtime():
    system_files = [path for path in source_files(SRC) if RUNTIME not in path.parents]
    assert any(path.name == "resolution_loop.cpp" for path in system_files), "the system sources were not found"
    offenders = [
        f"{path.relative_to(SRC.parent)}:{line}: {name}"
        for path in system_files
        for line, name in manual_counting(path.read_text())
    ]
    assert offenders == []


def test_the_runtime_is_where_counting_happens():
    # The rule reads real sources: the runtime's own counting is found.
    assert any(manual_counting(path.read_text()) for path in source_files(RUNTIME))


@pytest.mark.parametrize("snippet, found", [
    ("Py_DECREF(x);", [(1, "Py_DECREF")]),
    ("int a;\n  Py_XINCREF(p); Py_XSETREF(q, r);", [(2, "Py_XINCREF"), (2, "Py_XSETREF")]),
    ("return Py_NewRef(self);", [(1, "Py_NewRef")]),
    ("field = Py_XNewRef(value);", [(1, "Py_XNewRef")]),
    ("Py_CLEAR(module_reference);", [(1, "Py_CLEAR")]),
    ("Py_SETREF(*slot, value);", [(1, "Py_SETREF")]),
    ("Py_IncRef(o); _Py_DecRef(o);", [(1, "Py_IncRef"), (1, "_Py_DecRef")]),
    ("Py_SET_REFCNT(o, 1);", [(1, "Py_SET_REFCNT")]),
    ("if (!x) Py_RETURN_NONE;", [(1, "Py_RETURN_NONE")]),
    ("/* a comment\n spanning lines */ Py_DECREF(x);", [(2, "Py_DECREF")]),
    # not counting
    ("// Py_DECREF(x) is what Ref avoids", []),
    ("/* Py_INCREF */", []),
    ('const char* s = "Py_DECREF(x)";', []),
    ('auto s = R"(Py_INCREF(x) ")";', []),
    ('auto s = R"end(Py_INCREF(x) )" )end"; Py_DECREF(y);', [(1, "Py_DECREF")]),
    ("char c = '\"'; Py_CLEAR(x);", [(1, "Py_CLEAR")]),
    ('const char* s = "quote \\" Py_DECREF";', []),
    ("Py_ssize_t n = Py_REFCNT(o);", []),
    ("my_Py_DECREF(x); Py_DECREF_ALL(x);", []),
    ("PyTuple_SET_ITEM(t, 0, item.release());", []),
])
def test_what_the_rule_counts(snippet, found):
    assert manual_counting(snippet) == found


def test_the_engine_includes_only_itself_and_the_standard_library():
    engine_files = source_files(ENGINE)
    assert any(path.name == "version_parse.cpp" for path in engine_files), "the engine's sources were not found"
    offenders = [
        f"{path.relative_to(SRC.parent)}:{line}: {header}"
        for path in engine_files
        for line, header in foreign_includes(path.read_text())
    ]
    assert offenders == []


def test_interpreter_internals_appear_only_in_their_header():
    outside = [path for path in source_files(SRC) if path != RUNTIME / "interpreter_internals.hpp"]
    offenders = [
        f"{path.relative_to(SRC.parent)}:{line}: {name}"
        for path in outside
        for line, name in interpreter_internals(path.read_text())
    ]
    assert offenders == []
    # The rule reads real sources: the runtime's own uses are found.
    assert interpreter_internals((RUNTIME / "interpreter_internals.hpp").read_text())


@pytest.mark.parametrize("snippet, found", [
    ('#include "versions/engine.hpp"\n#include <cstdint>', []),
    ("#include <Python.h>", [(1, "Python.h")]),
    ('#include "Python.h"', [(1, "Python.h")]),
    ('#include <string_view>\n  #  include "runtime/ref.hpp"', [(2, "runtime/ref.hpp")]),
    ('#include "resolver/names.hpp"', [(1, "resolver/names.hpp")]),
    ('#include "records/records.hpp"', [(1, "records/records.hpp")]),
    ("#include <pybind/anything.h>", [(1, "pybind/anything.h")]),
    # not includes
    ('// #include "runtime/ref.hpp"', []),
    ('/* #include <Python.h> */', []),
    ('const char* s = "#include <Python.h>";', []),
])
def test_what_the_engine_rule_counts(snippet, found):
    assert foreign_includes(snippet) == found


@pytest.mark.parametrize("snippet, found", [
    ("if (thread->c_tracefunc) return;", [(1, "c_tracefunc")]),
    ("int a;\nunsigned t = type->tp_version_tag;", [(2, "tp_version_tag")]),
    ("PyUnstable_Type_AssignVersionTag(type);", [(1, "PyUnstable_Type_AssignVersionTag")]),
    ("PyMonitoringState states[2]; PyMonitoring_EnterScope(states, &v, e, 2);",
     [(1, "PyMonitoringState"), (1, "PyMonitoring_EnterScope")]),
    ("++tstate->c_recursion_remaining;", [(1, "c_recursion_remaining")]),
    ("_PyErr_StackItem* item;", [(1, "_PyErr_StackItem")]),
    ("thread->c_profilefunc = nullptr;", [(1, "c_profilefunc")]),
    ("int& left = tstate->py_recursion_remaining;", [(1, "py_recursion_remaining")]),
    ("if (tstate->eval_breaker & 1) {}", [(1, "eval_breaker")]),
    ("((PyStopIterationObject*)e)->value", [(1, "PyStopIterationObject")]),
    ("PyFrame_New(t, code, g, nullptr);", [(1, "PyFrame_New")]),
    ("uint64_t v = dict->ma_version_tag;", [(1, "ma_version_tag")]),
    ("auto* keys = dict->ma_keys;", [(1, "ma_keys")]),
    ("_PyObject_GetMethod(obj, name, &method);", [(1, "_PyObject_GetMethod")]),
    ("auto* keys = ((PyHeapTypeObject*)type)->ht_cached_keys;", [(1, "ht_cached_keys")]),
    ("if (type->tp_flags & Py_TPFLAGS_INLINE_VALUES) _PyType_Lookup(type, name);",
     [(1, "Py_TPFLAGS_INLINE_VALUES"), (1, "_PyType_Lookup")]),
    # not uses
    ("// reads tp_version_tag", []),
    ('const char* s = "c_tracefunc";', []),
    ("rt::internals::type_version_tag(type);", []),
    ("++internals::c_recursion_remaining(tstate);", []),
    ("internals::eval_breaker_set(tstate)", []),
    ("my_c_tracefunc = 1;", []),
])
def test_what_the_internals_rule_counts(snippet, found):
    assert interpreter_internals(snippet) == found


# ---- parameters state who owns what they are given ----

# Names before a parenthesised list that is no parameter list.
NOT_DECLARATORS = {
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "alignas", "decltype", "catch", "noexcept",
    "static_assert", "requires", "defined", "__attribute__", "throw", "case", "co_return", "co_await", "co_yield",
}

# One parameter that is a raw object pointer: `PyObject* name`, unnamed or
# with a default. Pointer arrays and out-parameters (`PyObject* const*`,
# `PyObject**`) are not: the runtime's types do not describe them.
RAW_PARAMETER = re.compile(r"(?:const\s+)?PyObject\s*\*\s*(?:const\s+)?(?:\w+)?\s*(?:=.*)?", re.S)


def split_top_level(text):
    """The comma-separated items of a list, commas inside (), <>, [] or {} kept."""
    items, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth -= 1
        elif c == "," and depth == 0:
            items.append(text[start:i])
            start = i + 1
    items.append(text[start:])
    return items


def address_taken(code, name):
    """Whether `name` is handed on as a value (a slot table entry, a callback
    argument) somewhere in the code, rather than only called or declared."""
    # Not followed by a call's parenthesis, a declared variable or a scope.
    return re.search(r"[(,=&{]\s*(?:\w+::)*" + re.escape(name) + r"\b(?!\s*(?:[\w(]|::))", code) is not None


def raw_object_parameters(text):
    """(line number, function, parameter) of every parameter declared as a raw
    PyObject* in a function the code does not hand to CPython as a callback."""
    code = code_only(text)
    found = []
    open_parens = []
    for i, c in enumerate(code):
        if c == "(":
            open_parens.append(i)
        elif c == ")" and open_parens:
            start = open_parens.pop()
            before = re.search(r"(\w+)\s*$", code[max(0, start - 120):start])
            if not before or before.group(1) in NOT_DECLARATORS or address_taken(code, before.group(1)):
                continue
            offset = start + 1
            for item in split_top_level(code[start + 1:i]):
                if RAW_PARAMETER.fullmatch(item.strip()):
                    line = code.count("\n", 0, offset + len(item) - len(item.lstrip())) + 1
                    found.append((line, before.group(1), " ".join(item.split())))
                offset += len(item) + 1
    return sorted(found)


def test_parameters_outside_the_runtime_state_ownership():
    system_files = [path for path in source_files(SRC) if RUNTIME not in path.parents and ENGINE not in path.parents]
    assert any(path.name == "resolution_loop.cpp" for path in system_files), "the system sources were not found"
    offenders = [
        f"{path.relative_to(SRC.parent)}:{line}: {function}({parameter})"
        for path in system_files
        for line, function, parameter in raw_object_parameters(path.read_text())
    ]
    assert offenders == []


@pytest.mark.parametrize("snippet, found", [
    ("Ref lowered_name(PyObject* spec);", [(1, "lowered_name", "PyObject* spec")]),
    ("void f(rt::Borrowed a,\n       PyObject *b, const PyObject* const c = nullptr);",
     [(2, "f", "PyObject *b"), (2, "f", "const PyObject* const c = nullptr")]),
    ("explicit Text(PyObject* s) : s_(s) {}", [(1, "Text", "PyObject* s")]),
    ("bool admit(const rt::FunctionObject* fn, std::pair<PyObject*, int> p, PyObject*);",
     [(1, "admit", "PyObject*")]),
    ("Ref g(int n, PyObject* x) { return call(f(x), n); }", [(1, "g", "PyObject* x")]),
    # ownership stated, or not an object parameter
    ("Ref f(rt::Borrowed a, const Ref& b, Ref c, const rt::FunctionObject* fn);", []),
    ("void bind(PyObject* const* args, PyObject** out, std::initializer_list<PyObject*> parts);", []),
    # not parameter lists: conditions, casts, calls, sizeof, lambdas
    ("while (PyObject* item = PyIter_Next(it)) {}\nfor (PyObject* x : xs) {}", []),
    ("auto p = (PyObject*)q; auto n = sizeof(PyObject*);", []),
    ("call(reinterpret_cast<PyObject*>(&PyList_Type), x);", []),
    ("auto each = [](PyObject* x) { return x; };", []),
    ("// Ref f(PyObject* x);\nconst char* s = \"f(PyObject* x)\";", []),
    # callbacks CPython calls keep the signature it calls them with
    ("int exec(PyObject* module) { return 0; }\nPyModuleDef_Slot s[] = {{Py_mod_exec, reinterpret_cast<void*>(exec)}};",
     []),
    ("int on_change(int e, PyObject* d) { return 0; }\nvoid w() { PyDict_AddWatcher(on_change); }", []),
    ("void log(PyObject* m);\nusing collaborators::log;\nvoid g() { log(x); }", [(1, "log", "PyObject* m")]),
    ("Builder(PyObject* globals);\nvoid g() {\n    Builder c(globals);\n}", [(1, "Builder", "PyObject* globals")]),
    ("Ref f(PyObject* x);\nvoid g() { f\n(y); auto z = {Builder::make(w)}; }", [(1, "f", "PyObject* x")]),
])
def test_what_the_parameter_rule_counts(snippet, found):
    assert raw_object_parameters(snippet) == found


# ---- one vocabulary: no interned name declared in two tables ----

# A table of interned names is a struct whose name ends in `Names`; its names
# are its ProcessRef members and the entries of the `*_NAME_LIST(X)` macros it
# expands.
NAMES_STRUCT = re.compile(r"\bstruct\s+(\w*Names)\s*\{")
NAME_LIST_DEFINITION = re.compile(
    r"^[ \t]*#[ \t]*define[ \t]+(\w+_NAME_LIST)\(X\)((?:[^\n]*\\\n)*[^\n]*)", re.MULTILINE
)
NAME_LIST_USE = re.compile(r"\b(\w+_NAME_LIST)\s*\(\s*\w+\s*\)")
PROCESS_REF_MEMBERS = re.compile(r"\b(?:\w+::)*ProcessRef\s+(\w+(?:\s*,\s*\w+)*)\s*;")


def name_tables(sources):
    """{table: [(file, line, name)]} for the name tables of `sources`
    ({file: text}), the table labelled `file:struct`."""
    codes = {file: code_only(text) for file, text in sources.items()}
    lists = {}
    for file, code in codes.items():
        for match in NAME_LIST_DEFINITION.finditer(code):
            body_start = match.start(2)
            lists[match.group(1)] = [
                (file, code.count("\n", 0, body_start + entry.start()) + 1, entry.group(1))
                for entry in re.finditer(r"\bX\((\w+)\)", match.group(2))
            ]
    tables = {}
    for file, code in codes.items():
        for match in NAMES_STRUCT.finditer(code):
            depth, end = 1, match.end()
            while depth and end < len(code):
                depth += {"{": 1, "}": -1}.get(code[end], 0)
                end += 1
            body = code[match.end():end]
            names = [
                (file, code.count("\n", 0, match.end() + member.start()) + 1, name.strip())
                for member in PROCESS_REF_MEMBERS.finditer(body)
                for name in member.group(1).split(",")
            ]
            for use in NAME_LIST_USE.finditer(body):
                names += lists.get(use.group(1), [])
            if names:  # a struct of other names (borrowed ones, say) is no table
                tables[f"{file}:{match.group(1)}"] = names
    return tables


def names_declared_twice(tables):
    """{name: [table, ...]} for each name declared more than once, in one
    table or across several."""
    where = {}
    for table, names in tables.items():
        for _file, _line, name in names:
            where.setdefault(name, []).append(table)
    return {name: places for name, places in where.items() if len(places) > 1}


def test_every_interned_name_is_declared_once():
    sources = {str(path.relative_to(SRC)): path.read_text() for path in source_files(SRC)}
    tables = name_tables(sources)
    # The rule reads real sources: the runtime's table and the vocabulary are found.
    assert len(tables) >= 2, tables
    assert names_declared_twice(tables) == {}


VOCABULARY_HEADER = """
#define SHARED_NAME_LIST(X) \\
    X(name) X(version) \\
    X(client)
struct Names {
    SHARED_NAME_LIST(RT_NAME_FIELD)
    rt::ProcessRef comma;  // ","
    rt::ProcessRef one, zero;
};
"""


@pytest.mark.parametrize("other, twice", [
    # a second table with its own words
    ("struct RuntimeNames { ProcessRef close; ProcessRef throw_; };", {}),
    # the same word in another table, as a member or in its list
    ("struct RuntimeNames { ProcessRef close; ProcessRef comma; };",
     {"comma": ["vocabulary.hpp:Names", "runtime.hpp:RuntimeNames"]}),
    ("#define OTHER_NAME_LIST(X) X(client) X(logger)\nstruct OtherNames { OTHER_NAME_LIST(RT_NAME_FIELD) };",
     {"client": ["vocabulary.hpp:Names", "runtime.hpp:OtherNames"]}),
    ("struct RuntimeNames {\n  ::rt::ProcessRef zero;\n};",
     {"zero": ["vocabulary.hpp:Names", "runtime.hpp:RuntimeNames"]}),
    # twice in one table
    ("struct RuntimeNames { ProcessRef close; ProcessRef close2, close; };",
     {"close": ["runtime.hpp:RuntimeNames", "runtime.hpp:RuntimeNames"]}),
    # not tables: other structs, comments
    ("struct Remembered { ProcessRef comma; };", {}),
    ("struct PackagingNames { rt::Borrowed comma; };", {}),
    ("struct RuntimeNames { ProcessRef close; /* ProcessRef comma; */ };\n// X(client)", {}),
])
def test_what_the_vocabulary_rule_counts(other, twice):
    tables = name_tables({"vocabulary.hpp": VOCABULARY_HEADER, "runtime.hpp": other})
    assert [name for _file, _line, name in tables["vocabulary.hpp:Names"]] == [
        "comma", "one", "zero", "name", "version", "client",
    ]
    assert names_declared_twice(tables) == twice


# ---- layers include only the layers below them ----

# The layers (folders of src/) each layer may include besides itself.
LAYERS = {
    "runtime": set(),
    "versions": set(),
    "vocabulary": {"runtime"},
    "records": {"runtime", "vocabulary"},
    "collaborators": {"runtime", "vocabulary"},
    "resolver": {"runtime", "vocabulary", "collaborators", "versions"},
    "module": {"runtime", "vocabulary", "records", "collaborators", "resolver", "versions"},
}


def layer_violations(layer, text):
    """(line number, header) of every include of a layer that `layer` may not use."""
    allowed = LAYERS[layer] | {layer}
    return [
        (line, header) for line, header in included_headers(text)
        if header.split("/")[0] in LAYERS and "/" in header and header.split("/")[0] not in allowed
    ]


def test_each_layer_includes_only_the_layers_below_it():
    folders = {path.name for path in SRC.iterdir() if path.is_dir()}
    assert folders == set(LAYERS), "a new folder of src/ needs its row in LAYERS"
    offenders = [
        f"{path.relative_to(SRC.parent)}:{line}: {header}"
        for layer in LAYERS
        for path in source_files(SRC / layer)
        for line, header in layer_violations(layer, path.read_text())
    ]
    assert offenders == []


@pytest.mark.parametrize("layer, snippet, found", [
    ("resolver", '#include "runtime/ref.hpp"\n#include "versions/engine.hpp"\n#include "resolver/names.hpp"', []),
    ("module", '#include "resolver/resolver.hpp"\n#include "records/records.hpp"', []),
    ("records", '#include <Python.h>\n#include <vector>\n#include "cpython/frameobject.h"', []),
    ("runtime", '#include "runtime/ref.hpp"\n#include "vocabulary/vocabulary.hpp"', [(2, "vocabulary/vocabulary.hpp")]),
    ("records", '#include "resolver/resolver.hpp"', [(1, "resolver/resolver.hpp")]),
    ("collaborators", '  #  include <records/records.hpp>', [(1, "records/records.hpp")]),
    ("versions", '#include "runtime/ref.hpp"', [(1, "runtime/ref.hpp")]),
    ("records", '// #include "resolver/resolver.hpp"', []),
])
def test_what_the_layer_rule_counts(layer, snippet, found):
    assert layer_violations(layer, snippet) == found
