"""Loads the module's extension file outside its parent package, the way
`how` names: as a top-level module from its own folder, as a copy in a
package `elsewhere` made under `folder`, from a spec for the name
"elsewhere.dependency_resolver", or from that spec while the look-up of
`elsewhere` imports the module under its real name. The init function is
found by the last part of the name, so each of these reaches it; without
the real parent package the body's relative import fails.

Reports how the load ended, every module in sys.modules whose file is the
extension's (by file name), and the module that a later import under the
real name gives, with a normalised name as proof that it works."""

import importlib
import importlib.util
import pathlib
import shutil
import sys

from programs.channel import arguments, report
from reference import MODULE_NAME


class ImportsTheRealName:
    def find_spec(self, name, path=None, target=None):
        if name == "elsewhere":
            sys.meta_path.remove(self)
            # the module being loaded, as a circular import gets it
            importlib.import_module(MODULE_NAME)
        return None


def top_level(origin, folder):
    sys.path.insert(0, str(origin.parent))
    return lambda: importlib.import_module("dependency_resolver")


def copied_file(origin, folder):
    package = pathlib.Path(folder) / "elsewhere"
    package.mkdir()
    (package / "__init__.py").write_text("")
    shutil.copy(origin, package / origin.name)
    sys.path.insert(0, folder)
    return lambda: importlib.import_module("elsewhere.dependency_resolver")


def spec_from_file(origin, folder):
    spec = importlib.util.spec_from_file_location("elsewhere.dependency_resolver", origin)
    return lambda: spec.loader.exec_module(importlib.util.module_from_spec(spec))


def real_name_imported_mid_load(origin, folder):
    load = spec_from_file(origin, folder)
    sys.meta_path.insert(0, ImportsTheRealName())
    return load


LOADS = {
    "top-level": top_level,
    "copied-file": copied_file,
    "spec-from-file": spec_from_file,
    "real-name-imported-mid-load": real_name_imported_mid_load,
}


def main(how, folder):
    origin = pathlib.Path(importlib.util.find_spec(MODULE_NAME).origin)
    load = LOADS[how](origin, folder)
    try:
        load()
        report("loaded")
    except Exception as exc:
        report(type(exc).__name__)
    report(sorted(name for name, value in sys.modules.items()
                  if str(getattr(value, "__file__", "")).endswith(origin.name)))
    module = importlib.import_module(MODULE_NAME)
    report([module.__name__, module.DependencyResolver(None)._normalize_name("A_b")])


if __name__ == "__main__":
    main(**arguments())
