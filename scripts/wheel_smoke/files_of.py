"""Prints "<sha256> <path>" for each file of an installed distribution, as the
environment holds it now (its dist-info folder and bytecode left out).

Usage: python files_of.py DISTRIBUTION
"""

import hashlib
import importlib.metadata
import sys

distribution = importlib.metadata.distribution(sys.argv[1])
for file in sorted(distribution.files, key=str):
    if ".dist-info/" in str(file) or file.suffix == ".pyc":
        continue
    print(hashlib.sha256(file.locate().read_bytes()).hexdigest(), file)
