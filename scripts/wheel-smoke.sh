#!/usr/bin/env bash
# Builds the module's wheel and the stand-in host's wheel and checks that a
# host can take the module as a distribution of its own:
#   - the module's wheel holds only the extension, its stub and py.typed;
#   - installed into a new environment in either order (host, then module;
#     module, then host), neither installation touches a file of the other
#     (their file lists are disjoint and the first one's files hash the same
#     afterwards), pip check is content, and the module imports from the
#     environment and resolves there, through a fake index and through the
#     host's own index client over examples/index;
#   - removing the module leaves the host whole;
#   - the bare compiled module, copied into a minimal host package, works too.
#
# Usage: scripts/wheel-smoke.sh [WHEEL_DIR]    (default: dist)
# Needs the project environment (.venv, `make build`) for the build tools.
# CXX picks the compiler of the module's release build, as for `pip install .`.
set -euo pipefail
cd "$(dirname "$0")/.."

PY=.venv/bin/python
[ -x "$PY" ] || { echo "wheel-smoke: $PY is missing; run make build first" >&2; exit 1; }
out=${1:-dist}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
helpers=scripts/wheel_smoke
say() { echo "wheel-smoke: $*"; }

say "building the module's and the stand-in host's wheels into $out"
rm -f "$out"/tarnwel_dependency_resolver-*.whl "$out"/tarnwel_host_standin-*.whl
# A build folder of its own keeps the development build untouched; no
# DR_WERROR: this is the release build that a user's pip makes.
"$PY" -m pip wheel . -q --no-deps --no-build-isolation -C build-dir=build/wheel-smoke -w "$out"
"$PY" -m pip wheel ./python -q --no-deps --no-build-isolation -w "$out"
module_wheel=$(echo "$out"/tarnwel_dependency_resolver-*.whl)
host_wheel=$(echo "$out"/tarnwel_host_standin-*.whl)
[ -f "$module_wheel" ] && [ -f "$host_wheel" ] || { echo "wheel-smoke: a wheel was not built" >&2; exit 1; }
"$PY" $helpers/module_wheel_contents.py "$module_wheel"

python313=$(scripts/find-python.sh)
for order in host-module module-host; do
  if [ $order = host-module ]; then
    first=$host_wheel first_name=tarnwel-host-standin second=$module_wheel
  else
    first=$module_wheel first_name=tarnwel-dependency-resolver second=$host_wheel
  fi
  say "$order: installing $(basename "$first"), then $(basename "$second") into a new environment"
  venv=$work/$order
  "$python313" -m venv "$venv"
  VPY=$venv/bin/python
  "$VPY" -m pip install -q "$first"
  "$VPY" $helpers/files_of.py "$first_name" > "$work/before"
  "$VPY" -m pip install -q "$second"
  "$VPY" $helpers/files_of.py "$first_name" > "$work/after"
  if ! cmp -s "$work/before" "$work/after"; then
    echo "wheel-smoke: installing $(basename "$second") changed files of $first_name:" >&2
    diff "$work/before" "$work/after" >&2
    exit 1
  fi
  shared=$( { "$VPY" $helpers/files_of.py tarnwel-host-standin; "$VPY" $helpers/files_of.py tarnwel-dependency-resolver; } \
    | cut -d' ' -f2 | sort | uniq -d)
  [ -z "$shared" ] || { echo "wheel-smoke: files installed by both distributions: $shared" >&2; exit 1; }
  "$VPY" -m pip check >/dev/null || { "$VPY" -m pip check >&2; exit 1; }
  say "$order: the $(wc -l < "$work/before") files of $first_name are unchanged; no file belongs to both"
  site=$("$VPY" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
  # Run from the temporary folder, so that nothing of the checkout is importable.
  (cd "$work" && SMOKE_ROOT=$site SMOKE_INDEX=$OLDPWD/examples/index "$VPY" "$OLDPWD/$helpers/resolve.py")
done

say "removing the module leaves the host whole"
VPY=$work/host-module/bin/python
"$VPY" $helpers/files_of.py tarnwel-host-standin > "$work/before"
"$VPY" -m pip uninstall -q -y tarnwel-dependency-resolver
"$VPY" $helpers/files_of.py tarnwel-host-standin > "$work/after"
cmp -s "$work/before" "$work/after" || { echo "wheel-smoke: removing the module changed the host's files" >&2; exit 1; }
(cd "$work" && "$VPY" -c 'import tarnwel_master.business_layer.packages.package_index_client')

say "only the compiled module, inside a minimal host package"
"$VPY" $helpers/minimal_host.py "$module_wheel" "$work/host"
# The stand-in host is still installed in this environment: the minimal host
# on PYTHONPATH comes first and must be the one that is used.
(cd "$work" && PYTHONPATH=$work/host SMOKE_ROOT=$work/host "$VPY" "$OLDPWD/$helpers/resolve.py")

say "OK $module_wheel"
