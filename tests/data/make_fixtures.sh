#!/bin/sh
# Makes the small MP3s the tests cut with the real decoder: tones with quiet gaps between them.
# Needs sox and lame (and ffmpeg, below). The results are committed; run again only to change them.
#   stereo44.mp3  44.1 kHz stereo: tone 1 s, quiet 2 s, tone 1 s, quiet 1 s, tone 1 s
#   mono44.mp3    44.1 kHz mono:   tone 1 s, quiet 2.5 s, tone 1 s, quiet 3.6 s, tone 0.5 s
#   stereo22.mp3  22.05 kHz stereo (MPEG-2): as mono44
#   mono8.mp3     8 kHz mono (MPEG-2.5): tone 1 s
#   layer2.mp3    48 kHz stereo, MPEG-1 layer II: tone 1 s, quiet 2 s, tone 1 s
#   small_frames48.mp3  48 kHz stereo, 32 kbps: silence 1 s, noise 2 s, in frames of 96 bytes
# Needs ffmpeg too, for layer II.
#   tone.ogg      8 kHz mono Ogg Vorbis: tone 0.5 s, a foreign file to pass off as MP3
# Inputs where a decoder started in the middle of the stream can differ from one that began at
# its start, beyond the first stretch it decodes (see tools/compare_scan.py):
#   freeformat_sizes.mp3     44.1 kHz stereo, three encodes end to end: free format at 64 kbps,
#                            tone 0.3 s; 32 kbps, tone 6 s; free format at 40 kbps, tone 0.5 s,
#                            quiet 1.8 s, tone 0.5 s. libmpg123 learns a free format frame size
#                            once, from the first such frame it meets.
#   layer3_after_layer2.mp3  44.1 kHz stereo: layer III at 128 kbps, a loud tone cut off after
#                            8000 bytes; layer II at 64 kbps, tone 3.5 s; layer III at 64 kbps,
#                            silence 1.7 s, tone 0.5 s. Layer III keeps its overlap across layer II.
#   overlap_after_layer2.mp3 44.1 kHz stereo: layer III at 128 kbps, the loud tone's first 20
#                            frames; layer II at 64 kbps, tone 2 s, quiet 1 s; layer III at
#                            64 kbps, quiet 1 s, tone 0.5 s. The overlap kept across layer II
#                            makes the first layer III frame loud, and parts the quiet in two.
#   fragile_clicks.mp3       44.1 kHz mono, 64 kbps: tone 0.5 s, then five 0.85 s stretches of a
#                            level at the loudness threshold (magnitude about 103) parted by 3 ms
#                            clicks, tone 0.5 s: frames whose quiet answer a 1 off sample turns.
#   chapters.mp3             three encodes end to end, as chapters of an audiobook: 44.1 kHz
#                            stereo at 32 kbps, tone 2 s and quiet 2 s three times, tone 2.4 s,
#                            quiet 1.2 s; 22.05 kHz mono (MPEG-2) at 24 kbps, quiet 2 s, tone
#                            0.9 s, quiet 4 s; 44.1 kHz stereo at 32 kbps, quiet 2 s, tone 1 s,
#                            quiet 1.2 s, tone 1 s. The pause time of mono 22.05 kHz counts a
#                            quarter: pauses straddle both joins, the second cut just after the
#                            stream turns stereo again.
# The fixtures whose frames are put together byte by byte come from make_crafted.py, run below.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tone RATE CHANNELS SECONDS, quiet RATE CHANNELS SECONDS: one WAV part each, named by a counter.
part=0
tone() { part=$((part + 1)); sox -R -n -r "$1" -c "$2" -b 16 "$work/$part.wav" synth "$3" sine 440 vol 0.5; }
# Quiet, not digital zero: noise about 60 dB under full scale.
quiet() { part=$((part + 1)); sox -R -n -r "$1" -c "$2" -b 16 "$work/$part.wav" synth "$3" whitenoise vol 0.001; }
join() { sox $(seq -f "$work/%g.wav" 1 "$part") "$work/joined.wav"; rm -f "$work"/[0-9]*.wav; part=0; }
encode() { lame --quiet -b "$1" --resample "$2" "$work/joined.wav" "$3"; }

tone 44100 2 1; quiet 44100 2 2; tone 44100 2 1; quiet 44100 2 1; tone 44100 2 1; join
encode 64 44.1 stereo44.mp3

tone 44100 1 1; quiet 44100 1 2.5; tone 44100 1 1; quiet 44100 1 3.6; tone 44100 1 0.5; join
encode 32 44.1 mono44.mp3

tone 22050 2 1; quiet 22050 2 2.5; tone 22050 2 1; quiet 22050 2 3.6; tone 22050 2 0.5; join
encode 32 22.05 stereo22.mp3

tone 8000 1 1; join
encode 8 8 mono8.mp3

tone 48000 2 1; quiet 48000 2 2; tone 48000 2 1; join
ffmpeg -nostdin -loglevel error -y -i "$work/joined.wav" -c:a mp2 -b:a 64k -fflags +bitexact \
  -flags +bitexact -f mp2 layer2.mp3
sox -n -r 8000 -c 1 tone.ogg synth 0.5 sine 440

