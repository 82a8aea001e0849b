#!/usr/bin/env bash
# The build of `make play`: the same build as `make build`, telling only what changed (each
# compile, link and generate step, and whatever they printed), or one line when nothing did. A
# failing build prints everything it said.
#   scripts/build-quiet.sh BUILD_DIR JOBS
set -uo pipefail
build=${1:?usage: build-quiet.sh BUILD_DIR JOBS}
jobs=${2:-1}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake --build "$build" -j "$jobs" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
# Progress that changes nothing: finished targets, dependency scans, make's directory notes.
changed=$(grep -vE '^\[ *[0-9]+%\] Built target |^Scanning dependencies|^Consolidate compiler generated|^g?make(\[[0-9]+\])?: (Entering|Leaving) directory' "$log" |
  sed -E 's/^\[ *[0-9]+%\] //')
if [ -z "$changed" ]; then
  echo "build: up to date"
else
  printf '%s\n' "$changed"
fi
