#!/bin/sh
# Runs the fuzz targets side by side for SECONDS each, after replaying every kept crasher.
#   fuzz/run.sh BUILD_DIR SECONDS
# The corpora grow in BUILD_DIR/corpus/<target>, seeded from the test fixtures, the demo and the
# target's own seeds in fuzz/seeds/<target>/ (the parallel scan's also from fixtures of other
# formats laid end to end);
# a new crasher lands in BUILD_DIR/crashes/: keep it in fuzz/regressions/<target>/ once fixed.
set -eu
build=$(cd "$1" && pwd)  # absolute: the cut fuzzer works in a directory of its own
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/crashes"

# -close_fd_mask=3 silences the cutter's announcements; the fuzzer's own report still shows.
# A single allocation past 64 MiB is a fault too: a lying size field must not be believed.
options="-close_fd_mask=3 -malloc_limit_mb=64"
targets="decoder_fuzzer cut_fuzzer parallel_fuzzer"
status=0
for target in $targets; do
  mkdir -p "$build/corpus/$target"
  cp "$root"/tests/data/*.mp3 "$root"/examples/demo.mp3 "$build/corpus/$target/"
  seeds=$root/fuzz/seeds/$target
  if [ -d "$seeds" ]; then cp "$seeds"/* "$build/corpus/$target/"; fi
  # Given files instead of a directory, a fuzzer runs each once: every old crasher must pass.
  set -- "$root/fuzz/regressions/$target"/*
  if [ -e "$1" ]; then
    "$build/$target" $options "$@" >"$build/$target.replay.log" 2>&1 ||
      { echo "$target: a kept crasher fails again, see $build/$target.replay.log"; status=1; }
  fi
done
[ "$status" -eq 0 ] || exit "$status"

# For the parallel scan, a stream that changes format where one fixture ends and the next begins,
# whole or cut mid-frame.
set -- layer2 stereo44 mono8 mono44 stereo22 layer2
while [ $# -ge 2 ]; do
  first=$root/tests/data/$1.mp3 second=$root/tests/data/$2.mp3
  cat "$first" "$second" >"$build/corpus/parallel_fuzzer/$1-$2.mp3"
  { head -c $(($(wc -c <"$first") / 2 + 1)) "$first"; cat "$second"; } \
    >"$build/corpus/parallel_fuzzer/half-$1-$2.mp3"
  shift
done

pids=""
for target in $targets; do
  "$build/$target" $options -max_total_time="$seconds" -timeout=10 -max_len=262144 \
    -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" \
    "$build/corpus/$target" >"$build/$target.log" 2>&1 &
  pids="$pids $!"
done
set -- $pids
for target in $targets; do
  result=0
  wait "$1" || result=$?
  shift
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
  echo "$target: ${runs:-?} runs in $seconds s, corpus of $(ls "$build/corpus/$target" | wc -l) inputs"
  if [ "$result" -ne 0 ]; then
    echo "$target: FAILED (status $result), see $build/$target.log and $build/crashes/"
    status=1
  fi
done
exit "$status"
