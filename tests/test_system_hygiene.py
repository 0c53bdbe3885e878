"""Host code that reaches into the module's own state: a record whose
attribute getter empties the walk's dict of resolved packages while the walk
sorts them, and the extension file loaded under another dotted name. Both
run in a child process, so that a crash fails the test and nothing else."""

import pytest

from frame_support import MODULE_NAME, run_fresh
from hostile import BENCHMARKS, TESTS


def test_resolved_packages_emptied_while_sorting():
    twin, compiled = run_fresh("""
        import hostile, support
        for kind in ("twin", "compiled"):
            module = hostile.load_module(kind)
            module.logger = support.SilentLogger()
            report(hostile.emptied_during_finishing(module))
    """, pythonpath=(TESTS, BENCHMARKS))
    assert twin[:2] == ["raised", "RuntimeError"]  # "dictionary changed size during iteration"
    assert compiled == twin


LOAD_UNDER_ANOTHER_NAME = f"""
    import importlib, importlib.util, sys

    origin = importlib.util.find_spec("{MODULE_NAME}").origin
    before = set(sys.modules)
    spec = importlib.util.spec_from_file_location(OTHER_NAME, origin)
    try:
        spec.loader.exec_module(importlib.util.module_from_spec(spec))
        report("loaded")
    except ImportError:
        report("ImportError")
    report(sorted(set(sys.modules) - before))
    module = importlib.import_module("{MODULE_NAME}")
    report(hasattr(module, "DependencyResolver"))
"""


@pytest.mark.parametrize("other_name", [
    "elsewhere.dependency_resolver",
    "dependency_resolver",
    "tarnwel_master.dependency_resolver",
    "tarnwel_master.business_layer.packages.dependency_resolver",
])
def test_failed_load_under_another_name_leaves_nothing_behind(other_name):
    # Only the parent packages that the look-up for the real file imported
    # may be new; the real import afterwards builds the module in full.
    failed, added, complete = run_fresh(LOAD_UNDER_ANOTHER_NAME, OTHER_NAME=other_name)
    assert failed == "ImportError"
    assert [name for name in added if name.endswith("dependency_resolver")] == []
    assert complete is True
