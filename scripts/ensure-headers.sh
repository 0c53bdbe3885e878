#!/usr/bin/env bash
# Makes sure the given interpreter can build extensions: its headers and venv support.
set -eu
py="$1"
inc=$("$py" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
if [ ! -f "$inc/Python.h" ] || ! "$py" -c 'import ensurepip' 2>/dev/null; then
  if [ "$py" = /usr/bin/python3.13 ] && command -v apt-get >/dev/null; then
    echo "installing the Python 3.13 development files" >&2
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3.13-dev python3.13-venv >/dev/null
  else
    echo "ensure-headers: $py has no Python.h or venv support" >&2
    exit 1
  fi
fi
command -v g++ >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq g++ >/dev/null; }