tone 44100 2 0.3; join
lame --quiet --freeformat -b 64 --resample 44.1 "$work/joined.wav" "$work/first.mp3"
tone 44100 2 6; join
encode 32 44.1 "$work/second.mp3"
tone 44100 2 0.5; quiet 44100 2 1.8; tone 44100 2 0.5; join
lame --quiet --freeformat -b 40 --resample 44.1 "$work/joined.wav" "$work/third.mp3"
cat "$work/first.mp3" "$work/second.mp3" "$work/third.mp3" > freeformat_sizes.mp3

sox -R -n -r 44100 -c 2 -b 16 "$work/loud.wav" synth 1 sine 440 vol 0.9
lame --quiet -t -b 128 --resample 44.1 "$work/loud.wav" "$work/loud.mp3"
head -c 8000 "$work/loud.mp3" > "$work/first.mp3"
sox -R -n -r 44100 -c 2 -b 16 "$work/middle.wav" synth 3.5 sine 300 vol 0.5
ffmpeg -nostdin -loglevel error -y -i "$work/middle.wav" -c:a mp2 -b:a 64k -fflags +bitexact \
  -flags +bitexact -f mp2 "$work/second.mp3"
silence() { part=$((part + 1)); sox -R -n -r "$1" -c "$2" -b 16 "$work/$part.wav" synth "$3" sine 440 vol 0; }
silence 44100 2 1.7; tone 44100 2 0.5; join
lame --quiet -t -b 64 --resample 44.1 "$work/joined.wav" "$work/third.mp3"
cat "$work/first.mp3" "$work/second.mp3" "$work/third.mp3" > layer3_after_layer2.mp3

# The loud tone's first 20 frames (8359 bytes), whole; layer II: a tone, then quiet; layer III:
# quiet, then a tone.
python3 -c 'import sys; sys.stdout.buffer.write(open(sys.argv[1], "rb").read()[:8359])' \
  "$work/loud.mp3" > "$work/first.mp3"
sox -R -n -r 44100 -c 2 -b 16 "$work/middle.wav" synth 2 sine 300 vol 0.5
sox -R -n -r 44100 -c 2 -b 16 "$work/hush.wav" synth 1 whitenoise vol 0.001
sox "$work/middle.wav" "$work/hush.wav" "$work/both.wav"
ffmpeg -nostdin -loglevel error -y -i "$work/both.wav" -c:a mp2 -b:a 64k -fflags +bitexact \
  -flags +bitexact -f mp2 "$work/second.mp3"
sox -R -n -r 44100 -c 2 -b 16 "$work/tail.wav" synth 0.5 sine 440 vol 0.5
sox "$work/hush.wav" "$work/tail.wav" "$work/last.wav"
lame --quiet -t -b 64 "$work/last.wav" "$work/third.mp3"
cat "$work/first.mp3" "$work/second.mp3" "$work/third.mp3" > overlap_after_layer2.mp3

# soft: a tone at half tone()'s level; level: noise of about 1 around a constant 107.5 (0.00328
# of full scale), which encoding and decoding bring to about 103; click: 3 ms at 1 kHz.
soft() { part=$((part + 1)); sox -R -n -r 44100 -c 1 -b 16 "$work/$part.wav" synth "$1" sine 440 vol 0.25; }
level() {
  part=$((part + 1))
  sox -R -n -r 44100 -c 1 -b 16 "$work/$part.wav" synth "$1" whitenoise vol 0.00003 dcshift 0.00328
}
click() { part=$((part + 1)); sox -R -n -r 44100 -c 1 -b 16 "$work/$part.wav" synth 0.003 sine 1000 vol 0.18; }
soft 0.5; level 0.85; click; level 0.85; click; level 0.85; click; level 0.85; click; level 0.85
soft 0.5; join
encode 64 44.1 fragile_clicks.mp3

# Main data of 60 bytes a frame: the reservoir's 511 bytes take 9 frames. The silence fills it,
# and the noise's first frames reach back almost all of it.
sox -R -n -r 48000 -c 2 -b 16 "$work/hush48.wav" synth 1 sine 440 vol 0
sox -R -n -r 48000 -c 2 -b 16 "$work/noise48.wav" synth 2 whitenoise vol 0.5
sox "$work/hush48.wav" "$work/noise48.wav" "$work/busy.wav"
lame --quiet -t -b 32 --resample 48 "$work/busy.wav" small_frames48.mp3

tone 44100 2 2; quiet 44100 2 2; tone 44100 2 2; quiet 44100 2 2; tone 44100 2 2; quiet 44100 2 2
tone 44100 2 2.4; quiet 44100 2 1.2; join
encode 32 44.1 "$work/first.mp3"
quiet 22050 1 2; tone 22050 1 0.9; quiet 22050 1 4; join
encode 24 22.05 "$work/second.mp3"
quiet 44100 2 2; tone 44100 2 1; quiet 44100 2 1.2; tone 44100 2 1; join
encode 32 44.1 "$work/third.mp3"
cat "$work/first.mp3" "$work/second.mp3" "$work/third.mp3" > chapters.mp3

python3 make_crafted.py
