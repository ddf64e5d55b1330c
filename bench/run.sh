#!/usr/bin/env bash
# bench/run.sh (make bench): korvane against the decoding floor and the tools users would pick
# instead, on speech MP3s and on input that is not MP3 at all. Prints the table and writes it into bench/RESULTS.md; the part of RESULTS.md below the
# notes marker is kept across runs. Not part of the test suite; CI does not run it.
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

sh tools/install_deps.sh espeak-ng sox lame ffmpeg vorbis-tools mp3splt mpg123 time valgrind \
  libbenchmark-dev
# Input that is not MP3 but named .mp3 (bench/make_inputs.sh says what each holds): korvane and
# the floor only.
OTHERS=(random16 zeros64 ffruns16 headers16 vorbis aac)
bash bench/make_inputs.sh "$CACHE" 10 60 600 "${OTHERS[@]}"

# Release at -O2, as a distribution builds it; the pause timing keeps -ffp-contract=off.
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DKORVANE_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" >/dev/null
KORVANE=$PWD/$BUILD_DIR/korvane
FLOOR=$PWD/$BUILD_DIR/decode_floor

SCRATCH=$CACHE/scratch
FIGURES=$CACHE/figures
rm -rf "$SCRATCH" "$FIGURES"
mkdir -p "$SCRATCH" "$FIGURES"
SCRATCH_FS=$(df --output=fstype "$SCRATCH" | tail -1)
[ "$SCRATCH_FS" != tmpfs ] || { log "$SCRATCH is on tmpfs: set KORVANE_BENCH_CACHE"; exit 1; }
for n in 10 60 600; do ln -sf "$CACHE/in$n.mp3" "$SCRATCH/in$n.mp3"; done
for n in "${OTHERS[@]}"; do ln -sf "$CACHE/$n.mp3" "$SCRATCH/in$n.mp3"; done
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
    korvane) /usr/bin/time -v -o time.txt "$KORVANE" "in$n.mp3" >out.txt 2>err.txt ;;
    floor) /usr/bin/time -v -o time.txt "$FLOOR" "in$n.mp3" >out.txt 2>err.txt ;;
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
    korvane) ls | grep -c "^[0-9]*_in$n\.mp3\$" >"$FIGURES/$tool-$n.found" || true ;;
    floor) cut -d' ' -f1 out.txt >"$FIGURES/$tool-$n.found" ;;
    ffmpeg) grep -c silence_duration err.txt >"$FIGURES/$tool-$n.found" || true ;;
    mp3splt) ls splt | grep -c . >"$FIGURES/$tool-$n.found" || true ;;
  esac
  rm -rf -- [0-9]*_in*.mp3 splt   # the pieces go between runs, untimed
}

# A warm-up run of each tool on each input (the inputs into the page cache), then rounds in
# which every tool runs once on every input in turn, so drift on the machine hits all alike,
# the 60-minute and the 600-minute runs too.
RUNS=(korvane:10 floor:10 korvane:60 floor:60 mpg123:60 ffmpeg:60 mp3splt:60 korvane:600 floor:600)
for n in "${OTHERS[@]}"; do RUNS+=("korvane:$n" "floor:$n"); done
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

# Instructions (valgrind's Ir), repeatable where wall time is not: both on the 10-minute file.
log "callgrind on in10.mp3"
for tool in korvane floor; do
  program=$KORVANE; [ $tool = floor ] && program=$FLOOR
  valgrind --tool=callgrind --callgrind-out-file="$FIGURES/$tool.callgrind" \
    --log-file="$FIGURES/$tool.valgrind" "$program" in10.mp3 >/dev/null 2>&1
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
    "$(calc %.3f "$n / 60 / $cpu")" "$(cat "$FIGURES/$tool-$n.found" 2>/dev/null || echo)"
}

describe() {   # describe NAME -> what that input that is not MP3 holds
  case $1 in
    random16) echo "random bytes" ;;
    zeros64) echo "zero bytes" ;;
    ffruns16) echo "runs of 0xFF between random bytes" ;;
    headers16) echo "MP3 frame headers over random bytes" ;;
    vorbis) echo "10 min of speech, Ogg Vorbis" ;;
    aac) echo "10 min of speech, AAC (ADTS)" ;;
  esac
}
other_ratio() { calc %.3f "$(median korvane "$1" 1) / $(median floor "$1" 1)"; }

other_row() {   # one line of the table of input that is not MP3
  local n=$1 kw kmin kmax fw fmin fmax
  read -r kw kmin kmax < <(stats korvane "$n" 1)
  read -r fw fmin fmax < <(stats floor "$n" 1)
  printf '| %s | %s.mp3, %s MB | %s | %.3f (%.3f–%.3f) | %.3f (%.3f–%.3f) | %s | %s / %s |\n' \
    "$(describe "$n")" "$n" "$(calc %.1f "$(stat -L -c %s "$CACHE/$n.mp3") / 1e6")" \
    "$(wc -l <"$FIGURES/korvane-$n")" "$kw" "$kmin" "$kmax" "$fw" "$fmin" "$fmax" \
    "$(other_ratio "$n")" "$(cat "$FIGURES/korvane-$n.found")" "$(cat "$FIGURES/floor-$n.found")"
}

