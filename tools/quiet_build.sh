#!/bin/sh
# Runs the build's commands with their output in a log, showing one line for them all; when one
# fails, the log's end and its name. Usage: quiet_build.sh LOG COMMAND...
# (each COMMAND a shell command line, run in turn; the first that fails stops the build)
set -u
# A make run from make names each folder it enters; the log does without.
export GNUMAKEFLAGS=--no-print-directory
log=$1
shift
mkdir -p "$(dirname "$log")"
: >"$log"
printf 'Building (the whole log: %s) ... ' "$log"
start=$(date +%s)
for command in "$@"; do
  echo "+ $command" >>"$log"
  if ! sh -c "$command" >>"$log" 2>&1; then
    echo "failed. The log's end:"
    tail -n 30 "$log"
    echo "The build failed: its whole log is $log" >&2
    exit 1
  fi
done
echo "done in $(($(date +%s) - start)) s"
