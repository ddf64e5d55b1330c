#!/bin/sh
# A 32-bit x86 build's pause timing must round every double to 64 bits as on x86-64: its pause
# library does its arithmetic in SSE2 (the build's -msse2 -mfpmath=sse), never in the x87 unit,
# whose 80-bit intermediates could time a pause differently.
#   x87_test.sh OBJDUMP PAUSE_LIBRARY
set -eu
objdump=$1 library=$2
code=$("$objdump" -d "$library")
x87=$(printf '%s\n' "$code" |
  grep -cE '[[:space:]]f(ld|st|add|sub|mul|div|ild|istp|comi|ucomi)[a-z]*[[:space:]]') || true
sse2=$(printf '%s\n' "$code" | grep -cE '[[:space:]](add|sub|mul|div|cvtsi2)sd[[:space:]]') || true
[ "$x87" = 0 ] || { echo "FAIL: the pause library uses the x87 unit in $x87 instructions"; exit 1; }
[ "$sse2" != 0 ] || { echo "FAIL: no SSE2 arithmetic on doubles in the pause library"; exit 1; }
