#!/bin/sh
# A tile pops: a short bright bubble "blip" sliding up, with a soft tail.
# $1 output file, $2 the sox program
set -e
"$2" -n -r 44100 -c 1 -C 128 "$1" synth 0.14 sine 620-1480 synth 0.14 sine amod 30 80 fade q 0.005 0.14 0.08 gain -4
