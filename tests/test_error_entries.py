"""How a failed dependency fetch is reported: the error entry in
result.errors and its error log line render the exception as str() does,
whatever its class's __format__ or __repr__ say."""

import pytest

from fakes import FakeIndexClient
from support import make_resolver, run_now


class OwnFormat(Exception):
    def __format__(self, spec):
        return "from __format__"


class OwnStr(Exception):
    def __str__(self):
        return "from __str__"

    def __format__(self, spec):
        return "from __format__"


class StrSubclassText(str):
    def __format__(self, spec):
        return "from the text's __format__"


class ReturnsStrSubclass(Exception):
    def __str__(self):
        return StrSubclassText("plain text")


@pytest.mark.parametrize("error", [
    OwnFormat("index down"), OwnStr("ignored"), ReturnsStrSubclass(), KeyError("quoted"),
], ids=["own-format", "own-str-and-format", "str-returns-str-subclass", "key-error"])
def test_error_entry_and_log_line_use_str(dr, log, error):
    client = FakeIndexClient(dependencies={("A", "1.0"): error})
    result = run_now(make_resolver(dr, client).resolve([dr.PackageSpec("A", "1.0")]))

    # What the same f-string with {str(e)} gives in Python.
    expected = f"Failed to fetch dependencies for A==1.0: {str(error)}"
    assert result.errors == [expected]
    assert ("error", expected) in log.lines()
