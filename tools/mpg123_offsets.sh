#!/bin/bash
# Prints where a libmpg123 build's handle keeps what korvane's scan reads of it (decoder.cpp's
# HandleLayout): the offsetof of each field in the release's own frame.h, compiled with the
# configuration that release's build uses. Nothing is run, so any architecture can be asked:
#   mpg123_offsets.sh SOURCE_TREE BUILD_DIR [CONFIGURE_ARGUMENT...]
# e.g. for Debian 12's i386 build: mpg123_offsets.sh mpg123-1.31.2 b-i386 --host=i686-linux-gnu \
#   CC="gcc -m32" --with-cpu=x86_dither; for the Windows builds, the arguments that
# tools/build_mingw_mpg123.sh gives. BUILD_DIR is configured once and kept.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: mpg123_offsets.sh SOURCE_TREE BUILD_DIR [CONFIGURE_ARGUMENT...]" >&2; exit 2; }
tree=$(realpath "$1")
build=$(realpath -m "$2")
shift 2
mkdir -p "$build"
cd "$build"
[ -f Makefile ] || "$tree/configure" --with-audio=dummy --with-default-audio=dummy "$@" >configure.log 2>&1 ||
  { echo "mpg123_offsets.sh: configure failed, see $build/configure.log" >&2; exit 1; }
cc=$(sed -n 's/^CC = //p' Makefile)
flags=$(sed -n 's/^CPPFLAGS = //p' Makefile)
cat >offsets.c <<'C'
#include "config.h"
#include "mpg123lib_intern.h"
#include <stddef.h>
#define AT(field) offsetof(struct mpg123_handle_struct, field)
/* Between two markers, to be found in the object file. */
const unsigned int korvane_offsets[] = {0x4b4f5256u, AT(bo), AT(hdr.freeformat_framesize),
  AT(bitreservoir), AT(oldhead), AT(hdr.framesize), 0x454e4421u};
C
# shellcheck disable=SC2086 # the build's own flags, word by word
$cc -c -DHAVE_CONFIG_H $flags -I. -Isrc -Isrc/include -Isrc/libmpg123 -I"$tree/src" \
  -I"$tree/src/include" -I"$tree/src/libmpg123" -I"$tree/src/compat" offsets.c -o offsets.o
python3 - offsets.o <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
start = data.find(struct.pack("<I", 0x4B4F5256))
end = data.find(struct.pack("<I", 0x454E4421), start)
if start < 0 or end < 0:
    sys.exit("mpg123_offsets.sh: no offsets in the object file")
values = struct.unpack("<%dI" % ((end - start) // 4 - 1), data[start + 4:end])
print("{%s}  // phase, free-format size, reservoir, latest header, its size" % ", ".join(map(str, values)))
PY
