#!/bin/sh
# A lone tile is blasted: a low thump under a burst of noise that dies away.
set -e
"$2" -n -r 44100 -c 1 -C 128 "$1" synth 0.45 brownnoise synth 0.45 sine mix 90-40 fade q 0.002 0.45 0.38 lowpass 2200 gain -3
