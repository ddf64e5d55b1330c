#!/usr/bin/env bash
# bench/make_audiobooks.sh CACHE_DIR [NAMES...]
#
# Deterministically builds MP3s as audiobooks and albums reach people: chapter files, each its own
# encode with its own ID3v2 tag, joined with cat; and streams with tags, inserts and format changes
# at the places where the parallel scan's stretches meet. From the speech of bench/make_inputs.sh
# (its 10-minute PCM, and in60.mp3; it is called for them). bench/run.sh calls this with
# CACHE_DIR = $KORVANE_BENCH_CACHE, or ~/.cache/korvane-bench: outside the repository.
#
# The hour of speech (the 10-minute PCM six times over) as 20 chapters of 2.5 to 3.5 minutes:
#   CACHE_DIR/bookplain.mp3  one format (lame 128 kbit/s CBR, 44.1 kHz joint stereo), no tags
#   CACHE_DIR/booktags.mp3   one format, a small ID3v2.3 tag per chapter (title, album, artist,
#                            track)
#   CACHE_DIR/bookpad.mp3    one format, those tags with 0 to 2 KiB of padding
#   CACHE_DIR/bookpics.mp3   one format, small tags, and a 40-70 KB picture (APIC) in every third
#                            chapter's tag
#   CACHE_DIR/bookmixed.mp3  mixed formats, no tags: most chapters 128 kbit/s, chapters 4 and 12
#                            mono 64 kbit/s, 8 and 17 22.05 kHz mono 32 kbit/s, 14 VBR (lame -V 5)
#   CACHE_DIR/book60.mp3     the audiobook: bookmixed's chapters, every one with a tag (0 to 1 KiB
#                            of padding), chapters 1, 5, 10, 15 and 19 with a picture of 40-70 KB
# Streams of 12 to 15 MB:
#   CACHE_DIR/tagbounds.mp3  in60.mp3's first 13.6 MB with two ID3v2 tags (100 B to 60 KB) at each
#                            boundary of the stretches of 8 threads (32,760 blocks: 8 stretches of
#                            4,095 blocks): the first from the frame after half its size before
#                            the boundary (a small one lands just after it), ending just before,
#                            spliced into the frame 700 bytes before, or from the frame just
#                            after; the second in the window after it; some ID3v2.4 with a
#                            footer, some spliced into a frame
#   CACHE_DIR/taginner.mp3   the same places, tags of 3 to 60 KB whose GEOB frame holds frames of
#                            another format: 22.05 kHz mono, layer II 48 kHz, 64 kbit/s mono
#   CACHE_DIR/insmp2.mp3     in60.mp3 with 8 to 20 s of layer II (ffmpeg, 192 kbit/s 48 kHz)
#                            inserted between frames every 2 to 3.5 minutes, to 13.8 MB
#   CACHE_DIR/insmono.mp3    the same with 64 kbit/s mono (lame) inserted
#   CACHE_DIR/chapters4.mp3  8 chapters of 105 s in four formats in turn: lame 128 kbit/s
#                            44.1 kHz stereo, lame 64 kbit/s 22.05 kHz mono, ffmpeg layer II
#                            192 kbit/s 48 kHz, lame 96 kbit/s 32 kHz
#   CACHE_DIR/albumtags.mp3  the first 5 chapters as album tracks, each with an ID3v2.4 tag (title,
#                            artist, album, track) padded to 2 KiB
# NAMES defaults to all of them.
#
# As in make_inputs.sh: each finished X.mp3 gets a marker X.mp3.done (recipe and tool versions,
# size, sha256) and is skipped while that matches (VERIFY=1 also re-hashes); files are written to
# a .tmp name and renamed. Chapter encodes are kept in CACHE_DIR/.gen/audiobooks/ (about 80 MB).
#
# Needs: what make_inputs.sh needs (bash, espeak-ng, sox, lame, perl, ffmpeg, coreutils, awk).
set -euo pipefail
export LC_ALL=C

RECIPE=korvane-audiobooks-v1
RATE=44100
BASE_SAMPLES=$((RATE * 600))   # the 10-minute PCM, per channel; s16le stereo
CHAPTERS=20

