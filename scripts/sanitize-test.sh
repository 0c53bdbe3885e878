#!/usr/bin/env bash
# Builds the extension with AddressSanitizer and UndefinedBehaviorSanitizer into
# its own environment (.venv-asan) and runs the whole test suite against it.
# The interpreter itself stays uninstrumented: the sanitizer runtime is preloaded.
# Every sanitizer error aborts the process that meets it, which fails the run;
# an AddressSanitizer report from any process, also a child interpreter whose
# failure a test expects, fails it too. The tests marked slow are left out:
# they build release wheels and drive make, nothing sanitized.
# Arguments go to pytest (test paths instead of the whole suite, -x, ...).
set -euo pipefail
cd "$(dirname "$0")/.."

VENV=.venv-asan
PY=$VENV/bin/python

# The environment (tools, stand-in host, instrumented module) comes from the
# Makefile's build steps, redone only when their inputs changed.
# RelWithDebInfo keeps the optimiser (so the variant behaves like the release
# build) and adds line numbers to the reports.
"${MAKE:-make}" build VENV=$VENV \
  BUILD_FLAGS="-C cmake.define.DR_SANITIZE=ON -C cmake.build-type=RelWithDebInfo -C build-dir=build/asan"

extension=$($PY - <<'EOF'
import pathlib, sysconfig
found = sorted(pathlib.Path(sysconfig.get_paths()["platlib"], "tarnwel_master", "business_layer").glob("dependency_resolver*.so"))
print(found[0] if found else "")
EOF
)
[ -n "$extension" ] || { echo "sanitize-test: the built extension was not found in $VENV" >&2; exit 1; }

# Preload exactly the runtimes the extension was linked against.
runtime() {
  ldd "$extension" | awk -v lib="$1" '$1 ~ "^" lib "\\.so" { print $3 }'
}
asan=$(runtime libasan)
ubsan=$(runtime libubsan)
[ -n "$asan" ] && [ -n "$ubsan" ] || { echo "sanitize-test: $extension is not linked against the sanitizer runtimes" >&2; exit 1; }

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

# detect_leaks=0: the interpreter keeps memory until exit on purpose; leaks are
# the business of tests/test_leaks.py. ASan's log_path keeps every report in a
# file, so one from a child process whose failure a test expects is not lost.
# PYTHONMALLOC=malloc sends the interpreter's own allocations (objects, the
# extension's coroutine frames) through the sanitizer's checked allocator.
# --capture=sys leaves file descriptor 2 alone: a report that aborts pytest
# itself (UBSan writes only there) would otherwise vanish into its capture file.
status=0
env LD_PRELOAD="$asan $ubsan${LD_PRELOAD:+ $LD_PRELOAD}" \
    PYTHONMALLOC=malloc \
    ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1:strict_string_checks=1:check_initialization_order=1:log_path=$reports/asan" \
    UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1" \
    $PY -m pytest -q -p no:cacheprovider --capture=sys -m "not slow" "$@" || status=$?

if compgen -G "$reports/*" >/dev/null; then
  echo "sanitize-test: sanitizer reports:" >&2
  for report in "$reports"/*; do
    echo "==== $(basename "$report")" >&2
    cat "$report" >&2
  done
  exit 1
fi
exit $status
