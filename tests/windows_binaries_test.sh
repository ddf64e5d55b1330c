#!/bin/sh
# What a Windows build's binaries import and export, read with the cross binutils' objdump:
#   windows_binaries_test.sh OBJDUMP KORVANE_EXE DECODER_DLL PAUSE_LIBRARY
# Statically linked, korvane.exe imports decoder.dll and system DLLs only, decoder.dll system DLLs
# only, and decoder.dll exports the three entry points and nothing of libmpg123 or the runtime.
set -u
objdump=$1 program=$2 library=$3 pause=$4
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
imports() { "$objdump" -p "$1" | awk '/DLL Name:/ { print $3 }' | sort | tr '\n' ' '; }
# The names in the export table, sorted.
exports() {
  "$objdump" -p "$1" | awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
    on && NF == 0 { on = 0 } on { print $NF }' | sort | tr '\n' ' '
}

[ "$(imports "$program")" = "KERNEL32.dll decoder.dll msvcrt.dll " ] ||
  fail "korvane.exe imports $(imports "$program")"
[ "$(imports "$library")" = "KERNEL32.dll SHLWAPI.dll msvcrt.dll " ] ||
  fail "decoder.dll imports $(imports "$library")"
[ "$(exports "$library")" = "DeinitDecoder InitDecoder decodeBuf " ] ||
  fail "decoder.dll exports $(exports "$library" | head -c 300)"
"$objdump" -p "$library" | grep -q '^Name .* decoder\.dll$' || fail "the library is not named decoder.dll"

# 32 bits: the pause timing must round every double as on x86-64, so no x87 instruction in it.
if "$objdump" -f "$program" | grep -q 'pei-i386'; then
  sh "$(dirname "$0")/x87_test.sh" "$objdump" "$pause" || failures=$((failures + 1))
fi

[ "$failures" = 0 ]
