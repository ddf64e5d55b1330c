#!/bin/bash
# Builds a static libmpg123 for 64-bit and 32-bit Windows with MinGW-w64 from Debian's own mpg123
# source package (Debian has no MinGW libmpg123), in a cache outside the repository:
#   $KORVANE_MINGW_CACHE/mingw-<arch>/prefix/{lib/libmpg123.a,include/mpg123.h,lib/pkgconfig/...}
# KORVANE_MINGW_CACHE defaults to ~/.cache/korvane-mingw; ARCHES to "x86_64 i686". Whatever is
# already there is kept, so a second run does nothing. Needs the MinGW-w64 compilers and dpkg-dev
# (make windows-test installs them); adds a deb-src entry to apt's sources, as root, if apt has
# none for mpg123.
set -euo pipefail
cache=${KORVANE_MINGW_CACHE:-$HOME/.cache/korvane-mingw}
arches=${ARCHES:-x86_64 i686}
jobs=$(nproc 2>/dev/null || echo 2)
sources=$cache/mpg123-src

die() {
  echo "build_mingw_mpg123.sh: $*" >&2
  exit 1
}
hasSource() { apt-cache showsrc mpg123 2>/dev/null | grep '^Package: mpg123' >/dev/null; }

# Unpacks Debian's mpg123 source into $sources once; sets tree to it.
fetchSource() {
  tree=$(find "$sources" -maxdepth 1 -type d -name 'mpg123-*' 2>/dev/null | sort | tail -n 1) || true
  [ -n "$tree" ] && [ -x "$tree/configure" ] && return 0
  if ! hasSource; then
    # The same archives and suites as the binary packages, for source packages: from the deb822
    # stanzas, or from the one-line entries (as debootstrap writes them).
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        >/etc/apt/sources.list.d/debian-src.sources || die "cannot add a deb-src entry"
    elif grep -Eq '^deb[[:space:]]' /etc/apt/sources.list 2>/dev/null; then
      sed -En 's/^deb([[:space:]])/deb-src\1/p' /etc/apt/sources.list \
        >/etc/apt/sources.list.d/debian-src.list || die "cannot add a deb-src entry"
    else
      die "cannot add a deb-src entry: no Debian archive in apt's sources"
    fi
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    hasSource || die "apt knows no mpg123 source package"
  fi
  mkdir -p "$sources"
  cd "$sources"
  # apt-get source stops when the upstream signature file is missing from the archive, but by
  # then it has fetched the other files; each is checked against the signed Sources index.
  apt-get source --download-only mpg123 >/dev/null 2>&1 || true
  local dsc version
  dsc=$(ls mpg123_*.dsc 2>/dev/null | sort | tail -n 1) || true
  [ -n "$dsc" ] || die "apt-get source mpg123 fetched nothing"
  version=${dsc#mpg123_}
  version=${version%.dsc}
  apt-cache showsrc mpg123 | awk -v want="$version" '
    /^$/ { on = 0; version = "" } /^Version: / { version = $2 }
    /^Checksums-Sha256:/ { on = version == want; next }
    on && /^ / { if ($3 !~ /\.asc$/) print $1 "  " $3; next } { on = 0 }' >SHA256SUMS
  [ -s SHA256SUMS ] || die "no checksums for mpg123 $version"
  sha256sum --quiet -c SHA256SUMS || die "mpg123 $version: checksum mismatch"
  dpkg-source --no-check -x "$dsc" >/dev/null
  tree=$(find "$sources" -maxdepth 1 -type d -name 'mpg123-*' | sort | tail -n 1)
  [ -x "$tree/configure" ] || die "mpg123 source unpacked without its configure script"
}

# Builds the library for one architecture unless its prefix is complete.
buildArch() {
  local triple=$1-w64-mingw32 top=$cache/mingw-$1
  local prefix=$top/prefix build=$top/build
  [ -f "$prefix/lib/libmpg123.a" ] && [ -f "$prefix/lib/pkgconfig/libmpg123.pc" ] && return 0
  rm -rf "$build" "$prefix"
  mkdir -p "$build"
  cd "$build"
  echo "Building libmpg123 for $triple in $build"
  # Only the library: no audio output, no modules, no network; static for korvane's static link.
  "$tree/configure" --host="$triple" CC="$triple-gcc-posix" --prefix="$prefix" \
    --enable-static --disable-shared --disable-modules --with-audio=dummy \
    --with-default-audio=dummy --enable-network=no --disable-dependency-tracking \
    >configure.log 2>&1 || die "$1: configure failed, see $build/configure.log"
  make -j"$jobs" src/libmpg123/libmpg123.la >make.log 2>&1 || die "$1: make failed, see $build/make.log"
  # The public headers: generated in the build tree and kept in the source tree, under
  # src/libmpg123 up to 1.31, under src/include from 1.32 on.
  local header dir
  for header in mpg123.h fmt123.h; do
    for dir in src/include src/libmpg123 "$tree/src/include" "$tree/src/libmpg123" ""; do
      [ -n "$dir" ] || die "$1: no $header in the build or source tree"
      [ -f "$dir/$header" ] && break
    done
    install -D -m 644 "$dir/$header" "$prefix/include/$header"
  done
  install -D -m 644 src/libmpg123/.libs/libmpg123.a "$prefix/lib/libmpg123.a"
  # Last: a prefix with its .pc file is a complete one.
  install -D -m 644 libmpg123.pc "$prefix/lib/pkgconfig/libmpg123.pc"
}

fetchSource
# Each architecture builds in its own directory: side by side.
pids=""
for arch in $arches; do
  buildArch "$arch" &
  pids="$pids $!"
done
status=0
for pid in $pids; do wait "$pid" || status=1; done
exit $status
