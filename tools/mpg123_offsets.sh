#!/bin/bash
# Prints the handle offsets of a libmpg123 source tree (Debian's source package, unpacked) as
# Debian builds it for an architecture, for decoder/decoder.cpp's table of reviewed releases:
#   mpg123_offsets.sh SOURCE_TREE amd64|i386|win64|win32
# Configures the tree in a scratch folder with debian/rules' options for that architecture (for
# Windows, tools/build_mingw_mpg123.sh's, with MinGW-w64), then compiles tools/mpg123_offsets.c
# against it (never runs it: i386 needs only gcc-multilib).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: mpg123_offsets.sh SOURCE_TREE amd64|i386" >&2; exit 2; }
tree=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
case $2 in
  amd64) cc="gcc" host=x86_64-linux-gnu ;;
  i386) cc="gcc -m32" host=i686-linux-gnu ;;
  win64) cc=x86_64-w64-mingw32-gcc-posix host=x86_64-w64-mingw32 ;;
  win32) cc=i686-w64-mingw32-gcc-posix host=i686-w64-mingw32 ;;
  *) echo "mpg123_offsets.sh: no architecture $2" >&2; exit 2 ;;
esac
case $2 in
  win*)
    # shellcheck disable=SC2016 # the script's own text, not expanded
    options=$(sed -n '/"$tree\/configure" --host/,/>configure.log/p' "$here/build_mingw_mpg123.sh" |
      grep -o -- '--[a-z][a-z-]*\(=[a-z_-]*\)\?' | grep -v -- '--host\|--prefix' | tr '\n' ' ')
    cpu="" ;;
  *)
    # debian/rules: its configure options, and those for the architecture's CPU (CONF_i386).
    options=$(sed -n '/^override_dh_auto_configure:/,/^$/p' "$tree/debian/rules" |
      grep -o -- '--[a-z][a-z-]*\(=[a-z_-]*\)\?' | grep -v -- '--includedir' | tr '\n' ' ')
    cpu=$(sed -n "s/^CONF_$2:=//p" "$tree/debian/rules") ;;
esac
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
# shellcheck disable=SC2086 # the options are words
(cd "$build" && "$tree/configure" --host="$host" CC="$cc" $options $cpu >configure.log 2>&1) ||
  { cat "$build/configure.log" >&2; exit 1; }
# The flags the library's own files are compiled with (the CPU's OPT_ and REAL_ definitions
# among them), from the Makefile that configure wrote.
# shellcheck disable=SC2016 # make expands them
flags=$(printf 'print:\n\t@echo $(DEFS) $(DEFAULT_INCLUDES) $(AM_CPPFLAGS) $(CPPFLAGS) $(LIB_CFLAGS) $(CFLAGS)\n' |
  make -s -C "$build" -f Makefile -f - print)
# shellcheck disable=SC2086 # the flags are words
(cd "$build" && $cc $flags -I"$tree/src/libmpg123" -S -o - "$here/mpg123_offsets.c") |
  sed -n 's/.*@OFFSET \([a-z_.]*\) [$#]*\([0-9]*\).*/\1 \2/p'