ALL="bookplain booktags bookpad bookpics bookmixed book60 tagbounds taginner insmp2 insmono
chapters4 albumtags"
if [ $# -lt 1 ]; then
    echo "usage: $0 CACHE_DIR [NAMES...] (of: $(echo $ALL))" >&2
    exit 2
fi
CACHE=$1; shift
NAMES=${*:-$ALL}
for s in $NAMES; do
    case " $(echo $ALL) " in *" $s "*) ;; *) echo "bad name '$s' ($(echo $ALL))" >&2; exit 2;; esac
done
for t in lame perl ffmpeg sha256sum; do
    command -v "$t" >/dev/null || { echo "missing tool: $t" >&2; exit 1; }
done

bash "$(dirname "$0")/make_inputs.sh" "$CACHE" base 60
GEN=$CACHE/.gen
BASE=$GEN/base.raw
WORK=$GEN/audiobooks
mkdir -p "$WORK"

STAMP="recipe=$RECIPE $(cat "$BASE.done") perl=$(perl -e 'print $^V') ffmpeg=$(ffmpeg -version | awk 'NR==1{print $3}')"

log() { echo "[make_audiobooks] $*" >&2; }
# shellcheck source=bench/markers.sh
. "$(dirname "$0")/markers.sh"

# ---- chapters ----------------------------------------------------------------------------------
# Chapter lengths in samples: 155 to 205 s drawn (Park-Miller, seeded), then scaled to sum to the
# hour.
SEED=2024
rnd() { SEED=$(( (SEED * 16807) % 2147483647 )); }
CH_START=() CH_LEN=() drawn=() sum=0
for ((k = 1; k <= CHAPTERS; k++)); do
    rnd
    drawn[k]=$(( (155 + SEED % 51) * RATE + SEED % RATE )); sum=$((sum + drawn[k]))
done
at=0
for ((k = 1; k <= CHAPTERS; k++)); do
    len=$(( drawn[k] * 6 * BASE_SAMPLES / sum ))
    [ "$k" -lt "$CHAPTERS" ] || len=$(( 6 * BASE_SAMPLES - at ))
    [ "$len" -ge $((150 * RATE)) ] && [ "$len" -le $((210 * RATE)) ] \
        || { echo "chapter $k: $len samples, out of 2.5-3.5 minutes" >&2; exit 1; }
    CH_START[k]=$at; CH_LEN[k]=$len
    at=$((at + len))
done

# pcm START LEN: LEN samples of the hour (the 10-minute PCM repeated) from START, raw s16le stereo
pcm() {
    local start=$1 len=$2 off n
    while [ "$len" -gt 0 ]; do
        off=$((start % BASE_SAMPLES)); n=$((BASE_SAMPLES - off)); [ "$n" -le "$len" ] || n=$len
        dd if="$BASE" bs=1M iflag=skip_bytes,count_bytes skip=$((off * 4)) count=$((n * 4)) \
            status=none
        start=$((start + n)); len=$((len - n))
    done
}

