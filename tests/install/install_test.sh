#!/usr/bin/env bash
# install_test.sh STEP BUILD_DIR SOURCE_DIR: one check of the installed game and service.
#   staged_tree  cmake --install into a staging folder under an unusual prefix; the installed game
#                finds its assets beside its program and plays a level headless
#   validators   the desktop entry, the AppStream metadata, the systemd unit and the man pages
#                through Debian's own validators
#   packages     CPack's two .deb files: their fields and contents, lintian, and both run from a
#                scratch root they were unpacked into
set -euo pipefail
step=$1
build=$2
here=$3
app_id=org.tapfold.tapfold

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
need() { [ -e "$1" ] || fail "missing $1"; }

# A level of the standard mode played to its end: every cell tapped, column by column, a few
# passes over the board (a tap on a lone pet or an empty cell does nothing).
level_script() {
    echo "tap btn_classic"
    echo "wait 4"
    for pass in 1 2 3 4 5 6; do
        for c in 0 1 2 3 4 5 6 7 8 9; do
            for r in 0 1 2 3 4 5 6 7 8 9; do
                echo "tap-cell $c $r"
                echo "wait 0.6"
            done
        done
    done
    echo "wait 8"
    echo "dump"
    echo "quit"
}

# play_level PROGRAM ASSET_ROOT: runs the installed game headless with no TAPFOLD_ASSET_DIR and
# checks that it used ASSET_ROOT, found every picture and sound, and ended the first level.
play_level() {
    local program=$1 root=$2 dir="$work/game-dir"
    rm -rf "$dir"
    level_script > "$work/level.txt"
    env -u TAPFOLD_ASSET_DIR "$program" --headless --lang en --seed 11 --dir "$dir" \
        --script "$work/level.txt" > "$work/dump.txt" || fail "the installed game exited $?"
    grep -q "assets: $root" "$dir/tapfold.log" || fail "the game did not use $root: $(grep assets: "$dir/tapfold.log")"
    python3 - "$work/dump.txt" <<'PY' || fail "the level did not play through"
import json, sys
dump = json.loads(open(sys.argv[1]).read().strip().splitlines()[-1])
assert dump["missing"] == [], dump["missing"]
play = dump["play"]
assert play is not None, "no game"
assert play["score"] > 0, play
# The first level is over: the next one is running, or the game ended.
assert play["level"] >= 2 or play["state"] == 5, play
print("level", play["level"], "state", play["state"], "score", play["score"])
PY
}

stage() { # stage PREFIX: installs both components under DESTDIR=$work/root
    DESTDIR="$work/root" cmake --install "$build" --prefix "$1" > "$work/install.log" || {
        cat "$work/install.log"; fail "cmake --install"; }
}

case "$step" in
staged_tree)
    prefix=/opt/tapfold-staged
    stage "$prefix"
    r="$work/root$prefix"
    for f in bin/tapfold bin/tapfold-rankd bin/tapfold-rank bin/tapfold-replay \
             share/tapfold/res-animal share/tapfold/online-config.json \
             share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
             share/icons/hicolor/scalable/apps/$app_id.svg \
             share/man/man6/tapfold.6.gz share/man/man1/tapfold-rank.1.gz \
             share/man/man1/tapfold-replay.1.gz share/man/man8/tapfold-rankd.8.gz \
             lib/systemd/system/tapfold-rankd.service lib/sysusers.d/tapfold-rankd.conf \
             lib/tmpfiles.d/tapfold-rankd.conf etc/default/tapfold-rankd; do
        need "$r/$f"
    done
    for size in 16 22 24 32 48 64 128 256 512; do
        need "$r/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    done
    [ ! -e "$r/share/tapfold/fonts" ] || fail "fonts are copied into the asset tree"
    [ -z "$(find "$r/share/tapfold" -name 'CMakeFiles' -o -name '*.cmake' -o -name Makefile)" ] ||
        fail "build files in the installed asset tree"
    grep -q "^ExecStart=$prefix/bin/tapfold-rankd " "$r/lib/systemd/system/tapfold-rankd.service" ||
        fail "the unit does not start the installed service"
    play_level "$r/bin/tapfold" "$r/share/tapfold"
    ;;
validators)
    stage /usr
    r="$work/root"
    desktop-file-validate "$r/usr/share/applications/$app_id.desktop"
    appstreamcli validate --no-net --pedantic --explain "$r/usr/share/metainfo/$app_id.metainfo.xml"
    # The unit as installed, but starting the staged program, against this machine's own units;
    # its documentation must be found among the staged man pages.
    sed "s|^ExecStart=/usr/bin/|ExecStart=$r/usr/bin/|" "$r/lib/systemd/system/tapfold-rankd.service" \
        > "$work/tapfold-rankd.service"
    MANPATH="$r/usr/share/man" SYSTEMD_LOG_LEVEL=notice systemd-analyze verify \
        "$work/tapfold-rankd.service" 2> "$work/verify.txt" || {
        cat "$work/verify.txt"; fail "systemd-analyze verify"; }
    if grep -v -e "^$" "$work/verify.txt"; then fail "systemd-analyze verify has remarks"; fi
    for page in "$r"/usr/share/man/man*/*.gz; do
        LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" > /dev/null 2> "$work/man.txt"
        if [ -s "$work/man.txt" ]; then cat "$work/man.txt"; fail "man warnings in $page"; fi
    done
    echo "desktop entry, metainfo, unit and $(ls "$r"/usr/share/man/man*/*.gz | wc -l) man pages are clean"
    ;;
