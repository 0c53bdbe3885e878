"""Builds a minimal host package tarnwel_master in DIR with only the compiled
module of WHEEL copied into it, as a host that takes just the .so would.

Usage: python minimal_host.py WHEEL DIR
"""

import sys
import zipfile
from pathlib import Path

LOGGING_CONFIG = """\
import logging

def get_logger(name):
    return logging.getLogger(name)

def setup_logging_subprocess():
    logging.basicConfig()
"""

INDEX_CLIENT = """\
class PackageIndexClient:
    def __init__(self, settings_manager):
        self.settings_manager = settings_manager
"""

wheel, root = sys.argv[1], Path(sys.argv[2])
package = root / "tarnwel_master"
(package / "business_layer" / "packages").mkdir(parents=True)
for init in ("", "business_layer", "business_layer/packages"):
    (package / init / "__init__.py").write_text("")
(package / "logging_config.py").write_text(LOGGING_CONFIG)
(package / "business_layer" / "packages" / "package_index_client.py").write_text(INDEX_CLIENT)
with zipfile.ZipFile(wheel) as archive:
    (member,) = [
        name
        for name in archive.namelist()
        if name.startswith("tarnwel_master/business_layer/dependency_resolver.") and name.endswith(".so")
    ]
    (package / "business_layer" / Path(member).name).write_bytes(archive.read(member))
