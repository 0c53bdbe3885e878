#!/usr/bin/env bash
# Prints the path of a CPython 3.13 interpreter: the system one, else pyenv's.
set -eu
if [ -x /usr/bin/python3.13 ]; then echo /usr/bin/python3.13; exit 0; fi
root=$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}")
for p in "$root"/versions/3.13.*/bin/python3.13; do
  if [ -x "$p" ]; then echo "$p"; exit 0; fi
done
echo "find-python: no Python 3.13 found (looked at /usr/bin/python3.13 and $root/versions/3.13.*)" >&2
exit 1
