#!/usr/bin/env bash
# Serves the browser build with the ranking (make web-play): a local tapfold-rankd with its
# WebSocket listener on a free loopback port and its SQLite file in WEB_BUILD/play/, and the page
# server passing the page's /rank through to it, so the page finds the ranking on its own host
# as it does behind the deployment's nginx. The service stops, by its pid, when the server does.
#
#   scripts/web-play.sh [--port 8080]        BUILD, WEB_BUILD: the desktop and the browser builds
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD:-$here/../build}"
web="${WEB_BUILD:-$here/../build-web}"
port=8080
if [ "${1:-}" = "--port" ] && [ -n "${2:-}" ]; then
  port=$2
fi
rankd="${TAPFOLD_RANKD:-$build/server/tapfold-rankd}"
serve=(python3 "$here/web-serve.py" --port "$port")
if [ -x "$rankd" ]; then
  dir="$web/play"
  mkdir -p "$dir"
  log="$dir/tapfold-rankd.log"
  # TCP on a free port too, so that a desktop game's service on 6600 is left alone.
  "$rankd" --listen 127.0.0.1:0 --listen-ws 127.0.0.1:0 --store "sqlite:$dir/tapfold-rankd.db" >"$log" 2>&1 &
  pid=$!
  trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true' EXIT
  ws=""
  for _ in $(seq 100); do
    ws=$(sed -n 's/.*WebSocket on \(127\.0\.0\.1:[0-9]*\) path.*/\1/p' "$log" | tail -1)
    if [ -n "$ws" ] && kill -0 "$pid" 2>/dev/null; then
      break
    fi
    ws=""
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$ws" ]; then
    echo "ranking: tapfold-rankd (pid $pid) on ws://$ws/rank, log $log"
    serve+=(--rank "$ws")
  else
    echo "web-play: the local ranking service did not start (see $log); the game plays offline" >&2
  fi
else
  echo "web-play: no $rankd; the game plays offline" >&2
fi
"${serve[@]}" "$web/site"
