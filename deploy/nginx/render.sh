#!/bin/sh
# Renders tapfold-rankd.conf.template: render.sh LISTEN_TCP LISTEN_WS "TCP1 TCP2..." "WS1 WS2..."
# e.g. render.sh 0.0.0.0:6600 0.0.0.0:80 "10.0.0.11:6600 10.0.0.12:6600" "10.0.0.11:6601 10.0.0.12:6601"
set -eu
here=$(dirname "$0")
servers() {
    for a in $1; do printf '        server %s max_fails=1 fail_timeout=5s;\\n' "$a"; done
}
tcp=$(servers "$3")
ws=$(servers "$4")
sed -e "s|@LISTEN_TCP@|$1|" -e "s|@LISTEN_WS@|$2|" \
    -e "s|^@RANKD_TCP@\$|$tcp|" -e "s|^@RANKD_WS@\$|$ws|" "$here/tapfold-rankd.conf.template"
