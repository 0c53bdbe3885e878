"""Runs version selections in this interpreter and reports, as JSON, everything
a host could see of them: results, exceptions, log lines, client calls, calls
on str subclasses, and how often packaging built a Version or a SpecifierSet.

test_native_selection.py starts it in fresh interpreters, because the native
engine's switch and any change to packaging last as long as the process:

    python selection_runner.py < request.json > outcomes.json

The request is {"setup": name, "before": code, "cases": [case, ...]}, all
but the cases optional. `setup` names a module of selection_setups/, which
is imported once the module is loaded; its namespace, with `module` and
`packaging` added, is the scope of all code of the request. `before` runs
once, after the set-up. A case:
    {"method": "best" | "latest", "spec": str, "versions": listed, "during": code,
     "after": expression, "suspend": bool}
`listed` is a JSON list of elements, or {"tuple": [...]}, {"list_subclass": [...]}
or null; an element is a str, {"str_subclass": text} or {"int": n}. `during`
runs inside get_versions, while the selection awaits the index; `after` is
evaluated once the selection is over, its value reported; with `suspend` the
client yields to the event loop before it answers.
"""

import asyncio
import importlib
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from fakes import FakeIndexClient, RecordingLogger, Settings  # noqa: E402

MODULE_NAME = "tarnwel_master.business_layer.dependency_resolver"


class JournaledStr(str):
    """A str subclass whose methods that packaging may call leave a trace."""

    journal = []

    def _note(self, name):
        JournaledStr.journal.append((name, str.__str__(self)))

    def __iter__(self):
        self._note("__iter__")
        return str.__iter__(self)

    def split(self, *args):
        self._note("split")
        return str.split(self, *args)

    def strip(self, *args):
        self._note("strip")
        return str.strip(self, *args)

    def lower(self):
        self._note("lower")
        return str.lower(self)


class ListSubclass(list):
    def __iter__(self):
        JournaledStr.journal.append(("list.__iter__", len(self)))
        return list.__iter__(self)


def decode_element(element):
    if isinstance(element, dict):
        if "str_subclass" in element:
            return JournaledStr(element["str_subclass"])
        return element["int"]
    return element


def decode_listed(listed):
    if listed is None:
        return None
    if isinstance(listed, dict):
        if "tuple" in listed:
            return tuple(decode_element(e) for e in listed["tuple"])
        return ListSubclass(decode_element(e) for e in listed["list_subclass"])
    return [decode_element(e) for e in listed]


class PackagingCalls:
    """Counts the starts of packaging's Version.__init__ and SpecifierSet.__init__
    through sys.monitoring, which (unlike a trace function) leaves the engine on."""

    def __init__(self, version_class, specifier_set_class):
        self.codes = {version_class.__init__.__code__: "Version", specifier_set_class.__init__.__code__: "SpecifierSet"}
        self.counts = dict.fromkeys(self.codes.values(), 0)
        monitoring = sys.monitoring
        self.tool = next(i for i in range(6) if monitoring.get_tool(i) is None)
        monitoring.use_tool_id(self.tool, "selection_runner")
        monitoring.register_callback(self.tool, monitoring.events.PY_START, self._started)
        for code in self.codes:
            monitoring.set_local_events(self.tool, code, monitoring.events.PY_START)

    def _started(self, code, offset):
        name = self.codes.get(code)
        if name:
            self.counts[name] += 1

    def take(self):
        counts = self.counts
        self.counts = dict.fromkeys(self.codes.values(), 0)
        return counts

    def close(self):
        monitoring = sys.monitoring
        for code in self.codes:
            monitoring.set_local_events(self.tool, code, 0)
        monitoring.register_callback(self.tool, monitoring.events.PY_START, None)
        monitoring.free_tool_id(self.tool)


def describe_error(exc):
    context = exc.__context__
    return {
        "type": type(exc).__name__,
        "message": str(exc),
        "context": None if context is None else [type(context).__name__, str(context)],
    }


async def run_case(module, case, scope, counter):
    logger = RecordingLogger()
    module.logger = logger
    calls = []
    versions = decode_listed(case.get("versions"))
    during = case.get("during")

    def answer():
        if during:
            exec(during, scope)
        return versions

    client = FakeIndexClient(versions={"pkg": answer}, calls=calls, suspend=case.get("suspend", False))
    resolver = module.DependencyResolver(Settings())
    resolver.client = client
    JournaledStr.journal.clear()
    counter.take()
    outcome = {"result": None, "error": None}
    try:
        if case["method"] == "best":
            outcome["result"] = list(await resolver._resolve_best_version("pkg", case["spec"]))
        else:
            outcome["result"] = await resolver._get_latest_version("pkg")
    except Exception as exc:
        outcome["error"] = describe_error(exc)
    outcome["logs"] = logger.lines()
    outcome["calls"] = calls
    outcome["journal"] = list(JournaledStr.journal)
    outcome["packaging"] = counter.take()
    if case.get("after"):
        outcome["after"] = eval(case["after"], scope)
    return outcome


async def run_all(module, request, scope, counter):
    return [await run_case(module, case, scope, counter) for case in request["cases"]]


def main():
    request = json.load(sys.stdin)
    module = importlib.import_module(MODULE_NAME)
    import packaging.specifiers
    import packaging.version

    counter = PackagingCalls(packaging.version.Version, packaging.specifiers.SpecifierSet)
    scope = {}
    if request.get("setup"):
        scope = vars(importlib.import_module(f"selection_setups.{request['setup']}"))
    scope.update(module=module, packaging=packaging, JournaledStr=JournaledStr)
    if request.get("before"):
        exec(request["before"], scope)
    outcomes = asyncio.run(run_all(module, request, scope, counter))
    json.dump({"packaging_version": packaging.__version__, "outcomes": outcomes}, sys.stdout)


if __name__ == "__main__":
    main()
