#!/usr/bin/env bash
# Next to every file the page loads, its gzip and Brotli forms, which scripts/web-serve.py sends
# to browsers that accept them (over plain http Chromium accepts gzip only, so the gzip form is
# made with zopfli, about 5 % smaller than gzip -9). Redone only for files newer than their
# compressed forms.
set -euo pipefail
site=${1:?usage: web-compress.sh SITE_DIR}
# Both forms of every file are made side by side (the large ones take the time).
for f in "$site"/*.html "$site"/*.js "$site"/*.wasm "$site"/*.data; do
  [ -f "$f" ] || continue
  if [ ! -f "$f.gz" ] || [ "$f" -nt "$f.gz" ]; then
    { zopfli --i5 "$f" && touch -r "$f" "$f.gz"; } &
  fi
  if [ ! -f "$f.br" ] || [ "$f" -nt "$f.br" ]; then
    # brotli keeps the source's time stamp cut to whole seconds: given the exact one, the
    # compressed file does not look older than its source.
    { brotli -q 11 -k -f "$f" && touch -r "$f" "$f.br"; } &
  fi
done
wait
