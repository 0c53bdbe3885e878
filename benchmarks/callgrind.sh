#!/bin/sh
# Instructions executed by one resolution of each workload, in steady state:
# the count of a run with two resolutions minus that of a run with one
# (valgrind's callgrind, noise-free on a shared machine).
#
#   benchmarks/callgrind.sh [--impl module|twin|floor] [--size N] [--gc-off] [WORKLOAD...]
set -eu
cd "$(dirname "$0")/.."
PY=${PY:-.venv/bin/python}
export PYTHONHASHSEED=0  # the same hashes, so the same counts, every run
IMPL=module
SIZE=3000
GC=
while [ $# -gt 0 ]; do
    case $1 in
        --impl) IMPL=$2; shift 2 ;;
        --size) SIZE=$2; shift 2 ;;
        --gc-off) GC=--gc-off; shift ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || set -- pins pins-packaging ranges chalice "dask[complete]" pandas
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

count() {  # instructions of a run with $2 resolutions of workload $1
    valgrind --tool=callgrind --callgrind-out-file="$OUT/out" "$PY" benchmarks/resolve_once.py "$1" \
        --impl "$IMPL" --size "$SIZE" --count "$2" $GC >/dev/null 2>"$OUT/log"
    sed -n 's/^==[0-9]*== Collected : //p' "$OUT/log"
}

printf '%-16s %16s\n' "workload ($IMPL${GC:+, gc off})" "instructions"
for workload in "$@"; do
    one=$(count "$workload" 1)
    two=$(count "$workload" 2)
    printf '%-16s %16d\n' "$workload" $((two - one))
done
