#!/usr/bin/env bash
# Makes sure the given interpreter can build extensions (its headers and venv
# support) and that the C++ compiler named by $CXX (default g++) is there.
# On Debian, as root, missing pieces are installed with apt-get.
set -eu
py="$1"
cxx="${CXX:-g++}"

apt_install() {
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "ensure-headers: installing $* with apt-get" >&2
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
  else
    echo "ensure-headers: please install $* (needs apt-get as root)" >&2
    exit 1
  fi
}

inc=$("$py" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
if [ ! -f "$inc/Python.h" ] || ! "$py" -c 'import ensurepip' 2>/dev/null; then
  if [ "$py" = /usr/bin/python3.13 ]; then
    apt_install python3.13-dev python3.13-venv
  else
    echo "ensure-headers: $py has no Python.h or venv support" >&2
    exit 1
  fi
fi

if ! command -v "$cxx" >/dev/null; then
  case "$cxx" in
    clang++*) apt_install clang ;;
    *) apt_install g++ ;;
  esac
fi
