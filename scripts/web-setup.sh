#!/usr/bin/env bash
# Installs what the browser build and its tests need, when missing: Debian's emscripten (with
# node-acorn, which its emcc reads through NODE_PATH), the tools that unpack Debian source packages
# and generate SQLite's amalgamation, Brotli and zopfli for the served files, and headless Chromium with its
# WebDriver and Selenium for the tests. Adds a deb-src entry for the suites the machine installs
# from, so that scripts/web-deps.sh can run `apt-get source`.
set -euo pipefail
PKGS=(
  emscripten node-acorn dpkg-dev tcl brotli zopfli
  chromium chromium-driver python3-selenium
)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=""

src_list=/etc/apt/sources.list.d/tapfold-deb-src.sources
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  # The same mirrors, suites and keys as the binary entries of the deb822 file, as deb-src.
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -n '/^Types:/,/^$/p' /etc/apt/sources.list.d/debian.sources |
      sed 's/^Types:.*/Types: deb-src/' | $SUDO tee "$src_list" >/dev/null
  else
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/tapfold-deb-src.list >/dev/null
  fi
  $SUDO apt-get update -qq
  updated=1
fi

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
[ -n "$updated" ] || $SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
