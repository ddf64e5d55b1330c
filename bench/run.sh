#!/usr/bin/env bash
# bench/run.sh (make bench): korvane against the decoding floor and the tools users would pick
# instead, on speech MP3s and on input that is not MP3 at all. Prints the table and writes it into bench/RESULTS.md; the part of RESULTS.md below the
# notes marker is kept across runs. Not part of the test suite; CI does not run it.
#
# korvane runs as korvane1 (KORVANE_THREADS=1: the sequential pump, which the older rows and
# targets are about), korvane2 and korvane8 (the parallel scan with 2 and 8 decoders).
#
#   KORVANE_BENCH_CACHE  inputs, scratch folder and raw figures (default ~/.cache/korvane-bench);
#                        the pieces are written there, so it must be on a real disk, not tmpfs
#   ROUNDS               interleaved rounds per input (default 5)
#   ROUNDS_600           how many of the rounds include the 600-minute file (default ROUNDS)
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."

CACHE=${KORVANE_BENCH_CACHE:-$HOME/.cache/korvane-bench}
ROUNDS=${ROUNDS:-5}
ROUNDS_600=${ROUNDS_600:-$ROUNDS}
BUILD_DIR=build-bench
RESULTS=bench/RESULTS.md
NOTES_MARKER='<!-- Notes below this line are kept when bench/run.sh rewrites the file. -->'

log() { echo "[bench] $*" >&2; }
unset KORVANE_THREADS   # each korvane run sets its own

sh tools/install_deps.sh espeak-ng sox lame ffmpeg vorbis-tools mp3splt mpg123 time valgrind \
  libbenchmark-dev
# Input that is not MP3 but named .mp3 (bench/make_inputs.sh says what each holds): korvane and
# the floor only.
OTHERS=(random16 zeros64 ffruns16 headers16 vorbis aac)
# MP3 on which decoders started mid-stream have the most to prove: korvane and the floor only.
HARD=(hum30 chapters album tagged30 bigframes)
bash bench/make_inputs.sh "$CACHE" 10 60 600 "${OTHERS[@]}" "${HARD[@]}"
# Audiobooks of chapter files joined with cat, and 12-15 MB streams with tags, inserts and changes
# of format where the stretches meet (bench/make_audiobooks.sh says what each holds): korvane with
# 1 and 8 threads, and the floor.
BOOKS=(bookplain booktags bookpad bookpics bookmixed book60 tagbounds taginner insmp2 insmono
  chapters4 albumtags)
bash bench/make_audiobooks.sh "$CACHE" "${BOOKS[@]}"

# Release at -O2, as a distribution builds it; the pause timing keeps -ffp-contract=off.
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DKORVANE_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" >/dev/null
KORVANE=$PWD/$BUILD_DIR/korvane
FLOOR=$PWD/$BUILD_DIR/decode_floor
PFLOOR=$PWD/$BUILD_DIR/parallel_floor

SCRATCH=$CACHE/scratch
FIGURES=$CACHE/figures
rm -rf "$SCRATCH" "$FIGURES"
mkdir -p "$SCRATCH" "$FIGURES"
SCRATCH_FS=$(df --output=fstype "$SCRATCH" | tail -1)
[ "$SCRATCH_FS" != tmpfs ] || { log "$SCRATCH is on tmpfs: set KORVANE_BENCH_CACHE"; exit 1; }
for n in 10 60 600; do ln -sf "$CACHE/in$n.mp3" "$SCRATCH/in$n.mp3"; done
for n in "${OTHERS[@]}" "${HARD[@]}" "${BOOKS[@]}"; do ln -sf "$CACHE/$n.mp3" "$SCRATCH/in$n.mp3"; done
cd "$SCRATCH"   # korvane names its pieces after the argument; mp3splt keeps its log in the cwd

