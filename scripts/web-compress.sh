#!/usr/bin/env bash
# Next to every file the page loads, its gzip and Brotli forms, which scripts/web-serve.py sends
# to browsers that accept them. Redone only for files newer than their compressed forms.
set -euo pipefail
site=${1:?usage: web-compress.sh SITE_DIR}
for f in "$site"/*.html "$site"/*.js "$site"/*.wasm "$site"/*.data; do
  [ -f "$f" ] || continue
  if [ ! -f "$f.gz" ] || [ "$f" -nt "$f.gz" ]; then
    gzip -9 -n -k -f "$f"
  fi
  if [ ! -f "$f.br" ] || [ "$f" -nt "$f.br" ]; then
    brotli -q 11 -k -f "$f"
  fi
done