RAW_IN=(-r -s 44.1 --bitwidth 16 --signed --little-endian --quiet)
lame() {   # without the warning about raw input that a lame built with libsndfile gives
    command lame "$@" 2> >(grep -v -e 'libsndfile may ignore -r' -e 'Compile without libsndfile' >&2)
}
# encode FORMAT START LEN OUT: one encode of that stretch of the hour, kept under its stamp
encode() {
    local format=$1 start=$2 len=$3 out=$4
    if [ -f "$out" ] && [ "$(cat "$out.done" 2>/dev/null)" = "$STAMP" ]; then return 0; fi
    rm -f "$out.done"
    case $format in
        cbr128) pcm "$start" "$len" | lame "${RAW_IN[@]}" -m j -b 128 --cbr - "$out.tmp" ;;
        mono64) pcm "$start" "$len" | lame "${RAW_IN[@]}" -m m -b 64 --cbr - "$out.tmp" ;;
        mono22) pcm "$start" "$len" | lame "${RAW_IN[@]}" -m m --resample 22.05 -b 32 --cbr - \
                    "$out.tmp" ;;
        mono22x64) pcm "$start" "$len" | lame "${RAW_IN[@]}" -m m --resample 22.05 -b 64 --cbr - \
                    "$out.tmp" ;;
        vbr) pcm "$start" "$len" | lame "${RAW_IN[@]}" -m j -V 5 - "$out.tmp" ;;
        s32x96) pcm "$start" "$len" | lame "${RAW_IN[@]}" -m j --resample 32 -b 96 --cbr - \
                    "$out.tmp" ;;
        mp2) pcm "$start" "$len" | ffmpeg -nostdin -v error -f s16le -ar $RATE -ac 2 -i - \
                 -ar 48000 -c:a mp2 -b:a 192k -fflags +bitexact -flags:a +bitexact -f mp2 \
                 -y "$out.tmp" ;;
        *) echo "unknown format $format" >&2; exit 1 ;;
    esac
    mv "$out.tmp" "$out"
    echo "$STAMP" > "$out.done"
}
mixed_format() {   # the format of chapter K in the mixed books
    case $1 in 4|12) echo mono64 ;; 8|17) echo mono22 ;; 14) echo vbr ;; *) echo cbr128 ;; esac
}
JOBS=()   # encodes to make: "FORMAT START LEN OUT", four at a time
run_jobs() {
    local job running=0
    for job in "${JOBS[@]}"; do
        # shellcheck disable=SC2086
        encode $job &
        running=$((running + 1))
        if [ "$running" -ge 4 ]; then wait -n; running=$((running - 1)); fi
    done
    while [ "$running" -gt 0 ]; do wait -n; running=$((running - 1)); done
    JOBS=()
}
chapter() { printf '%s/ch%02d-%s.mp3' "$WORK" "$1" "$2"; }   # chapter K FORMAT -> its file
need_chapters() {   # the encodes a book of that name needs
    local k
    for ((k = 1; k <= CHAPTERS; k++)); do
        case $1 in
            bookmixed|book60) JOBS+=("$(mixed_format $k) ${CH_START[k]} ${CH_LEN[k]} \
$(chapter $k "$(mixed_format $k)")") ;;
            albumtags) if [ "$k" -le 5 ]; then
                           JOBS+=("cbr128 ${CH_START[k]} ${CH_LEN[k]} $(chapter $k cbr128)")
                       fi ;;
            *) JOBS+=("cbr128 ${CH_START[k]} ${CH_LEN[k]} $(chapter $k cbr128)") ;;
        esac
    done
}
# Other formats to insert and to hide in tags: 3 minutes each from minute 5 of the speech; and the
# four formats of chapters4, 105 s each, from the hour's minute 7 on.
other() { printf '%s/other-%s.mp3' "$WORK" "$1"; }
need_others() {
    local f
    for f in mp2 mono64 mono22; do JOBS+=("$f $((300 * RATE)) $((180 * RATE)) $(other $f)"); done
}
FOUR=(cbr128 mono22x64 mp2 s32x96)
need_four() {
    local k
    for ((k = 0; k < 8; k++)); do
        JOBS+=("${FOUR[k % 4]} $(((420 + 105 * k) * RATE)) $((105 * RATE)) \
$WORK/four$k-${FOUR[k % 4]}.mp3")
    done
}

# ---- bytes: ID3v2 tags, frame chains, the stretches ---------------------------------------------
# perl's rand is its own drand48, seeded: the same bytes everywhere.
PERL_LIB='use strict; use warnings; binmode STDOUT;
sub noise { pack("C*", map { int(rand(256)) } 1 .. $_[0]) }
sub slurp { open(my $f, "<:raw", $_[0]) or die "$_[0]: $!"; local $/; my $d = <$f>; $d }
sub ss { my $n = shift; pack("C4", ($n >> 21) & 127, ($n >> 14) & 127, ($n >> 7) & 127, $n & 127) }
# frame(VERSION, ID, BODY): an ID3v2.3 or ID3v2.4 frame
sub frame { my ($v, $id, $body) = @_;
    $id . ($v == 4 ? ss(length $body) : pack("N", length $body)) . "\0\0" . $body }
sub text { my ($v, $id, $s) = @_; frame($v, $id, "\0$s") }
# picture(N): N bytes of a JPEG: its markers around random bytes
sub picture { my $head = "\xFF\xD8\xFF\xE0" . pack("n", 16) . "JFIF\0\x01\x01\0\0\x01\0\x01\0\0";
    $head . noise($_[0] - length($head) - 2) . "\xFF\xD9" }
