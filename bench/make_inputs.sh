#!/usr/bin/env bash
# bench/make_inputs.sh CACHE_DIR [NAMES...]
#
# Deterministically builds speech-like benchmark MP3s for korvane (bench/run.sh calls it with
# CACHE_DIR = $KORVANE_BENCH_CACHE, or ~/.cache/korvane-bench: outside the repository):
#   CACHE_DIR/in10.mp3   10 min   (espeak-ng utterances + pauses + noise floor)
#   CACHE_DIR/in60.mp3   60 min   (the 10-min PCM repeated 6 times)
#   CACHE_DIR/in600.mp3  600 min  (the 10-min PCM repeated 60 times)
# All: stereo, 44100 Hz, 16-bit source, lame -b 128 CBR (no resampling).
# And input that is not MP3 but named .mp3, as users hand it over by mistake:
#   CACHE_DIR/random16.mp3   16 MiB of random bytes
#   CACHE_DIR/zeros64.mp3    64 MiB of zero bytes
#   CACHE_DIR/ffruns16.mp3   16 MiB: runs of 0xFF (1..4096 bytes), each followed by 1..64 random bytes
#   CACHE_DIR/headers16.mp3  16 MiB: MPEG-1 Layer III frame headers (32..320 kbit/s, 32..48 kHz),
#                            each followed by random bytes to its frame's length
#   CACHE_DIR/vorbis.mp3     the 10-min speech as Ogg Vorbis (oggenc -q 0, about 4.8 MB)
#   CACHE_DIR/aac.mp3        the 10-min speech as AAC in ADTS (ffmpeg's aac, 64 kbit/s)
# And MP3 of the kinds on which decoders started mid-stream have the most to prove:
#   CACHE_DIR/hum30.mp3     30 min at the silence level: 5-s stretches of a constant 107.5 with
#                           noise of about 1 (encoded, about 103: every frame's answer could turn
#                           on the last bit of a sample), parted by 3-ms clicks; mono, 64 kbit/s
#   CACHE_DIR/chapters.mp3  the 10-min speech four times over, each time encoded otherwise: lame
#                           128 kbit/s 44.1 kHz stereo, lame 64 kbit/s 22.05 kHz mono, ffmpeg
#                           layer II 192 kbit/s 48 kHz stereo, lame 96 kbit/s 32 kHz stereo
#   CACHE_DIR/album.mp3     six 90-s tracks of the speech, each lame 128 kbit/s with an ID3v2
#                           tag of 2 KiB and its own Info frame, joined with cat
#   CACHE_DIR/tagged30.mp3  the first 30 MB of in60.mp3 with a 2 KiB ID3v2 tag put in 700 bytes
#                           before every boundary of the parallel scan's stretches (1,703,936
#                           bytes), cutting the frame it falls in
#   CACHE_DIR/bigframes.mp3 the 10-min speech in the largest frames of a fixed bitrate: ffmpeg
#                           layer II 384 kbit/s 32 kHz (1,728 bytes), then lame 320 kbit/s 32 kHz
#                           (1,440 bytes)
# NAMES defaults to all of them: "10 60 600 random16 zeros64 ffruns16 headers16 vorbis aac hum30
# chapters album tagged30 bigframes"; e.g. `make_inputs.sh DIR 10` makes only in10.mp3. The name
# "base" makes only the 10-minute PCM below (bench/make_audiobooks.sh builds on it).
#
# Each finished file X.mp3 gets a marker X.mp3.done holding recipe version,
# tool versions, size and sha256. A file is skipped when the marker matches
# the recipe/tool versions and the file's size (set VERIFY=1 to also re-hash).
# Files are written to a .tmp name and renamed, so an interrupted run never
# leaves a file that looks finished.
#
# Intermediate data: CACHE_DIR/.gen/ (base 10-min PCM, ~106 MB; kept so the
# 60/600 files can be built without re-synthesising). Delete it freely.
#
# Needs: bash, espeak-ng, sox, lame, sha256sum, coreutils, awk; for the inputs that are not MP3
# also perl (its seeded rand is the same everywhere), oggenc (vorbis-tools) and ffmpeg.
set -euo pipefail
export LC_ALL=C

