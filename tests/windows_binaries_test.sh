#!/bin/sh
# What a Windows build's binaries import and export, read with the cross binutils' objdump:
#   windows_binaries_test.sh OBJDUMP KORVANE_EXE DECODER_DLL PAUSE_LIBRARY
# Statically linked, korvane.exe imports decoder.dll and system DLLs only, decoder.dll system DLLs
# only, and decoder.dll exports its entry points and nothing of libmpg123 or the runtime.
# korvane.exe imports only the three that every decoder library has: it looks up the parallel
# scan's at run time, so that a decoder.dll without them still loads.
set -u
objdump=$1 program=$2 library=$3 pause=$4
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
imports() { "$objdump" -p "$1" | awk '/DLL Name:/ { print $3 }' | sort | tr '\n' ' '; }
# The names a binary imports from the DLL, sorted.
importsFrom() {
  "$objdump" -p "$1" | awk -v dll="$2" '/DLL Name:/ { on = $3 == dll; next }
    on && NF == 0 { on = 0 } on && $1 ~ /^[0-9a-f]+$/ { print $NF }' | sort | tr '\n' ' '
}
# The names in the export table, sorted.
exports() {
  "$objdump" -p "$1" | awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
    on && NF == 0 { on = 0 } on { print $NF }' | sort | tr '\n' ' '
}

[ "$(imports "$program")" = "KERNEL32.dll decoder.dll msvcrt.dll " ] ||
  fail "korvane.exe imports $(imports "$program")"
[ "$(imports "$library")" = "KERNEL32.dll SHLWAPI.dll msvcrt.dll " ] ||
  fail "decoder.dll imports $(imports "$library")"
[ "$(importsFrom "$program" decoder.dll)" = "DeinitDecoder InitDecoder decodeBuf " ] ||
  fail "korvane.exe imports from decoder.dll $(importsFrom "$program" decoder.dll | head -c 300)"
[ "$(exports "$library")" = "DecoderLibraryRelease DecoderPhase DeinitDecoder DescribeDecodedFrame \
DescribeDecoderKept \
HeldDecoderBytes InitDecoder ParallelDecoding SetDecoderPhase decodeBuf " ] ||
  fail "decoder.dll exports $(exports "$library" | head -c 300)"
"$objdump" -p "$library" | grep -q '^Name .* decoder\.dll$' || fail "the library is not named decoder.dll"

# 32 bits: the pause timing must round every double as on x86-64, so no x87 instruction in it.
if "$objdump" -f "$program" | grep -q 'pei-i386'; then
  sh "$(dirname "$0")/x87_test.sh" "$objdump" "$pause" || failures=$((failures + 1))
fi

[ "$failures" = 0 ]