packages)
    cpack --config "$build/CPackConfig.cmake" -B "$work/pkgs" > "$work/cpack.log" 2>&1 || {
        cat "$work/cpack.log"; fail cpack; }
    game=$(ls "$work"/pkgs/tapfold_*.deb)
    rankd=$(ls "$work"/pkgs/tapfold-rankd_*.deb)
    version=$(sed -n 's/^project(tapfold VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
    field() { dpkg-deb --field "$1" "$2"; }
    [ "$(field "$game" Package)" = tapfold ] || fail "game package name"
    [ "$(field "$rankd" Package)" = tapfold-rankd ] || fail "service package name"
    [ "$(field "$game" Version)" = "$version" ] || fail "game package version $(field "$game" Version) != $version"
    [ "$(field "$rankd" Version)" = "$version" ] || fail "service package version"
    for dep in libsdl2-2.0-0 libsdl2-image-2.0-0 libsdl2-ttf-2.0-0 libsdl2-mixer-2.0-0 libsqlite3-0 \
               fonts-wqy-microhei fonts-dejavu-core; do
        field "$game" Depends | grep -q "$dep" || fail "tapfold does not depend on $dep: $(field "$game" Depends)"
    done
    field "$rankd" Depends | grep -q libhiredis || fail "tapfold-rankd does not depend on hiredis"
    dpkg-deb --contents "$game" > "$work/game.txt"
    dpkg-deb --contents "$rankd" > "$work/rankd.txt"
    for f in ./usr/games/tapfold ./usr/bin/tapfold-rank ./usr/bin/tapfold-replay \
             ./usr/share/applications/$app_id.desktop ./usr/share/metainfo/$app_id.metainfo.xml \
             ./usr/share/icons/hicolor/256x256/apps/$app_id.png ./usr/share/man/man6/tapfold.6.gz \
             ./usr/share/doc/tapfold/copyright ./usr/share/tapfold/res-animal/; do
        grep -q " $f\$" "$work/game.txt" || fail "$f is not in tapfold"
    done
    for f in ./usr/bin/tapfold-rankd ./lib/systemd/system/tapfold-rankd.service \
             ./usr/lib/sysusers.d/tapfold-rankd.conf ./usr/lib/tmpfiles.d/tapfold-rankd.conf \
             ./etc/default/tapfold-rankd ./usr/share/man/man8/tapfold-rankd.8.gz; do
        grep -q " $f\$" "$work/rankd.txt" || fail "$f is not in tapfold-rankd"
    done
    if grep -q "tapfold-rankd" "$work/game.txt"; then fail "the service is in the game's package"; fi
    dpkg-deb --ctrl-tarfile "$rankd" | tar -t | grep -q postinst || fail "no postinst in tapfold-rankd"
    for deb in "$game" "$rankd"; do
        lintian --tag-display-limit 0 "$deb" > "$work/lintian.txt" 2>&1 || true
        cat "$work/lintian.txt"
        if grep -q "^E:" "$work/lintian.txt"; then fail "lintian errors in $(basename "$deb")"; fi
    done

    # Both unpacked into one scratch root.
    r="$work/scratch"
    dpkg-deb -x "$game" "$r"
    dpkg-deb -x "$rankd" "$r"
    # The service with its packaged options, on a free port and with its state in the scratch root.
    opts=$(. "$r/etc/default/tapfold-rankd"; echo "$TAPFOLD_RANKD_OPTS")
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    mkdir -p "$r/var/lib/tapfold-rankd"
    opts=${opts//127.0.0.1:6600/127.0.0.1:$port}
    opts=${opts//\/var\/lib\/tapfold-rankd/$r\/var\/lib\/tapfold-rankd}
    # shellcheck disable=SC2086
    "$r/usr/bin/tapfold-rankd" $opts 2> "$work/rankd.log" &
    pids+=($!)
    answered=""
    for _ in $(seq 1 300); do # up to 30 s: the machine may be busy with the rest of the suite
        if out=$("$r/usr/bin/tapfold-rank" --port "$port" create scratch-device 2>/dev/null); then
            answered=$out
            break
        fi
        sleep 0.1
    done
    [ -n "$answered" ] || { cat "$work/rankd.log"; fail "the unpacked service does not answer"; }
    echo "$answered" | grep -q '"code":0' || fail "the unpacked service refused: $answered"
    [ -s "$r/var/lib/tapfold-rankd/tapfold-rankd.db" ] || fail "the service's store is not where its options say"
    # The game as its desktop entry starts it, with the headless driver's options added.
    exec_line=$(sed -n 's/^Exec=//p' "$r/usr/share/applications/$app_id.desktop")
    play_level "$r/usr/games/$exec_line" "$r/usr/share/tapfold"
    ;;
*)
    fail "unknown step $step"
    ;;
esac
echo "install.$step: ok"
