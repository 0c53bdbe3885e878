"""Python code that the module runs on its way (attribute getters, the
logger) changes the very objects the module is working on. The module must
then do what the same code written in Python does: see the change, or raise
the interpreter's own error, never read an object it no longer owns.

Each case runs in a fresh interpreter, so that a module that does read freed
memory fails as a crashed child instead of taking the test run down."""

import pytest

from frame_support import run_program

# Each row runs programs/resolved_dict_mutated.py: the module and the twin
# resolve root -> dep-a, dep-b while an is_direct getter changes the dict of
# resolved packages at its `strike`-th read.
CHANGED_SIZE = ["RuntimeError", "dictionary changed size during iteration"]


@pytest.mark.parametrize("mutate, strike, expected", [
    ("clear", 1, dict(raised=CHANGED_SIZE, reads=["root"])),
    ("clear", 2, dict(raised=CHANGED_SIZE, reads=["root", "dep-a"])),
    # the first read of the second comprehension
    ("clear", 4, dict(raised=CHANGED_SIZE, reads=["root", "dep-a", "dep-b", "root"])),
    ("delete-last", 1, dict(raised=CHANGED_SIZE, reads=["root"])),
    # same size: no error, and each comprehension sees the dict as it is when it gets there
    ("replace-own-entry", 1,
     dict(packages=["root", "dep-a", "dep-b"], reads=["root", "dep-a", "dep-b", "dep-a", "dep-b"])),
    ("replace-own-entry", 2,
     dict(packages=["root", "replacement", "dep-b"], reads=["root", "dep-a", "dep-b", "root", "dep-b"])),
    ("swap-last-key", 1,
     dict(packages=["root", "dep-a", "dep-b"], reads=["root", "dep-a", "dep-b", "root", "dep-a", "dep-b"])),
], ids=["cleared-at-first-read", "cleared-mid-walk", "cleared-in-second-pass", "entry-deleted",
        "own-entry-replaced", "own-entry-replaced-mid-walk", "last-key-swapped"])
def test_resolved_packages_changed_by_an_is_direct_getter(mutate, strike, expected):
    reports = run_program("resolved_dict_mutated", mutate=mutate, strike=strike)
    assert reports == [dict(module=expected, twin=expected)]


# programs/re_replaced_while_loading.py: a `re` that deletes itself from the
# module at its first use, put in place while the module body runs.
def test_re_replaced_while_the_module_loads():
    assert run_program("re_replaced_while_loading") == [
        [], ["a-b", ["sub"]], "name 're' is not defined"]


class _OneVersionClient:
    def __init__(self, settings_manager):
        pass

    def check_specifier_in_dist(self, name, version_spec, extras):
        return None

    async def get_versions(self, name):
        return ["1.0"]


@pytest.mark.parametrize("removed, call", [
    ("_get_all_versions", lambda r: r._get_latest_version("pkg")),
    ("_get_latest_version", lambda r: r._resolve_best_version("pkg", "", [])),
])
def test_an_own_method_removed_from_the_class_fails_as_in_python(dr, removed, call, monkeypatch):
    """The nested method is looked up at the await: gone from the class, the
    look-up raises the interpreter's AttributeError, as the twin's does."""
    import asyncio

    from reference import twin

    outcomes = []
    for module in (twin, dr):
        monkeypatch.setattr(module, "PackageIndexClient", _OneVersionClient)
        resolver = module.DependencyResolver(None)
        monkeypatch.delattr(module.DependencyResolver, removed)
        try:
            asyncio.run(call(resolver))
        except AttributeError as error:
            outcomes.append(str(error))
        monkeypatch.undo()
    twin_text, module_text = outcomes
    assert module_text == twin_text and removed in module_text