# One run of a tool on one input: wall time in ns around /usr/bin/time -v, whose CPU times and
# peak RSS are kept. Appends "wall_s cpu_s rss_kib" to FIGURES/TOOL-N.
run() {
  local tool=$1 n=$2 start end
  case $tool in
    mp3splt) rm -f mp3splt.log ;;   # with a log from an earlier run it reads, not scans
  esac
  start=$(date +%s%N)
  case $tool in
    korvane*) KORVANE_THREADS=${tool#korvane} /usr/bin/time -v -o time.txt "$KORVANE" "in$n.mp3" \
                >out.txt 2>err.txt ;;
    floor) /usr/bin/time -v -o time.txt "$FLOOR" "in$n.mp3" >out.txt 2>err.txt ;;
    floor8) /usr/bin/time -v -o time.txt "$PFLOOR" "in$n.mp3" 8 >out.txt 2>err.txt ;;
    mpg123) /usr/bin/time -v -o time.txt mpg123 -t -q --no-gapless "in$n.mp3" >out.txt 2>err.txt ;;
    ffmpeg) /usr/bin/time -v -o time.txt ffmpeg -hide_banner -nostats -i "in$n.mp3" \
              -af silencedetect=noise=-50dB:d=1.5 -f null - >out.txt 2>err.txt ;;
    mp3splt) /usr/bin/time -v -o time.txt mp3splt -s -q -p th=-50,min=1.5 -d splt "in$n.mp3" \
               >out.txt 2>err.txt ;;
  esac || { log "$tool failed on in$n.mp3:"; cat err.txt >&2; exit 1; }
  end=$(date +%s%N)
  awk -v wall="$(( end - start ))" -F': ' '
    /User time/ { cpu += $2 } /System time/ { cpu += $2 } /Maximum resident/ { rss = $2 }
    END { printf "%.3f %.2f %d\n", wall / 1e9, cpu, rss }' time.txt >>"$FIGURES/$tool-$n"
  case $tool in   # what the tool found, from its last run
    korvane*) ls | grep -c "^[0-9]*_in$n\.mp3\$" >"$FIGURES/$tool-$n.found" || true ;;
    floor*) cut -d' ' -f1 out.txt >"$FIGURES/$tool-$n.found" ;;
    ffmpeg) grep -c silence_duration err.txt >"$FIGURES/$tool-$n.found" || true ;;
    mp3splt) ls splt | grep -c . >"$FIGURES/$tool-$n.found" || true ;;
  esac
  rm -rf -- [0-9]*_in*.mp3 splt   # the pieces go between runs, untimed
}

# A warm-up run of each tool on each input (the inputs into the page cache), then rounds in
# which every tool runs once on every input in turn, so drift on the machine hits all alike,
# the 60-minute and the 600-minute runs too.
RUNS=(korvane1:10 korvane8:10 floor:10 korvane1:60 korvane2:60 korvane8:60 floor:60 floor8:60
  mpg123:60 ffmpeg:60 mp3splt:60 korvane1:600 korvane8:600 floor:600 floor8:600)
