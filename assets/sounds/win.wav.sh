#!/bin/sh
# A level is won: a short cheerful fanfare of two chords.
set -e
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$2" -n -r 44100 -c 1 "$dir/a.wav" synth 0.18 square 587.33 square 739.99 square 880 remix - fade q 0.005 0.18 0.05 gain -8
"$2" -n -r 44100 -c 1 "$dir/b.wav" synth 0.5 square 783.99 square 987.77 square 1174.66 remix - fade q 0.005 0.5 0.4 gain -8
"$2" "$dir/a.wav" "$dir/b.wav" -b 16 "$1"
