#!/usr/bin/env bash
# bench/memory.sh KORVANE [DIR]
#
# Peak resident memory of korvane (GNU time's maximum RSS) with 1, 8 and 16 threads on inputs
# made in DIR (default: a fresh temporary folder). Three of 32 MB: an ordinary 128 kbit/s file
# (the demo laid end to end), free-format layer I frames of 20 bytes (a valid mono header with
# bitrate index 0 and no allocated bits, repeated), and 8 kbit/s MPEG-2 layer III at 24 kHz
# (24-byte frames, from lame). And two of about 64 MiB in the smallest frames lame writes, where
# every stretch's frame records fill up: an hour of 8 kbit/s MPEG-2.5 at 8 kHz (72-byte frames,
# 3.6 MB) three times over and then the 20-byte free-format frames up to 64 MiB (mpeg25_free), and
# 18 copies of that hour (mpeg25_x18). ROUNDS (default 1) runs each input and thread count that
# many times and shows the highest peak. Each run's pieces are compared with the one-thread run's.
# Needs: python3, sox, lame, GNU time (/usr/bin/time).
set -euo pipefail
korvane=$(realpath "$1")
dir=${2:-$(mktemp -d)}
here=$(dirname "$(realpath "$0")")
mkdir -p "$dir" && cd "$dir"
python3 - "$here/../examples/demo.mp3" <<'PY'
import sys
size = 32 * 1024 * 1024
demo = open(sys.argv[1], 'rb').read()
open('ordinary.mp3', 'wb').write(demo * (size // len(demo)))
frame = bytes([0xFF, 0xFF, 0x00, 0xC0]) + bytes(16)  # MPEG-1 layer I, free format, 44.1 kHz, mono
open('free20.mp3', 'wb').write(frame * (size // len(frame)))
PY
sox -n -r 24000 -c 1 -b 16 tone.wav synth 60 sine 440 vol 0.5 pad 0 3
lame --quiet -b 8 --resample 24 tone.wav tone8.mp3
python3 -c "d = open('tone8.mp3', 'rb').read(); open('mpeg2_8k.mp3', 'wb').write(d * (32 * 1024 * 1024 // len(d)))"
# A minute of tone and 20 s of silence (1.8 s of counted time at 8 kHz mono), 45 times.
sox -n -r 8000 -c 1 -b 16 minute.wav synth 60 sine 440 vol 0.5 pad 0 20
sox $(for i in $(seq 45); do echo minute.wav; done) hour.wav
lame --quiet -b 8 hour.wav hour8.mp3
python3 - <<'PY'
hour = open('hour8.mp3', 'rb').read()
frame = bytes([0xFF, 0xFF, 0x00, 0xC0]) + bytes(16)
start = hour * 3
open('mpeg25_free.mp3', 'wb').write(start + frame * ((64 * 1024 * 1024 - len(start)) // len(frame)))
open('mpeg25_x18.mp3', 'wb').write(hour * 18)
PY
rm -f tone.wav minute.wav hour.wav
rounds=${ROUNDS:-1}
printf '%-14s %8s %10s %8s %s\n' input threads 'peak KiB' seconds pieces
for input in ordinary free20 mpeg2_8k mpeg25_free mpeg25_x18; do
  for threads in 1 8 16; do
    highest=0
    for round in $(seq "$rounds"); do
      rm -rf run && mkdir run && ln -s "../$input.mp3" run/in.mp3
      (cd run && KORVANE_THREADS=$threads /usr/bin/time -o ../time.txt -f '%M %e' "$korvane" \
        in.mp3 >/dev/null 2>&1) || { echo "korvane failed on $input with $threads threads"; exit 1; }
      rm run/in.mp3
      if [ "$threads" = 1 ]; then rm -rf one && mv run one; else
        diff -r -q one run >/dev/null || { echo "$input: $threads threads cut otherwise"; exit 1; }
      fi
      read -r kib seconds <time.txt
      [ "$kib" -gt "$highest" ] && highest=$kib
    done
    printf '%-14s %8s %10s %8s %s\n' "$input" "$threads" "$highest" "$seconds" "$(ls one | wc -l)"
  done
done