for n in "${OTHERS[@]}" "${HARD[@]}" "${BOOKS[@]}"; do RUNS+=("korvane1:$n" "korvane8:$n" "floor:$n"); done
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
log "warm-up: ${RUNS[*]}"
for pair in "${RUNS[@]}"; do run "${pair%:*}" "${pair#*:}"; done
rm -f "$FIGURES"/*
for ((r = 1; r <= ROUNDS; r++)); do
  log "round $r of $ROUNDS"
  for pair in "${RUNS[@]}"; do
    [ "${pair#*:}" = 600 ] && [ "$r" -gt "$ROUNDS_600" ] && continue
    run "${pair%:*}" "${pair#*:}"
  done
done
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

# Instructions (valgrind's Ir), repeatable where wall time is not: all on the 10-minute file.
# Under valgrind the threads take turns; the count is their sum.
log "callgrind on in10.mp3"
for tool in korvane1 korvane8 floor; do
  program=$KORVANE; [ $tool = floor ] && program=$FLOOR
  KORVANE_THREADS=${tool#korvane} valgrind --tool=callgrind \
    --callgrind-out-file="$FIGURES/$tool.callgrind" --log-file="$FIGURES/$tool.valgrind" \
    "$program" in10.mp3 >/dev/null 2>&1
  sed -n 's/.*Collected : //p' "$FIGURES/$tool.valgrind" >"$FIGURES/$tool.ir"
  # Instructions per function outside libmpg123 (the decoding itself): "name ir".
  callgrind_annotate --threshold=100 "$FIGURES/$tool.callgrind" |
    awk '/^ *[0-9,]+ \(/ && !/libmpg123|PROGRAM TOTALS/ {
           ir = $1; gsub(",", "", ir); name = $0
           sub(/^ *[0-9,]+ +\( *[0-9.]+%\) +/, "", name)   # the count and its share
           sub(/ \[[^]]*\]$/, "", name)                     # the object
           sub(/^[^:]*:/, "", name)                          # the source file
           print name "\t" ir }' >"$FIGURES/$tool.functions"
  callgrind_annotate --threshold=100 "$FIGURES/$tool.callgrind" |
    awk '/^ *[0-9,]+ \(/ && /libmpg123/ { ir = $1; gsub(",", "", ir); sum += ir }
         END { printf "%.0f\n", sum }' >"$FIGURES/$tool.mpg123ir"
  rm -rf -- [0-9]*_in*.mp3
done
cd - >/dev/null
rm -rf "$SCRATCH"

# ---- the table -----------------------------------------------------------------------------
# stats TOOL N COLUMN -> "median min max" of that column over the rounds
stats() {
  cut -d' ' -f"$3" "$FIGURES/$1-$2" | sort -g |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                             print m, v[1], v[NR] }'
}
median() { stats "$@" | cut -d' ' -f1; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }   # calc FORMAT EXPRESSION

row() {   # one line of the runs table
  local tool=$1 label=$2 n=$3 rounds wall cpu rss
  rounds=$(wc -l <"$FIGURES/$tool-$n")
  read -r wall wmin wmax < <(stats "$tool" "$n" 1)
  read -r cpu cmin cmax < <(stats "$tool" "$n" 2)
  read -r rss rmin rmax < <(stats "$tool" "$n" 3)
  printf '| %s | %s min | %s | %.2f (%.2f–%.2f) | %.2f (%.2f–%.2f) | %.2f (%.2f–%.2f) | %s | %s |\n' \
    "$label" "$n" "$rounds" "$wall" "$wmin" "$wmax" "$cpu" "$cmin" "$cmax" \
    "$(calc %.3f "$rss / 1024")" "$(calc %.3f "$rmin / 1024")" "$(calc %.3f "$rmax / 1024")" \
    "$(calc %.3f "$n / 60 / $cpu")" "$(found "$tool" "$n")"
}

describe() {   # describe NAME -> what that input that is not MP3 holds
  case $1 in
    random16) echo "random bytes" ;;
    zeros64) echo "zero bytes" ;;
    ffruns16) echo "runs of 0xFF between random bytes" ;;
    headers16) echo "MP3 frame headers over random bytes" ;;
    vorbis) echo "10 min of speech, Ogg Vorbis" ;;
    aac) echo "10 min of speech, AAC (ADTS)" ;;
    hum30) echo "30 min at the silence level, between clicks" ;;
    chapters) echo "the speech as 4 chapters of other layers, rates and channels" ;;
    album) echo "six tracks with ID3v2 tags, joined with cat" ;;
    tagged30) echo "30 MB of in60 with a tag cutting a frame before each stretch" ;;
    bigframes) echo "the speech in the largest frames: layer II 384k and 320k at 32 kHz" ;;
    bookplain) echo "the hour as 20 chapters, 128k, no tags" ;;
    booktags) echo "20 chapters, 128k, small ID3v2 tags" ;;
    bookpad) echo "20 chapters, 128k, tags with up to 2 KiB of padding" ;;
    bookpics) echo "20 chapters, 128k, a 40-70 KB picture in every third tag" ;;
    bookmixed) echo "20 chapters, mixed: 128k, mono 64k, 22.05 kHz mono 32k, VBR; no tags" ;;
    book60) echo "the audiobook: mixed chapters, tags, five with pictures" ;;
    tagbounds) echo "tags of 100 B to 60 KB at the 8 threads' stretch boundaries" ;;
    taginner) echo "tags holding frames of other formats, at the boundaries" ;;
    insmp2) echo "layer II inserted every 2-3.5 minutes" ;;
    insmono) echo "64k mono inserted every 2-3.5 minutes" ;;
    chapters4) echo "8 chapters of 105 s in four formats" ;;
    albumtags) echo "an album: five tracks, 2 KiB ID3v2.4 tags" ;;
  esac
}
ratio() {   # ratio A B N COLUMN -> median of A / median of B
  local a b
  a=$(median "$1" "$3" "$4"); b=$(median "$2" "$3" "$4")
  if awk "BEGIN { exit !($b > 0) }"; then calc %.3f "$a / $b"; else echo "n/a"; fi
}
found() { cat "$FIGURES/$1-$2.found" 2>/dev/null || echo; }

other_row() {   # one line of the table of input that is not MP3
  local n=$1 k1 k1min k1max k8 k8min k8max fw fmin fmax
  read -r k1 k1min k1max < <(stats korvane1 "$n" 1)
  read -r k8 k8min k8max < <(stats korvane8 "$n" 1)
  read -r fw fmin fmax < <(stats floor "$n" 1)
  printf '| %s | %s.mp3, %s MB | %s | %.3f (%.3f–%.3f) | %.3f (%.3f–%.3f) | %.3f (%.3f–%.3f) | %s | %s | %s | %s | %s / %s / %s |\n' \
    "$(describe "$n")" "$n" "$(calc %.1f "$(stat -L -c %s "$CACHE/$n.mp3") / 1e6")" \
    "$(wc -l <"$FIGURES/korvane1-$n")" "$k1" "$k1min" "$k1max" "$k8" "$k8min" "$k8max" \
    "$fw" "$fmin" "$fmax" "$(ratio korvane1 floor "$n" 1)" "$(ratio korvane8 floor "$n" 1)" \
    "$(ratio korvane8 korvane1 "$n" 1)" "$(ratio korvane8 floor "$n" 2)" \
    "$(found korvane1 "$n")" "$(found korvane8 "$n")" "$(found floor "$n")"
}

verdict() {   # verdict CONDITION -> met / missed
  if awk "BEGIN { exit !($1) }"; then echo met; else echo "**missed**"; fi
}

# The sequential pump (korvane1).
IR_K=$(cat "$FIGURES/korvane1.ir"); IR_F=$(cat "$FIGURES/floor.ir")
IR_RATIO=$(calc %.4f "$IR_K / $IR_F")
WALL_K60=$(median korvane1 60 1)
WALL_RATIO60=$(ratio korvane1 floor 60 1)
WALL_RATIO10=$(ratio korvane1 floor 10 1)
WALL_RATIO600=$(ratio korvane1 floor 600 1)
FFMPEG_RATIO=$(calc %.2f "$(median ffmpeg 60 1) / $WALL_K60")
SPLT_RATIO=$(calc %.2f "$(median mp3splt 60 1) / $WALL_K60")
MPG123_RATIO=$(calc %.2f "$(median mpg123 60 1) / $WALL_K60")
RSS_MAX=$(cat "$FIGURES"/korvane1-{10,60,600} | awk '$3 > m { m = $3 } END { printf "%.3f", m / 1024 }')
RSS_GROWTH=$(calc %.3f "($(median korvane1 600 3) - $(median korvane1 10 3)) / 1024")
LINEAR=$(calc %.3f "$(median korvane1 600 1) / (10 * $WALL_K60)")
GROWTH_WALL=$(calc %.1f "$(median korvane1 600 1) / $(median korvane1 10 1)")
GROWTH_CPU=$(calc %.1f "$(median korvane1 600 2) / $(median korvane1 10 2)")
GROWTH_WALL_F=$(calc %.1f "$(median floor 600 1) / $(median floor 10 1)")
OTHER_WORST=$(for n in "${OTHERS[@]}"; do echo "$(ratio korvane1 floor "$n" 1) $n"; done | sort -g | tail -1)

# The parallel scan (korvane2, korvane8).
P_WALL60=$(ratio korvane8 floor 60 1)
P2_WALL60=$(ratio korvane2 floor 60 1)
P_WALL600=$(ratio korvane8 floor 600 1)
P_LIMIT60=$(ratio floor8 floor 60 1)
P_LIMIT600=$(ratio floor8 floor 600 1)
P_OVER60=$(ratio korvane8 floor8 60 1)
P_OVER600=$(ratio korvane8 floor8 600 1)
P_CPU60=$(ratio korvane8 floor 60 2)
P_CPU600=$(ratio korvane8 floor 600 2)
P2_CPU60=$(ratio korvane2 floor 60 2)
P_WALL10=$(ratio korvane8 floor 10 1)
P_CPU10=$(ratio korvane8 floor 10 2)
P_RSS=$(for n in 10 60 600; do calc '%.2f\n' "$(median korvane8 "$n" 3) / 1024"; done | paste -sd/ - |
  sed 's|/| / |g')
P_RSS_MAX=$(cat "$FIGURES"/korvane8-{10,60,600} | awk '$3 > m { m = $3 } END { printf "%.3f", m / 1024 }')
P_RSS_GROWTH=$(calc %.3f "($(median korvane8 600 3) - $(median korvane8 10 3)) / 1024")
P_FFMPEG=$(calc %.2f "$(median ffmpeg 60 1) / $(median korvane8 60 1)")
P_IR_K=$(cat "$FIGURES/korvane8.ir")
P_IR_RATIO=$(calc %.4f "$P_IR_K / $IR_F")
P_OTHER_WALL=$(for n in "${OTHERS[@]}"; do echo "$(ratio korvane8 floor "$n" 1) $n"; done | sort -g | tail -1)
P_OTHER_SEQ=$(for n in "${OTHERS[@]}"; do echo "$(ratio korvane8 korvane1 "$n" 1) $n"; done | sort -g | tail -1)
P_OTHER_CPU=$(for n in "${OTHERS[@]}"; do echo "$(ratio korvane8 floor "$n" 2) $n"; done | sort -g | tail -1)
# The pieces with 8 decoders against those with 1, by count: inputs where they differ.
P_HARD=$(for n in "${HARD[@]}"; do echo "$(ratio korvane8 korvane1 "$n" 1) $n"; done | sort -g | tail -1)
# Audiobooks and streams: 8 threads against 1, each against its own target.
book_target() {   # book_target NAME -> the most 8 threads may take of one thread's time
  case $1 in bookpics) echo 0.16 ;; book*) echo 0.2 ;; *) echo 0.45 ;; esac
}
P_BOOKS_MISSED=$(for n in "${BOOKS[@]}"; do
  awk "BEGIN { exit !($(ratio korvane8 korvane1 "$n" 1) > $(book_target "$n")) }" && echo "$n"
done | paste -sd' ' -)
P_DIFFER=$(for n in 10 60 600 "${OTHERS[@]}" "${HARD[@]}" "${BOOKS[@]}"; do
  [ "$(found korvane8 "$n")" = "$(found korvane1 "$n")" ] || echo "$n"; done | paste -sd' ' -)

CPU_MODEL=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
CPU_ALLOWED=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
MPG123_VERSION=$(dpkg-query -W -f='${Version}' libmpg123-0 2>/dev/null || echo unknown)
CXX=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")
CXX_VERSION=$("$CXX" --version | sed -n 1p)

{
  echo "# Benchmark results"
  echo
  echo "Made by \`make bench\` (bench/run.sh) on $(date -u '+%Y-%m-%d %H:%M UTC'): $CPU_MODEL, $(nproc --all) CPUs,"
  echo "of which the benchmark's affinity mask allows $(nproc) (CPUs $CPU_ALLOWED): korvane's default would be"
  echo "$(n=$(nproc); [ "$n" -gt 16 ] && n=16; echo "$n") decoders. Linux $(uname -r), $CXX_VERSION at -O2, libmpg123 $MPG123_VERSION;"
  echo "scratch folder on $SCRATCH_FS. Load average $LOAD_BEFORE before the timed runs, $LOAD_AFTER after: other"
  echo "work on the machine makes wall times noisy, which is why the instruction counts are there."
  echo
  echo "## Runs"
  echo
  echo "Median of the rounds after a warm-up, smallest and largest in brackets; each round runs every"
  echo "tool on every input once, in turn. CPU is user + system time, summed over the threads; peak RSS"
  echo "from \`/usr/bin/time -v\`. \"Found\": korvane's pieces, the floor's frames, ffmpeg's silences,"
  echo "mp3splt's pieces (the tools measure pauses differently). korvane runs with KORVANE_THREADS=1 (the"
  echo "sequential path, which the first targets are about), 2 and 8 (the parallel scan). parallel_floor"
  echo "decodes the input in 512-block chunks on 8 threads and does nothing else: the least time any"
  echo "parallel cutter of this design takes on this machine."
  echo
  echo "| tool | input | rounds | wall s | CPU s | peak RSS MiB | audio h per CPU s | found |"
  echo "|---|---|---|---|---|---|---|---|"
  for n in 10 60 600; do
    row korvane1 "korvane, KORVANE_THREADS=1" "$n"
    [ "$n" != 60 ] || row korvane2 "korvane, KORVANE_THREADS=2" "$n"
    row korvane8 "korvane, KORVANE_THREADS=8" "$n"
    row floor decode_floor "$n"
    [ "$n" = 10 ] || row floor8 "parallel_floor, 8 threads" "$n"
  done
  row mpg123 "mpg123 -t -q --no-gapless" 60
  row ffmpeg "ffmpeg silencedetect -50 dB 1.5 s" 60
  row mp3splt "mp3splt -s -p th=-50,min=1.5" 60
  echo
  echo "## Input that is not MP3"
  echo
  echo "Named .mp3, as users hand such files over by mistake (bench/make_inputs.sh makes them). Wall"
  echo "times as above, in the same rounds, for korvane with 1 and with 8 threads (all of these files"
  echo "are long enough for the parallel scan); the ratios are of the medians, the last one of CPU"
  echo "time. \"Found\": korvane's pieces with 1 / with 8 threads / the floor's frames."
  echo
  echo "| input | file | rounds | korvane 1 thread wall s | korvane 8 threads wall s | decode_floor wall s | 1 thread / floor | 8 threads / floor | 8 threads / 1 thread | CPU 8 threads / floor | found |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  for n in "${OTHERS[@]}"; do other_row "$n"; done
  echo
  echo "## MP3 that decoders started mid-stream find hard"
  echo
  echo "Where a later decoder is taken only when shown to be in the first decoder's state: audio at the"
  echo "silence level, where a sample's last bit turns a frame's answer; formats that change; tags"
  echo "between tracks and tags that cut frames (bench/make_inputs.sh makes them). Columns as above."
  echo
  echo "| input | file | rounds | korvane 1 thread wall s | korvane 8 threads wall s | decode_floor wall s | 1 thread / floor | 8 threads / floor | 8 threads / 1 thread | CPU 8 threads / floor | found |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  for n in "${HARD[@]}"; do other_row "$n"; done
  echo
  echo "## Audiobooks, albums, and streams with tags and inserts"
  echo
  echo "Chapter files, each its own encode with its own ID3v2 tag, joined with cat; and 12-15 MB"
  echo "streams with tags, inserts and changes of format where the stretches meet"
  echo "(bench/make_audiobooks.sh makes them). Columns as above."
  echo
  echo "| input | file | rounds | korvane 1 thread wall s | korvane 8 threads wall s | decode_floor wall s | 1 thread / floor | 8 threads / floor | 8 threads / 1 thread | CPU 8 threads / floor | found |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  for n in "${BOOKS[@]}"; do other_row "$n"; done
  echo
  echo "## Targets of the sequential path (KORVANE_THREADS=1)"
  echo
  echo "| measure | value | target | |"
  echo "|---|---|---|---|"
  echo "| instructions korvane / decode_floor, 10 min | $IR_RATIO ($IR_K / $IR_F) | ≤ 1.02 | $(verdict "$IR_RATIO <= 1.02") |"
  echo "| wall korvane / decode_floor, 60 min | $WALL_RATIO60 | ≤ 1.08 | $(verdict "$WALL_RATIO60 <= 1.08") |"
  echo "| wall ffmpeg silencedetect / korvane, 60 min | $FFMPEG_RATIO | ≥ 1.8 | $(verdict "$FFMPEG_RATIO >= 1.8") |"
  echo "| wall mp3splt -s / korvane, 60 min | $SPLT_RATIO | ≥ 3 | $(verdict "$SPLT_RATIO >= 3") |"
  echo "| korvane's largest peak RSS, MiB | $RSS_MAX | ≤ 4 | $(verdict "$RSS_MAX <= 4") |"
  echo "| korvane's peak RSS 600 min − 10 min, MiB | $RSS_GROWTH | ≤ 0.5 | $(verdict "$RSS_GROWTH <= 0.5 && $RSS_GROWTH >= -0.5") |"
  echo "| korvane's wall 600 min / (10 × 60 min) | $LINEAR | 0.9–1.1 | $(verdict "$LINEAR >= 0.9 && $LINEAR <= 1.1") |"
  echo "| wall korvane / decode_floor on input that is not MP3, the worst | ${OTHER_WORST% *} (${OTHER_WORST#* }) | ≤ 1.5 | $(verdict "${OTHER_WORST% *} <= 1.5") |"
  echo
  echo "Also: wall korvane / decode_floor $WALL_RATIO10 at 10 min and $WALL_RATIO600 at 600 min;"
  echo "mpg123 -t / korvane $MPG123_RATIO at 60 min. From 10 to 600 minutes (60 × the audio) korvane's"
  echo "wall time grows $GROWTH_WALL×, its CPU time $GROWTH_CPU×, the floor's wall time $GROWTH_WALL_F×."
  echo
  echo "## Targets of the parallel scan"
  echo
  echo "Ratios of medians against decode_floor, which decodes alone on one thread."
  echo
  echo "| measure | target | measured | |"
  echo "|---|---|---|---|"
  echo "| wall, 8 threads / decode_floor, 60 min | ≤ 0.15 | $P_WALL60 | $(verdict "$P_WALL60 <= 0.15") |"
  echo "| wall, 8 threads / 1 thread on the hard MP3 above, the worst | ≤ 0.4 | ${P_HARD% *} (${P_HARD#* }) | $(verdict "${P_HARD% *} <= 0.4") |"
  echo "| wall, 8 threads / 1 thread on the audiobooks (one format with pictures ≤ 0.16, the others ≤ 0.2) and the 12-15 MB streams (≤ 0.45) above | each within its target | $(if [ -z "$P_BOOKS_MISSED" ]; then echo "all within"; else echo "over on $P_BOOKS_MISSED"; fi) | $(verdict "\"$P_BOOKS_MISSED\" == \"\"") |"
  echo "| wall, 2 threads / decode_floor, 60 min | ≤ 0.55 | $P2_WALL60 | $(verdict "$P2_WALL60 <= 0.55") |"
  echo "| wall, 8 threads / decode_floor, 600 min | ≤ 0.2 | $P_WALL600 | $(verdict "$P_WALL600 <= 0.2") |"
  echo "| wall, parallel_floor with 8 threads / decode_floor, 60 and 600 min: the machine's own limit | none: the limit shown | $P_LIMIT60, $P_LIMIT600 | |"
  echo "| wall, 8 threads / parallel_floor with 8 threads, 60 and 600 min | none: the cost shown | $P_OVER60, $P_OVER600 | |"
  echo "| CPU (user + sys), 8 threads / decode_floor, 60 min | ≤ 1.15 | $P_CPU60 | $(verdict "$P_CPU60 <= 1.15") |"
  echo "| CPU (user + sys), 8 threads / decode_floor, 600 min | ≤ 1.15 | $P_CPU600 | $(verdict "$P_CPU600 <= 1.15") |"
  echo "| peak RSS, 8 threads, MiB: 10 / 60 / 600 min (medians) | ≤ 16 | $P_RSS (largest run $P_RSS_MAX) | $(verdict "$P_RSS_MAX <= 16") |"
  echo "| peak RSS, 8 threads, 600 min − 10 min, MiB (flat) | ≤ 0.5 | $P_RSS_GROWTH | $(verdict "$P_RSS_GROWTH <= 0.5 && $P_RSS_GROWTH >= -0.5") |"
  echo "| wall ffmpeg silencedetect / korvane with 8 threads, 60 min | ≥ 5 | $P_FFMPEG | $(verdict "$P_FFMPEG >= 5") |"
  echo "| instructions, KORVANE_THREADS=1 / decode_floor, 10 min (the sequential path unchanged) | ≤ 1.015 | $IR_RATIO | $(verdict "$IR_RATIO <= 1.015") |"
  echo "| wall, 8 threads / decode_floor on input that is not MP3, the worst | none: the cost shown | ${P_OTHER_WALL% *} (${P_OTHER_WALL#* }) | |"
  echo "| wall, 8 threads / 1 thread on input that is not MP3, the worst | none: the cost shown | ${P_OTHER_SEQ% *} (${P_OTHER_SEQ#* }) | |"
  echo "| CPU, 8 threads / decode_floor on input that is not MP3, the worst | none: the cost shown | ${P_OTHER_CPU% *} (${P_OTHER_CPU#* }) | |"
  echo
  echo "Also: 8 threads / decode_floor at 10 min: wall $P_WALL10, CPU $P_CPU10; 2 threads / decode_floor at"
  echo "60 min: CPU $P2_CPU60. Instructions with 8 threads / decode_floor, 10 min: $P_IR_RATIO ($P_IR_K, all threads;"
  echo "at 10 min the stretches are the shortest, so the most blocks are decoded twice). Pieces with 8"
  echo "threads against 1, by count: $(if [ -z "$P_DIFFER" ]; then echo "the same on every input"; else echo "**they differ** on $P_DIFFER"; fi)."
  echo
  echo "## Where korvane's extra instructions go (callgrind, 10 min)"
  echo
  echo "libmpg123: $(cat "$FIGURES/korvane1.mpg123ir") in korvane with 1 thread, $(cat "$FIGURES/korvane8.mpg123ir") with 8,"
  echo "$(cat "$FIGURES/floor.mpg123ir") in decode_floor. Functions outside libmpg123 above 100,000 instructions in any of them:"
  echo
  echo "| function | korvane, 1 thread | korvane, 8 threads | decode_floor | difference 1 thread, % of the floor's total | difference 8 threads, % of the floor's total |"
  echo "|---|---|---|---|---|---|"
  awk -F'\t' -v total="$IR_F" '
    FNR == 1 { file++ } { ir[file, $1] += $2; names[$1] = 1 }
    END { for (f in names) {
            k1 = ir[1, f] + 0; k8 = ir[2, f] + 0; fl = ir[3, f] + 0
            most = k1 > k8 ? k1 : k8; if (fl > most) most = fl
            if (most > 100000)
              printf "%d\t| %s | %d | %d | %d | %+.3f | %+.3f |\n", most, f, k1, k8, fl,
                     100 * (k1 - fl) / total, 100 * (k8 - fl) / total } }' \
    "$FIGURES/korvane1.functions" "$FIGURES/korvane8.functions" "$FIGURES/floor.functions" |
    sort -t"$(printf '\t')" -k1,1nr | cut -f2-
  echo
  echo "## Silence test per frame (Google Benchmark)"
  echo
  echo '```'
  "$BUILD_DIR/silence_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    2>/dev/null | grep -E '^(Benchmark|quiet|loud)'
  echo '```'
  echo "decode_floor spends $(calc %.1f "$(median floor 60 2) / $(cat "$FIGURES/floor-60.found") * 1e6") µs of CPU per frame on the 60-minute file."
  echo
  echo "$NOTES_MARKER"
  if [ -f "$RESULTS" ]; then awk -v marker="$NOTES_MARKER" 'kept; $0 == marker { kept = 1 }' "$RESULTS"; fi
} >"$RESULTS.new"
mv "$RESULTS.new" "$RESULTS"
cat "$RESULTS"
log "written to $RESULTS; raw figures in $FIGURES"
