#!/bin/sh
# The game is over: three falling notes, slow and soft.
set -e
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$2" -n -r 44100 -c 1 "$dir/a.wav" synth 0.28 triangle 493.88 fade q 0.01 0.28 0.1 gain -5
"$2" -n -r 44100 -c 1 "$dir/b.wav" synth 0.28 triangle 415.30 fade q 0.01 0.28 0.1 gain -5
"$2" -n -r 44100 -c 1 "$dir/c.wav" synth 0.7 triangle 329.63 fade q 0.01 0.7 0.6 gain -5
"$2" "$dir/a.wav" "$dir/b.wav" "$dir/c.wav" -C 128 "$1"
