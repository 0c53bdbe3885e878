"""Checks that the module's wheel holds the extension, its stub and py.typed, and nothing else.

Usage: python module_wheel_contents.py WHEEL
"""

import sys
import zipfile

PACKAGE = "tarnwel_master/business_layer/"

names = sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if ".dist-info/" not in n)
extension = [n for n in names if n.startswith(PACKAGE + "dependency_resolver.") and n.endswith(".so")]
expected = sorted(extension + [PACKAGE + "dependency_resolver.pyi", PACKAGE + "py.typed"])
if len(extension) != 1 or names != expected:
    sys.exit(f"wheel-smoke: unexpected contents of the module's wheel: {names}")
print("wheel-smoke: the module's wheel holds " + ", ".join(names))
