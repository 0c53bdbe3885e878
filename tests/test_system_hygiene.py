"""Host code that reaches into the module's own state: a record whose
attribute getter empties the walk's dict of resolved packages while the walk
sorts them, and the extension file loaded under another dotted name. Both
run in a child process, so that a crash fails the test and nothing else."""

import pytest

from frame_support import run_program


def test_resolved_packages_emptied_while_sorting():
    twin, compiled = run_program("hostile_scenario", scenario="emptied_during_finishing")
    assert twin[:2] == ["raised", "RuntimeError"]  # "dictionary changed size during iteration"
    assert compiled == twin


@pytest.mark.parametrize("other_name", [
    "elsewhere.dependency_resolver",
    "dependency_resolver",
    "tarnwel_master.dependency_resolver",
    "tarnwel_master.business_layer.packages.dependency_resolver",
])
def test_failed_load_under_another_name_leaves_nothing_behind(other_name):
    # Only the parent packages that the look-up for the real file imported
    # may be new; the real import afterwards builds the module in full.
    failed, added, complete = run_program("load_under_another_name", other_name=other_name)
    assert failed == "ImportError"
    assert [name for name in added if name.endswith("dependency_resolver")] == []
    assert complete is True