sub apic { my ($v, $n) = @_; frame($v, "APIC", "\0image/jpeg\0\x03\0" . picture($n)) }
use constant APIC_OVER => 10 + 14;   # an APIC frame beyond its picture
# tag(VERSION, PADDING, FOOTER, FRAMES...): a whole ID3v2 tag (a footer only in 2.4, no padding)
sub tag { my ($v, $pad, $footer, @frames) = @_;
    my $body = join("", @frames) . ("\0" x $pad);
    my $head = pack("CCC", $v, 0, $footer ? 0x10 : 0) . ss(length $body);
    "ID3$head$body" . ($footer ? "3DI$head" : "") }
sub texts { my ($v, $k) = @_;
    text($v, "TIT2", "Chapter $k") . text($v, "TALB", "The Harbour") .
    text($v, "TPE1", "Read by korvane") . text($v, "TRCK", "$k") }
# sized_tag(BYTES, VERSION, FOOTER, LABEL, FILL): a tag of exactly BYTES, its text frames filled out
# by FILL(VERSION, ROOM) (frames of ROOM bytes) or, for less than 1000 bytes and no footer, padding
sub sized_tag { my ($n, $v, $footer, $label, $fill) = @_;
    my $t = text($v, "TIT2", $label) . text($v, "TALB", "The Harbour");
    $t = text($v, "TIT2", $label) if $n - 20 - length $t < 30;
    my $room = $n - 10 - ($footer ? 10 : 0) - length $t;
    die "tag of $n bytes too small" if $room < 0;
    return tag($v, $room, 0, $t) if $room < 1000 && !$footer;
    my $tag = tag($v, 0, $footer, $t, $fill->($v, $room));
    die "tag of " . length($tag) . " bytes, not $n" if length $tag != $n;
    $tag }
sub priv { my ($v, $room) = @_; frame($v, "PRIV", "korvane\0" . noise($room - 18)) }
# MPEG audio frames: their length from the header (layers II and III), 0 for no frame
my @L3 = (0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320);
my @L2 = (0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384);
my @L3M2 = (0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160);
my %HZ = (3 => [44100, 48000, 32000], 2 => [22050, 24000, 16000], 0 => [11025, 12000, 8000]);
sub frame_bytes { my $h = shift;
    my ($ver, $lay, $bi, $si, $pad) = (($h >> 19) & 3, ($h >> 17) & 3, ($h >> 12) & 15,
        ($h >> 10) & 3, ($h >> 9) & 1);
    return 0 if ($h & 0xFFE00000) != 0xFFE00000 || $ver == 1 || $lay == 0 || $lay == 3
        || $bi == 0 || $bi == 15 || $si == 3 || ($lay == 2 && $ver != 3);
    my $hz = $HZ{$ver}[$si];
    return int(144000 * $L2[$bi] / $hz) + $pad if $lay == 2;
    return int(144000 * $L3[$bi] / $hz) + $pad if $ver == 3;
    int(72000 * $L3M2[$bi] / $hz) + $pad }
# frames(DATA): where the chain of frames from the start holds a frame, and where it ends
sub frames { my $d = shift; my ($at, @at) = (0);
    while ($at + 4 <= length $d) {
        my $n = frame_bytes(unpack("N", substr($d, $at, 4))); last unless $n;
        push @at, $at; $at += $n }
    (@at, $at) }