verdict() {   # verdict CONDITION -> met / missed
  if awk "BEGIN { exit !($1) }"; then echo met; else echo "**missed**"; fi
}

IR_K=$(cat "$FIGURES/korvane.ir"); IR_F=$(cat "$FIGURES/floor.ir")
IR_RATIO=$(calc %.4f "$IR_K / $IR_F")
WALL_K60=$(median korvane 60 1); WALL_F60=$(median floor 60 1)
WALL_RATIO60=$(calc %.3f "$WALL_K60 / $WALL_F60")
WALL_RATIO10=$(calc %.3f "$(median korvane 10 1) / $(median floor 10 1)")
WALL_RATIO600=$(calc %.3f "$(median korvane 600 1) / $(median floor 600 1)")
FFMPEG_RATIO=$(calc %.2f "$(median ffmpeg 60 1) / $WALL_K60")
SPLT_RATIO=$(calc %.2f "$(median mp3splt 60 1) / $WALL_K60")
MPG123_RATIO=$(calc %.2f "$(median mpg123 60 1) / $WALL_K60")
RSS_MAX=$(cat "$FIGURES"/korvane-{10,60,600} | awk '$3 > m { m = $3 } END { printf "%.3f", m / 1024 }')
RSS_GROWTH=$(calc %.3f "($(median korvane 600 3) - $(median korvane 10 3)) / 1024")
LINEAR=$(calc %.3f "$(median korvane 600 1) / (10 * $WALL_K60)")
GROWTH_WALL=$(calc %.1f "$(median korvane 600 1) / $(median korvane 10 1)")
GROWTH_CPU=$(calc %.1f "$(median korvane 600 2) / $(median korvane 10 2)")
GROWTH_WALL_F=$(calc %.1f "$(median floor 600 1) / $(median floor 10 1)")
OTHER_WORST=$(for n in "${OTHERS[@]}"; do echo "$(other_ratio "$n") $n"; done | sort -g | tail -1)

CPU_MODEL=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
MPG123_VERSION=$(dpkg-query -W -f='${Version}' libmpg123-0 2>/dev/null || echo unknown)
CXX=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")
CXX_VERSION=$("$CXX" --version | sed -n 1p)

{
  echo "# Benchmark results"
  echo
  echo "Made by \`make bench\` (bench/run.sh) on $(date -u '+%Y-%m-%d %H:%M UTC'): $CPU_MODEL, $(nproc) CPUs,"
  echo "Linux $(uname -r), $CXX_VERSION at -O2, libmpg123 $MPG123_VERSION; scratch folder on $SCRATCH_FS."
  echo "Load average $LOAD_BEFORE before the timed runs, $LOAD_AFTER after: other work on the machine"
  echo "makes wall times noisy, which is why the instruction counts are there."
  echo
  echo "## Runs"
  echo
  echo "Median of the rounds after a warm-up, smallest and largest in brackets; each round runs every"
  echo "tool on every input once, in turn. CPU is user + system time; peak RSS from \`/usr/bin/time -v\`."
  echo "\"Found\": korvane's pieces, the floor's frames, ffmpeg's silences, mp3splt's pieces (the tools"
  echo "measure pauses differently)."
  echo
  echo "| tool | input | rounds | wall s | CPU s | peak RSS MiB | audio h per CPU s | found |"
  echo "|---|---|---|---|---|---|---|---|"
  for n in 10 60 600; do
    row korvane korvane "$n"
    row floor decode_floor "$n"
  done
  row mpg123 "mpg123 -t -q --no-gapless" 60
  row ffmpeg "ffmpeg silencedetect -50 dB 1.5 s" 60
  row mp3splt "mp3splt -s -p th=-50,min=1.5" 60
  echo
  echo "## Input that is not MP3"
  echo
  echo "Named .mp3, as users hand such files over by mistake (bench/make_inputs.sh makes them). Wall"
  echo "times as above, in the same rounds; \"found\": korvane's pieces / the floor's frames."
  echo
  echo "| input | file | rounds | korvane wall s | decode_floor wall s | korvane / floor | found |"
  echo "|---|---|---|---|---|---|---|"
  for n in "${OTHERS[@]}"; do other_row "$n"; done
  echo
  echo "## Targets"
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
  echo "## Where korvane's extra instructions go (callgrind, 10 min)"
  echo
  echo "libmpg123: $(cat "$FIGURES/korvane.mpg123ir") in korvane, $(cat "$FIGURES/floor.mpg123ir") in decode_floor."
  echo "Functions outside libmpg123 above 100,000 instructions in either program:"
  echo
  echo "| function | korvane | decode_floor | difference, % of the floor's total |"
  echo "|---|---|---|---|"
  awk -F'\t' -v total="$IR_F" '
    FNR == NR { floor[$1] += $2; next } { korvane[$1] += $2 }
    END { for (f in floor) if (!(f in korvane)) korvane[f] = 0
          for (f in korvane) if (korvane[f] > 100000 || floor[f] > 100000)
            printf "| %s | %d | %d | %+.3f |\n", f, korvane[f], floor[f] + 0,
                   100 * (korvane[f] - floor[f]) / total }' \
    "$FIGURES/floor.functions" "$FIGURES/korvane.functions" | sort -t'|' -k3,3nr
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
