#!/bin/sh
# Soaks tapfold-rankd on both stores at once (not part of `make test`): 64 clients playing whole
# sessions for MINUTES (default 10) against the Redis Cluster store (a master killed and brought
# back twice) and against the SQLite store (the service killed with SIGKILL and restarted twice).
# Figures go to stdout and to OUT (default /tmp/rankd-soak-results), with the service's memory
# every TRACE_S seconds (default 60; 0: none).
#   bench/server/soak.sh [MINUTES] [CLIENTS]
set -eu
MINUTES=${1:-10}
CLIENTS=${2:-64}
BUILD=${BUILD:-build}
OUT=${OUT:-/tmp/rankd-soak-results}
TRACE_S=${TRACE_S:-60}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cd "$ROOT"
cmake -S . -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target rankd_soak -j "${JOBS:-8}" >/dev/null
mkdir -p "$OUT"
"$BUILD/bench/rankd_soak" --store cluster --minutes "$MINUTES" --clients "$CLIENTS" --trace-s "$TRACE_S" >"$OUT/cluster.txt" 2>"$OUT/cluster.err" &
cluster=$!
"$BUILD/bench/rankd_soak" --store sqlite --minutes "$MINUTES" --clients "$CLIENTS" --trace-s "$TRACE_S" >"$OUT/sqlite.txt" 2>"$OUT/sqlite.err" &
sqlite=$!
status=0
wait "$cluster" || status=1
wait "$sqlite" || status=1
cat "$OUT/cluster.txt" "$OUT/sqlite.txt"
exit $status
