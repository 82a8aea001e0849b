#!/usr/bin/env bash
# A local tapfold-rankd for playing on a machine with nothing set up.
#   scripts/rankd-local.sh start DIR   starts one with its SQLite file in DIR, unless something
#                                      already listens on the configured address
#   scripts/rankd-local.sh stop DIR    stops the one started for DIR (its remembered pid only)
# The address is TAPFOLD_RANK_HOST / TAPFOLD_RANK_PORT (default 127.0.0.1:6600), the game's own
# settings; TAPFOLD_RANK_MASK and TAPFOLD_RANK_GAME_ID are passed on when set. A host that is
# not this machine is left alone. TAPFOLD_RANKD names another service program (default: the
# one in $BUILD, else build/).
set -euo pipefail

usage() {
    echo "usage: $0 start|stop DIR" >&2
    exit 2
}
[ $# -eq 2 ] || usage
action=$1
dir=$2
[ -n "$dir" ] || usage

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${TAPFOLD_RANKD:-${BUILD:-$root/build}/server/tapfold-rankd}
host=${TAPFOLD_RANK_HOST:-127.0.0.1}
port=${TAPFOLD_RANK_PORT:-6600}
pidfile=$dir/tapfold-rankd.pid
logfile=$dir/tapfold-rankd.log
wait_steps=50 # 0.1 s each

listening() {
    timeout 1 bash -c "exec 3<>/dev/tcp/$host/$port" 2>/dev/null
}

# True when the pid file names a live tapfold-rankd.
ours_running() {
    [ -f "$pidfile" ] || return 1
    local pid
    pid=$(cat "$pidfile")
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    kill -0 "$pid" 2>/dev/null || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q tapfold-rankd
}

case "$action" in
start)
    case "$host" in
    127.* | localhost | ::1) ;;
    *)
        echo "rankd-local: the service is $host, not this machine; nothing started"
        exit 0
        ;;
    esac
    if ours_running; then
        echo "rankd-local: already running (pid $(cat "$pidfile"))"
        exit 0
    fi
    if listening; then
        echo "rankd-local: something already listens on $host:$port; nothing started"
        exit 0
    fi
    if [ ! -x "$bin" ]; then
        echo "rankd-local: $bin is not built (make build)" >&2
        exit 1
    fi
    mkdir -p "$dir"
    args=(--listen "$host:$port" --store "sqlite:$dir/tapfold-rankd.db")
    if [ -n "${TAPFOLD_RANK_MASK:-}" ]; then
        args+=(--mask "$(printf '%x' "$TAPFOLD_RANK_MASK")")
    fi
    if [ -n "${TAPFOLD_RANK_GAME_ID:-}" ]; then
        args+=(--game-id "$TAPFOLD_RANK_GAME_ID")
    fi
    nohup "$bin" "${args[@]}" >>"$logfile" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq $wait_steps); do
        if listening; then
            echo "rankd-local: tapfold-rankd started on $host:$port (pid $(cat "$pidfile"), log $logfile)"
            exit 0
        fi
        if ! ours_running; then
            break
        fi
        sleep 0.1
    done
    echo "rankd-local: tapfold-rankd did not come up; see $logfile" >&2
    tail -n 5 "$logfile" >&2 || true
    if ours_running; then
        kill -TERM "$(cat "$pidfile")" 2>/dev/null || true
    fi
    rm -f "$pidfile"
    exit 1
    ;;
stop)
    if ! ours_running; then
        rm -f "$pidfile"
        echo "rankd-local: none running for $dir"
        exit 0
    fi
    pid=$(cat "$pidfile")
    kill -TERM "$pid"
    for _ in $(seq $wait_steps); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "rankd-local: pid $pid did not stop within 5 s" >&2
        exit 1
    fi
    rm -f "$pidfile"
    echo "rankd-local: stopped pid $pid"
    ;;
*)
    usage
    ;;
esac
