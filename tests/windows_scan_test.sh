#!/bin/bash
# korvane.exe's parallel scan under wine, against its one thread: KORVANE_THREADS=1 and several
# threads give the same status, the same bytes on both console streams and the same pieces, byte
# for byte, on inputs long enough for the scan to start. korvane_small_chunks.exe puts a boundary
# between decoders every 5 blocks, whatever the input's length: on the fixtures its decoders meet
# on every kind of frame (on the long inputs it would take minutes under the 32-bit emulation).
#   windows_scan_test.sh WINE KORVANE_EXE SMALL_CHUNKS_EXE DATA_DIR [LONG_INPUTS [FIXTURES]]
# LONG_INPUTS names which of the long inputs below are cut, with which thread counts besides one
# (by default all of them, with 2 and 8: "copies layers junk mixed:2 8"), and FIXTURES which
# fixtures the short stretches cut (by default every one); under the emulated 32-bit wine, where
# each run takes seconds, the build passes fewer.
# Each case prints "FAIL: <the fault>" when it fails; the status is 1 when any failed.
set -u
wine=$1 program=$2 smallChunks=$3 data=$4
long=${5:-"copies layers junk mixed:2 8"}
shortInputs=${6:-$(cd "$data" && ls ./*.mp3 | sed 's|^\./||; s|\.mp3$||')}
inputs=${long%%:*} counts=${long#*:}
export WINEDEBUG=-all LC_ALL=C.UTF-8
unset DISPLAY
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# cut PROGRAM THREADS INPUT [LABEL]: cuts a copy of INPUT as in.mp3 in a folder of its own, which
# then holds the pieces, the console streams (out, err) and the status; the folder's name is in
# $folder.
cut() {
  folder=${4:-$(basename "$1" .exe)}-$2-$(basename "$3" .mp3)
  mkdir "$folder" && cp "$3" "$folder/in.mp3" || exit 1
  (cd "$folder" && KORVANE_THREADS=$2 "$wine" "$1" in.mp3 </dev/null >out 2>err; echo $? >status)
}
# same REFERENCE FOLDER WHAT: everything in both folders is the same, byte for byte.
same() {
  local differences
  differences=$(diff -rq "$1" "$2" 2>&1) || fail "$3: $(echo "$differences" | head -n 5)"
}

# The fixture's bytes from the offset on, as many as asked for: junk between streams, that holds
# no MP3 frame of its own (tone.ogg is Ogg Vorbis).
junk() { tail -c +"$1" "$data/tone.ogg" | head -c "$2"; }

# Inputs of more than the 8192 blocks from which the shipped scan starts: one stream over and
# over; layer II and layer III in turn; streams with junk between them; every fixture in turn,
# with junk after every other one.
for i in $(seq 80); do cat "$data/stereo44.mp3"; done >copies.mp3
for i in $(seq 48); do cat "$data/layer2.mp3" "$data/stereo44.mp3"; done >layers.mp3
for i in $(seq 75); do cat "$data/stereo44.mp3" && junk $((i * 37 % 500 + 1)) $((i * 131 % 2000 + 1)); done >junk.mp3
fixtures=$(cd "$data" && ls ./*.mp3)
for round in $(seq 6); do
  n=0
  for name in $fixtures; do
    cat "$data/$name"
    n=$((n + 1))
    [ $((n % 2)) = 0 ] && junk $((round * n % 700 + 1)) $((round * n * 53 % 1500 + 1))
  done
done >mixed.mp3

for name in $inputs; do
  input=$name.mp3
  [ "$(stat -c %s "$input")" -ge $((416 * 8192)) ] || fail "$input: too short for the scan"
  cut "$program" 1 "$input"
  reference=$folder
  pieces=$(find "$reference" -name '0*_in.mp3' | wc -l)
  [ "$pieces" -ge 2 ] || fail "$input: $pieces pieces, nothing to compare"
  [ "$(cat "$reference/status")" = 0 ] || fail "$input: status $(cat "$reference/status")"
  for threads in $counts; do
    cut "$program" "$threads" "$input"
    same "$reference" "$folder" "$input with $threads threads"
  done
done

# A decoder.dll without the scan's functions (one of them renamed in its export table, which stays
# in order) still loads, and korvane.exe cuts with one thread.
mkdir stripped && cp "$program" stripped/ || exit 1
perl -0777 -pe 's/ParallelDecoding\0/ParallelDecodinZ\0/g' "$(dirname "$program")/decoder.dll" \
  >stripped/decoder.dll
grep -qa ParallelDecodinZ stripped/decoder.dll || fail "decoder.dll: no ParallelDecoding to rename"
first=${inputs%% *}
cut "$PWD/stripped/korvane.exe" 8 "$first.mp3" stripped
same "korvane-1-$first" "$folder" "$first.mp3 with a decoder.dll that lacks ParallelDecoding"

# The fixtures, each cut by the pump and by decoders 5 blocks apart.
for name in $shortInputs; do
  input=$data/$name.mp3
  cut "$program" 1 "$input"
  reference=$folder
  cut "$smallChunks" 4 "$input"
  same "$reference" "$folder" "$(basename "$input") with stretches of 5 blocks and 4 threads"
done

[ "$failures" = 0 ] && echo "All Windows scan cases passed."
[ "$failures" = 0 ]
