"""Reference counting by hand stays inside the runtime layer.

Only src/runtime/ may count references by hand. Everywhere else in src/ a
reference is owned by rt::Ref, kept for the life of the process by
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
"""

import re
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parents[1] / "src"
RUNTIME = SRC / "runtime"
SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inc"}

MANUAL_COUNTING = re.compile(
    r"\b(?:Py_X?(?:INCREF|DECREF|NewRef|SETREF)|Py_CLEAR|_?Py_(?:IncRef|DecRef)|Py_SET_REFCNT|Py_RETURN_\w+)\b"
)

# A raw string literal's prefix and delimiter, as far as its opening parenthesis.
RAW_STRING_OPENING = re.compile(r'(?:u8|[uUL])?R"([^()\\\s]{0,16})\(')


def code_only(text):
    """The text with comments and string and character literals blanked out
    (line feeds kept, so line numbers stay right)."""
    out = []
    i, n = 0, len(text)

    def blank(start, end):
        out.append("".join(c if c == "\n" else " " for c in text[start:end]))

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
            blank(i, end)
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            blank(i, end)
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def manual_counting(text):
    """(line number, name) of every reference-counting call written as code."""
    code = code_only(text)
    return [(code.count("\n", 0, match.start()) + 1, match.group()) for match in MANUAL_COUNTING.finditer(code)]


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
