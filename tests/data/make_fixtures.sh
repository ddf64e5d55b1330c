#!/bin/sh
# Makes the small MP3s the tests cut with the real decoder: tones with quiet gaps between them.
# Needs sox and lame (and ffmpeg, below). The results are committed; run again only to change them.
#   stereo44.mp3  44.1 kHz stereo: tone 1 s, quiet 2 s, tone 1 s, quiet 1 s, tone 1 s
#   mono44.mp3    44.1 kHz mono:   tone 1 s, quiet 2.5 s, tone 1 s, quiet 3.6 s, tone 0.5 s
#   stereo22.mp3  22.05 kHz stereo (MPEG-2): as mono44
#   mono8.mp3     8 kHz mono (MPEG-2.5): tone 1 s
#   layer2.mp3    48 kHz stereo, MPEG-1 layer II: tone 1 s, quiet 2 s, tone 1 s
# Needs ffmpeg too, for layer II.
#   tone.ogg      8 kHz mono Ogg Vorbis: tone 0.5 s, a foreign file to pass off as MP3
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
