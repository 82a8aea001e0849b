#!/usr/bin/env bash
# Starts the game in a window (make play). With the local ranking service's script present, the
# service runs beside the game and stops with it. Arguments go to tapfold (see docs/tapfold.md).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD:-$here/../build}"
game="$build/desktop/tapfold"
if [ ! -x "$game" ]; then
  echo "play: $game is not built (make build)" >&2
  exit 1
fi
dir="${TAPFOLD_WRITABLE_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/tapfold}"
for ((i = 1; i <= $#; i++)); do
  if [ "${!i}" = "--dir" ]; then
    j=$((i + 1))
    dir="${!j}"
  fi
done
mkdir -p "$dir"
rankd="$here/rankd-local.sh"
if [ -x "$rankd" ]; then
  # Its report goes to its log; the game's own line tells where the ranking is.
  if "$rankd" start "$dir" >/dev/null; then
    trap '"$rankd" stop "$dir" >/dev/null' EXIT
  else
    echo "play: the local ranking service did not start; the game plays offline" >&2
  fi
fi
status=0
"$game" --dir "$dir" "$@" || status=$?
exit "$status"