# index_at_or_after(OFFSETS, AT): the index of the first offset of the sorted list at or after AT
# (the last one if none is)
sub index_at_or_after { my ($list, $at) = @_; my ($lo, $hi) = (0, $#$list);
    while ($lo < $hi) { my $mid = int(($lo + $hi) / 2);
        if ($list->[$mid] < $at) { $lo = $mid + 1 } else { $hi = $mid } }
    $lo }
sub first_at_or_after { $_[0]->[index_at_or_after(@_)] }
# frame_run(DATA, OFFSETS, FROM, BYTES): whole frames of DATA from the first at or after FROM, as
# many as fit in BYTES
sub frame_run { my ($d, $at, $from, $bytes) = @_;
    my $i = index_at_or_after($at, $from);
    my $j = index_at_or_after($at, $at->[$i] + $bytes + 1);
    $j-- if $at->[$j] > $at->[$i] + $bytes;
    substr($d, $at->[$i], $at->[$j] - $at->[$i]) }
# boundaries(BYTES, THREADS): where the stretches of the parallel scan meet, in bytes (its shipped
# shape: stretches of at most 4,096 blocks of 416 bytes, 32 blocks of warm-up, 72 of window)
sub boundaries { my ($bytes, $threads) = @_;
    my $blocks = int(($bytes + 415) / 416); my $count = int($blocks / 4096) + 1;
    $threads = $count if $threads > $count;
    my $rounds = int(($count + $threads - 1) / $threads);
    my $size = int(($blocks + $rounds * $threads - 1) / ($rounds * $threads));
    $count = int(($blocks + $size - 1) / $size);
    die "a layout with finer stretches" unless $threads < 2 || $count < 2 * $threads
        || int($size / 4) < 2 * (32 + 72);
    map { $_ * $size * 416 } 1 .. $count - 1 }
'

# ---- the books -----------------------------------------------------------------------------------
# book NAME: cat of the chapters with their tags
make_book() {
    local name=$1 out=$CACHE/$1.mp3 k files=()
    is_done "$out" "$STAMP" && return 0
    need_chapters "$name"; run_jobs
    log "making $name.mp3"
    local t0; t0=$(date +%s.%N)
    for ((k = 1; k <= CHAPTERS; k++)); do
        case $name in
            bookmixed|book60) files+=("$(chapter $k "$(mixed_format $k)")") ;;
            albumtags) [ "$k" -gt 5 ] || files+=("$(chapter $k cbr128)") ;;
            *) files+=("$(chapter $k cbr128)") ;;
        esac
    done
    NAME=$name perl -e "$PERL_LIB"'
        my $name = $ENV{NAME}; srand(unpack("%32C*", $name));
        my $k = 0;
        for my $file (@ARGV) {
            $k++;
            my $tag = "";
            if ($name eq "booktags") { $tag = tag(3, 0, 0, texts(3, $k)) }
            elsif ($name eq "bookpad") { $tag = tag(3, int(rand(2049)), 0, texts(3, $k)) }
            elsif ($name eq "bookpics") {
                $tag = tag(3, 0, 0, texts(3, $k), $k % 3 == 0 ? apic(3, 40000 + int(rand(30001))) : ()) }
            elsif ($name eq "book60") {
                my $pic = $k =~ /^(1|5|10|15|19)$/ ? apic(3, 40000 + int(rand(30001))) : "";
                $tag = tag(3, int(rand(1025)), 0, texts(3, $k), $pic) }
            elsif ($name eq "albumtags") {
                $tag = tag(4, 0, 0, texts(4, $k));
                $tag = tag(4, 2048 - length $tag, 0, texts(4, $k)) }
            print $tag, slurp($file);
        }' "${files[@]}" > "$out.tmp"
    mark_done "$out" "$STAMP" "$t0" "$(date +%s.%N)"
}

