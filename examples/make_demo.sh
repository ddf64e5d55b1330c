#!/bin/sh
# Makes demo.mp3: three spoken lines with quiet pauses of 2 s between them, over a faint hiss.
# Needs espeak-ng, sox and lame. The result is committed; run again only to change it.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0
for line in "Первая часть." "Вторая часть, после паузы." "Третья часть, и конец."; do
  n=$((n + 1))
  espeak-ng -v ru -s 150 -w "$work/say.wav" "$line"
  sox "$work/say.wav" -r 44100 -c 2 "$work/$n.wav"
  sox -R -n -r 44100 -c 2 -b 16 "$work/$n-gap.wav" synth 2 whitenoise vol 0.001
done
sox "$work/1.wav" "$work/1-gap.wav" "$work/2.wav" "$work/2-gap.wav" "$work/3.wav" "$work/joined.wav"
lame --quiet -b 48 --resample 44.1 "$work/joined.wav" demo.mp3
