#!/bin/sh
# Runs the suite of a build tree with ctest, then counts the tests that passed, were skipped and
# failed, and gives each skipped test's reason (its GTEST_SKIP message, which ctest does not show).
# Usage: run_tests.sh BUILD JOBS
set -u
cd "$1" || exit 1
ctest --output-on-failure --progress -j "$2"
status=$?
log=Testing/Temporary/LastTest.log
[ -f "$log" ] || exit "$status"
# Each test's record in the log starts "n/m Test: NAME"; ctest ends it "Test Passed.", "Test
# Failed." or, for a skip, with its reason of a pass; a GTEST_SKIP writes "file:line: Skipped"
# and its message on the next line.
echo
awk -v where="$1/$log" '
  /^[0-9]+\/[0-9]+ Test: / { name = $3 }
  /^Test Passed\.$/ { passed++ }
  /^Skip regular expression found in output/ { skipped++ }
  /^Test Failed\./ { failed++ }
  previous ~ /: Skipped$/ { reasons = reasons "  " name ": " $0 "\n" }
  { previous = $0 }
  END {
    printf "Tests: %d passed, %d skipped, %d failed (the whole log: %s)\n", passed, skipped, failed, where
    if (reasons != "") printf "Skipped, and why:\n%s", reasons
  }' "$log"
exit "$status"