RECIPE=korvane-bench-v3
OTHER_RECIPE=korvane-bench-other-v1       # the inputs that are not MP3
RATE=44100
BASE_SECONDS=600
BASE_SAMPLES=$((RATE * BASE_SECONDS))     # per channel
FRAME_BYTES=4                             # s16le stereo
NOISE_VOL=0.0007                          # sox whitenoise -> about -68.5 dBFS RMS, peaks about -58 dBFS

OTHERS="random16 zeros64 ffruns16 headers16 vorbis aac"
HARD="hum30 chapters album tagged30 bigframes"
if [ $# -lt 1 ]; then
    echo "usage: $0 CACHE_DIR [base] [10] [60] [600] [${OTHERS// /] [}] [${HARD// /] [}]" >&2
    exit 2
fi
CACHE=$1; shift
NAMES=${*:-"10 60 600 $OTHERS $HARD"}
for s in $NAMES; do
    case " base 10 60 600 $OTHERS $HARD " in *" $s "*) ;;
        *) echo "bad name '$s' (base, 10, 60, 600, $OTHERS, $HARD)" >&2; exit 2;; esac
done
for t in espeak-ng sox soxi lame sha256sum perl oggenc ffmpeg; do
    command -v "$t" >/dev/null || { echo "missing tool: $t" >&2; exit 1; }
done

mkdir -p "$CACHE"
GEN=$CACHE/.gen
mkdir -p "$GEN"

TOOLS="espeak-ng=$(espeak-ng --version | awk '{print $4}') lame=$(lame --version 2>&1 | awk 'NR==1{print $4}') sox=$(sox --version 2>&1 | awk '{print $NF}')"
STAMP="recipe=$RECIPE $TOOLS"
OTHER_STAMP="recipe=$OTHER_RECIPE $TOOLS perl=$(perl -e 'print $^V') oggenc=$(oggenc --version | awk '{print $NF}') ffmpeg=$(ffmpeg -version | awk 'NR==1{print $3}')"

log() { echo "[make_inputs] $*" >&2; }
secs() { awk -v n="$1" -v r=$RATE 'BEGIN { printf "%.3f", n / r }'; }
# shellcheck source=bench/markers.sh
. "$(dirname "$0")/markers.sh"

# ---- deterministic PRNG (Park-Miller minimal standard, exact in bash 64-bit ints)
SEED=42
rnd() { SEED=$(( (SEED * 16807) % 2147483647 )); }
# rnd_range LO HI -> R in [LO, HI] (integers)
rnd_range() { rnd; R=$(( $1 + SEED % ($2 - $1 + 1) )); }

# ---- fixed text ------------------------------------------------------------
SENTENCES=(
  "The morning train was late again, so everyone waited on the cold platform."
  "Please remember to close the window before you leave the office tonight."
  "She opened the old book and found a letter hidden between the pages."
  "Our quarterly results show steady growth in every region except the north."
  "The river rises quickly in spring, when the snow melts in the mountains."
  "If you have any questions, write them down and we will answer them later."
  "He spent the whole afternoon repairing the bicycle in the garage."
  "A good recording needs a quiet room, a decent microphone, and patience."
  "The museum is closed on Mondays, but the garden stays open all week."
  "Chapter three. In which the travellers finally reach the harbour."
  "Turn left at the second crossing, then keep going until you see the bridge."
  "Nobody expected the meeting to last for more than four hours."
  "The bakery on the corner sells fresh bread from six in the morning."
  "Light travels much faster than sound, which is why we see lightning first."
  "Let us now return to the question we started with at the beginning."
  "The children built a small boat out of wood and sailed it on the pond."
  "Every evening the lighthouse keeper climbed the stairs to light the lamp."
  "Numbers one through twelve are printed on the face of the clock."
  "It rained for three days, and the roads turned into rivers of mud."
  "Thank you for listening, and see you again in the next episode."
  "Утром мы вышли из дома и пошли к реке, где уже ждали друзья."
  "Поезд опаздывал, поэтому пассажиры долго стояли на холодной платформе."
  "В этой главе мы поговорим о том, как правильно хранить старые книги."
  "Вечером пошёл дождь, и улицы города стали тихими и пустыми."
)
# English voices (espeak-ng built-in, no mbrola) and Russian voices.
EN_VOICES=(en-us en-gb en-us+f3 en-gb-scotland en-029 en-us+m3 en-gb-x-rp+f2 en-us-nyc)
RU_VOICES=(ru ru+f3 ru+m2)

