#!/bin/sh
# Runs every libFuzzer program of a fuzz build for a given time each:
#   scripts/fuzz.sh BUILD_DIR SECONDS [NAME...]
# Each target starts from its seeds and crashers in fuzz/corpus/NAME and grows a working corpus
# in BUILD_DIR/fuzz-corpus/NAME; an input that crashes, leaks, times out or runs out of memory
# is written to BUILD_DIR/fuzz-artifacts/NAME/. Copy it into fuzz/corpus/NAME/ with the fix,
# so that `make test` replays it. Ends non-zero when any target found something.
set -u
build=${1:?build directory}
seconds=${2:?seconds per target}
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -eq 0 ]; then
    set -- $(ls "$root/fuzz/targets" | sed -n 's/\.cpp$//p')
fi
status=0
for name in "$@"; do
    program="$build/fuzz/fuzz_$name"
    if [ ! -x "$program" ]; then
        echo "fuzz: $program is not built" >&2
        status=1
        continue
    fi
    work="$build/fuzz-corpus/$name"
    artifacts="$build/fuzz-artifacts/$name"
    mkdir -p "$work" "$artifacts"
    log="$build/fuzz-$name.log"
    "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "$root/fuzz/corpus/$name" \
        >"$log" 2>&1
    rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    found=$(ls "$artifacts" | wc -l)
    echo "fuzz $name: ${runs:-?} executions in ${seconds} s, exit $rc, $found finding(s) in $artifacts"
    if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
        status=1
        tail -n 30 "$log" >&2
    fi
done
exit $status
