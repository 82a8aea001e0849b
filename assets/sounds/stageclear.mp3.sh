#!/bin/sh
# The target score is reached: a rising major arpeggio (C E G C).
set -e
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
i=0
for f in 523.25 659.25 783.99 1046.5; do
  "$2" -n -r 44100 -c 1 "$dir/n$i.wav" synth 0.13 triangle $f fade q 0.005 0.13 0.06 gain -6
  i=$((i + 1))
done
"$2" -n -r 44100 -c 1 "$dir/tail.wav" synth 0.35 triangle 1046.5 fade q 0.005 0.35 0.3 gain -8
"$2" "$dir/n0.wav" "$dir/n1.wav" "$dir/n2.wav" "$dir/n3.wav" "$dir/tail.wav" -C 128 "$1"