# ---- build the 10-minute base PCM (raw s16le, 44.1 kHz, stereo) ------------
build_base() {
    local base=$GEN/base.raw
    if [ -f "$base" ] && [ -f "$base.done" ] && [ "$(cat "$base.done")" = "$STAMP" ] \
       && [ "$(stat -c %s "$base")" -eq $((BASE_SAMPLES * FRAME_BYTES)) ]; then
        return 0
    fi
    log "synthesising 10-minute base audio"
    local tmp=$GEN/tmp
    rm -rf "$tmp"; mkdir -p "$tmp"
    local speech=$tmp/speech.raw plan=$GEN/plan.tsv
    : > "$speech"
    printf 'idx\tstart_s\tkind\tlen_s\tdetail\n' > "$plan"
    local total=0 i=0 n nsent=${#SENTENCES[@]}
    local limit=$((BASE_SAMPLES - RATE * 5))   # leave room for the tail pause
    add_silence() {   # $1 = samples per channel
        head -c $(( $1 * FRAME_BYTES )) /dev/zero >> "$speech"
        printf '%d\t%s\tpause\t%s\t\n' "$i" "$(secs $total)" "$(secs $1)" >> "$plan"
        total=$((total + $1))
    }
    add_silence $((RATE / 2))   # 0.5 s lead-in
    while :; do
        local si voice speed gain_db pause_ms
        rnd_range 0 $((nsent - 1)); si=$R
        if [ "$si" -ge 20 ]; then
            rnd_range 0 $((${#RU_VOICES[@]} - 1)); voice=${RU_VOICES[$R]}
        else
            rnd_range 0 $((${#EN_VOICES[@]} - 1)); voice=${EN_VOICES[$R]}
        fi
        rnd_range 135 195; speed=$R
        rnd_range 2 9; gain_db=-$R
        # pause: 30 % short (0.40..1.20 s), 70 % long (1.80..4.00 s);
        # the 1.2..1.8 s guard band keeps the >=1.5 s count unambiguous.
        rnd_range 0 99
        if [ "$R" -lt 30 ]; then rnd_range 400 1200; else rnd_range 1800 4000; fi
        pause_ms=$R

        local w=$tmp/u$i.wav r=$tmp/u$i.raw
        espeak-ng -v "$voice" -s "$speed" -w "$w" "${SENTENCES[$si]}"
        # trim espeak's own leading/trailing silence, level, upsample, dup to stereo
        sox -R -D -V1 "$w" -t raw -r $RATE -e signed -b 16 -c 2 "$r" \
            silence 1 0.005 -60d reverse silence 1 0.005 -60d reverse \
            gain "$gain_db" rate -v $RATE channels 2
        n=$(( $(stat -c %s "$r") / FRAME_BYTES ))
        if [ $((total + n + RATE * 2 / 5)) -gt "$limit" ]; then
            break
        fi
        cat "$r" >> "$speech"
        printf '%d\t%s\tspeech\t%s\tsent=%d voice=%s speed=%d gain=%ddB\n' \
            "$i" "$(secs $total)" "$(secs $n)" \
            "$si" "$voice" "$speed" "$gain_db" >> "$plan"
        total=$((total + n))
        add_silence $(( pause_ms * RATE / 1000 ))
        rm -f "$w" "$r"
        i=$((i + 1))
    done
    # pad to exactly BASE_SECONDS
    add_silence $((BASE_SAMPLES - total))

    # noise floor, mixed under everything (independent per channel)
    # (length given in seconds: sox reads "NNNs" sample counts at synth's own
    # default rate of 48 kHz, which silently gives a short file. Two generators
    # -> the channels' noise is uncorrelated; one generator -> identical L/R.)
    sox -R -D -V1 -n -r $RATE -c 2 -b 16 -e signed -t raw "$tmp/noise.raw" \
        synth $BASE_SECONDS whitenoise whitenoise vol $NOISE_VOL
    [ "$(stat -c %s "$tmp/noise.raw")" -eq $((BASE_SAMPLES * FRAME_BYTES)) ] \
        || { echo "noise length mismatch" >&2; exit 1; }
    local RAWFMT=(-t raw -r $RATE -e signed -b 16 -c 2)
    sox -R -D -V1 -m -v 1 "${RAWFMT[@]}" "$speech" -v 1 "${RAWFMT[@]}" "$tmp/noise.raw" \
        "${RAWFMT[@]}" "$base.tmp"
    [ "$(stat -c %s "$base.tmp")" -eq $((BASE_SAMPLES * FRAME_BYTES)) ] \
        || { echo "base length mismatch" >&2; exit 1; }
    mv "$base.tmp" "$base"
    echo "$STAMP" > "$base.done"
    rm -rf "$tmp"
    log "base: $i utterances, plan in $plan"
}

LAME_OPTS=(-r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b 128 --cbr --quiet)

# encode_repeat MINUTES: cat the base PCM N times into lame (streamed, no big WAV)
make_mp3() {
    local minutes=$1 reps=$(( $1 / 10 ))
    local out=$CACHE/in$minutes.mp3
    is_done "$out" "$STAMP" && return 0
    build_base
    log "encoding in$minutes.mp3 ($reps x 10 min)"
    local t0=$(date +%s.%N)
    rm -f "$out" "$out.done"
    for ((k = 0; k < reps; k++)); do cat "$GEN/base.raw"; done \
        | lame "${LAME_OPTS[@]}" - "$out.tmp" \
            2> >(grep -v -e 'libsndfile may ignore -r' -e 'Compile without libsndfile' >&2)
    mark_done "$out" "$STAMP" "$t0" "$(date +%s.%N)"
}

# ---- input that is not MP3, named .mp3 -----------------------------------------------------
MIB=1048576
# perl: noise(N) is N random bytes; emit(S) prints S, cut where $left bytes are printed
PERL_LIB='my $left = 16 * 1048576;
    sub noise { pack("C*", map { int(rand(256)) } 1 .. $_[0]) }
    sub emit { my $s = substr($_[0], 0, $left); print $s; $left -= length $s }'

make_other() {
    local name=$1 out=$CACHE/$1.mp3
    is_done "$out" "$OTHER_STAMP" && return 0
    log "making $name.mp3"
    local t0=$(date +%s.%N)
    rm -f "$out" "$out.done"
    case $name in
        random16)
            perl -e "$PERL_LIB"'; srand(16); emit(noise(65536)) while $left > 0' > "$out.tmp" ;;
        zeros64)
            head -c $((64 * MIB)) /dev/zero > "$out.tmp" ;;
        ffruns16)
            perl -e "$PERL_LIB"'; srand(255);
                emit(("\xff" x (1 + int(rand(4096)))) . noise(1 + int(rand(64)))) while $left > 0' \
                > "$out.tmp" ;;
        headers16)
            # MPEG-1 Layer III: bit rate index 1..14, sampling rate index 0..2, padding 0..1,
            # channel mode 0..3; the frame is 144 * bit rate / sampling rate + padding bytes.
            perl -e "$PERL_LIB"'; srand(3);
                my @kbps = (0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320);
                my @hz = (44100, 48000, 32000);
                while ($left > 0) {
                    my ($b, $r, $p, $m) = (1 + int(rand(14)), int(rand(3)), int(rand(2)), int(rand(4)));
                    emit(pack("N", 0xFFFB0000 | $b << 12 | $r << 10 | $p << 9 | $m << 6)
                        . noise(int(144000 * $kbps[$b] / $hz[$r]) + $p - 4)) }' > "$out.tmp" ;;
        vorbis)
            build_base
            oggenc -Q -s 1 -r -R $RATE -B 16 -C 2 -q 0 -o "$out.tmp" "$GEN/base.raw" ;;
        aac)
            build_base
            ffmpeg -nostdin -v error -f s16le -ar $RATE -ac 2 -i "$GEN/base.raw" \
                -c:a aac -b:a 64k -fflags +bitexact -flags:a +bitexact -f adts -y "$out.tmp" ;;
    esac
    mark_done "$out" "$OTHER_STAMP" "$t0" "$(date +%s.%N)"
}

# ---- MP3 of the kinds hard for decoders started mid-stream -----------------------------------
RAW_IN=(-r -s 44.1 --bitwidth 16 --signed --little-endian --cbr --quiet)
lame() {   # without the warning about raw input that a lame built with libsndfile gives
    command lame "$@" 2> >(grep -v -e 'libsndfile may ignore -r' -e 'Compile without libsndfile' >&2)
}
make_hard() {
    local name=$1 out=$CACHE/$1.mp3 tmp=$GEN/hard
    is_done "$out" "$OTHER_STAMP" && return 0
    log "making $name.mp3"
    local t0=$(date +%s.%N)
    rm -rf "$out" "$out.done" "$tmp"
    mkdir -p "$tmp"
    case $name in
        hum30)
            sox -R -n -r 44100 -c 1 -b 16 "$tmp/level.wav" synth 5 whitenoise vol 0.00003 \
                dcshift 0.00328
            sox -R -n -r 44100 -c 1 -b 16 "$tmp/click.wav" synth 0.003 sine 1000 vol 0.18
            sox -R -n -r 44100 -c 1 -b 16 "$tmp/tone.wav" synth 0.5 sine 440 vol 0.25
            local parts=() k
            for ((k = 0; k < 360; k++)); do parts+=("$tmp/level.wav" "$tmp/click.wav"); done
            sox "$tmp/tone.wav" "${parts[@]}" "$tmp/tone.wav" "$tmp/hum.wav"
            lame --quiet -b 64 -m m "$tmp/hum.wav" "$out.tmp" ;;
        chapters)
            build_base
            lame "${RAW_IN[@]}" -m j -b 128 "$GEN/base.raw" "$tmp/1.mp3"
            lame "${RAW_IN[@]}" -m m --resample 22.05 -b 64 "$GEN/base.raw" "$tmp/2.mp3"
            ffmpeg -nostdin -v error -f s16le -ar $RATE -ac 2 -i "$GEN/base.raw" -ar 48000 \
                -c:a mp2 -b:a 192k -fflags +bitexact -flags:a +bitexact -f mp2 -y "$tmp/3.mp3"
            lame "${RAW_IN[@]}" -m j --resample 32 -b 96 "$GEN/base.raw" "$tmp/4.mp3"
            cat "$tmp"/[1-4].mp3 > "$out.tmp" ;;
        bigframes)
            build_base
            ffmpeg -nostdin -v error -f s16le -ar $RATE -ac 2 -i "$GEN/base.raw" -ar 32000 \
                -c:a mp2 -b:a 384k -fflags +bitexact -flags:a +bitexact -f mp2 -y "$tmp/1.mp3"
            lame "${RAW_IN[@]}" -m s --resample 32 -b 320 "$GEN/base.raw" "$tmp/2.mp3"
            cat "$tmp"/[1-2].mp3 > "$out.tmp" ;;
        album)
            build_base
            local track
            for track in 1 2 3 4 5 6; do
                dd if="$GEN/base.raw" bs=$((RATE * FRAME_BYTES)) skip=$(((track - 1) * 90)) \
                    count=90 status=none |
                    lame "${RAW_IN[@]}" -m j -b 128 --add-id3v2 --pad-id3v2-size 2048 \
                        --tt "Track $track" --ta korvane - "$tmp/$track.mp3"
            done
            cat "$tmp"/[1-6].mp3 > "$out.tmp" ;;
        tagged30)
            make_mp3 60
            perl -e 'binmode STDIN; binmode STDOUT; srand(30);
                my $size = 2048 - 10; my $at = 0; my $left = 30000000;
                for (my $boundary = 1703936 - 700; $at < $left; $boundary += 1703936) {
                    my $n = ($boundary < $left ? $boundary : $left) - $at;
                    read(STDIN, my $bytes, $n) == $n or die "short input";
                    print $bytes; $at += $n;
                    last if $at >= $left;
                    print "ID3\x04\x00\x00", pack("C4", ($size >> 21) & 127, ($size >> 14) & 127,
                        ($size >> 7) & 127, $size & 127), pack("C*", map { int(rand(256)) } 1 .. $size);
                }' < "$CACHE/in60.mp3" > "$out.tmp" ;;
    esac
    rm -rf "$tmp"
    mark_done "$out" "$OTHER_STAMP" "$t0" "$(date +%s.%N)"
}

for s in $NAMES; do
    case " $HARD " in *" $s "*) make_hard "$s"; continue ;; esac
    [ "$s" != base ] || { build_base; continue; }
    case $s in [0-9]*) make_mp3 "$s" ;; *) make_other "$s" ;; esac
done