# ---- the streams -----------------------------------------------------------------------------------
make_stream() {
    local name=$1 out=$CACHE/$1.mp3
    is_done "$out" "$STAMP" && return 0
    case $name in
        taginner|insmp2|insmono) need_others; run_jobs ;;
        chapters4) need_four; run_jobs ;;
    esac
    log "making $name.mp3"
    local t0; t0=$(date +%s.%N)
    case $name in
        tagbounds|taginner)
            # Two tags at each boundary of 8 threads' stretches over 32,760 blocks; the output is
            # cut to exactly that, through its last frame.
            NAME=$name perl -e "$PERL_LIB"'
                my $name = $ENV{NAME}; srand($name eq "tagbounds" ? 1 : 2);
                my $total = 32760 * 416;
                my $src = substr(slurp($ARGV[0]), 0, $total);
                my @at = frames($src);
                my @others = $name eq "taginner" ? map { my $d = slurp($_); [$d, [frames($d)]] }
                                                   @ARGV[1 .. 3] : ();
                # a GEOB frame of ROOM bytes holding frames of another format, cut where it ends
                my $geob = sub { my ($v, $room) = @_; my $o = $others[int(rand(3))];
                    my $head = "\0audio/mpeg\0clip.mp3\0\0";
                    my $want = $room - 10 - length $head;
                    my $from = 4000 + int(rand(length($o->[0]) - $want - 8000));
                    my $clip = frame_run($o->[0], $o->[1], $from, $want + 2000);
                    frame($v, "GEOB", $head . substr($clip, 0, $want)) };
                my @first = $name eq "tagbounds" ? (100, 60000, 2048, 30000, 700, 45000, 12000)
                                                 : (3000, 60000, 20000, 45000, 8000, 30000, 12000);
                my @second = $name eq "tagbounds" ? (400, 5000, 60000, 20000, 100, 1500, 8000)
                                                  : (5000, 12000, 3000, 25000, 60000, 8000, 40000);
                my @bounds = boundaries($total, 8);
                die "not 8 stretches" unless @bounds == 7;
                my ($out, $s) = ("", 0);   # the output so far; how much of the source it holds
                # put(AT, TAG, SPLICE): the source up to the output offset AT (with SPLICE, where it
                # falls; else at the frame there or after), then TAG
                my $put = sub { my ($at, $tag, $splice) = @_;
                    my $to = $s + $at - length $out;
                    $to = first_at_or_after(\@at, $to) unless $splice;
                    die "tags overlap" if $to < $s;
                    $out .= substr($src, $s, $to - $s) . $tag; $s = $to };
                for my $k (1 .. 7) {
                    my $b = $bounds[$k - 1];
                    my ($n1, $n2) = ($first[$k - 1], $second[$k - 1]);
                    my $v1 = $k % 3 == 0 || $k % 2 == 0 ? 4 : 3;
                    my $fill = $name eq "tagbounds" ? sub { $_[1] >= 2000 ? apic($_[0], $_[1] - APIC_OVER)
                                                                        : priv(@_) } : $geob;
                    my $tag1 = sized_tag($n1, $v1, $k % 3 == 0, "Part $k", $fill);
                    my $mode = $k % 4;
                    if ($mode == 1) { $put->($b - int($n1 / 2), $tag1, 0) }        # across it
                    elsif ($mode == 2) { $put->($b - 700, $tag1, 1) }              # spliced in
                    elsif ($mode == 3) {                                            # ending before
                        my $to = $s + $b - $n1 - 50 - length $out;
                        my $frame = $at[index_at_or_after(\@at, $to + 1) - 1];
                        $put->($b - $n1 - 50 - ($to - $frame), $tag1, 1) }
                    else { $put->($b + 100, $tag1, 0) }                             # just after
                    my $tag2 = sized_tag($n2, $k % 2 ? 3 : 4, $k % 2 == 0, "Part $k, after", $fill);
                    my $after = length($out) > $b + 2000 ? length($out) : $b + 2000;
                    $put->($after + 1000 + int(rand(20000)), $tag2, $k % 2);
                }
                $out .= substr($src, $s, $total - length $out);
                print $out' "$CACHE/in60.mp3" "$(other mono22)" "$(other mp2)" "$(other mono64)" \
                > "$out.tmp" ;;
        insmp2|insmono)
            NAME=$name perl -e "$PERL_LIB"'
                my $name = $ENV{NAME}; srand($name eq "insmp2" ? 3 : 4);
                my $src = substr(slurp($ARGV[0]), 0, 16000000); my @at = frames($src);
                my $o = slurp($ARGV[1]); my @oat = frames($o);
                my $rate = $name eq "insmp2" ? 24000 : 8000;   # bytes a second of the insert
                my ($out, $s, $from) = ("", 0, 0);
                while (1) {
                    my $to = first_at_or_after(\@at, $s + 16000 * (120 + int(rand(91))));
                    my $last = first_at_or_after(\@at, $s + 13800000 - length $out);
                    $to = $last if $to > $last;
                    $out .= substr($src, $s, $to - $s); $s = $to;
                    last if length $out >= 13800000;
                    my $clip = frame_run($o, \@oat, $from, $rate * (8 + int(rand(13))));
                    $from += length $clip; $from = 0 if $from > length($o) - 500000;
                    $out .= $clip }
                print $out' "$CACHE/in60.mp3" "$(other "$([ $name = insmp2 ] && echo mp2 || echo mono64)")" > "$out.tmp" ;;
        chapters4)
            cat "$WORK"/four[0-7]-*.mp3 > "$out.tmp" ;;
    esac
    mark_done "$out" "$STAMP" "$t0" "$(date +%s.%N)"
}

for s in $NAMES; do
    case $s in book*|albumtags) make_book "$s" ;; *) make_stream "$s" ;; esac
done
