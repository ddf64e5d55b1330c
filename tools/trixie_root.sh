#!/bin/bash
# Runs a command inside a Debian 13 (trixie) root for amd64, to build and test on trixie's
# libmpg123 from a Debian 12 machine:
#   trixie_root.sh ROOT COMMAND [ARG...]
# ROOT is made afresh each time from a tarball in the cache ($KORVANE_MINGW_CACHE, by default
# ~/.cache/korvane-mingw, beside the i386 root of tools/i386_root.sh), and the tarball, when it is
# missing, with debootstrap and the build tools: a few minutes, then seconds. COMMAND runs in the
# root, in a mount namespace of its own in which the root has this machine's /dev and /proc and
# the current directory at its own path, and starts there. The Debian archive is the one this
# machine's apt uses; the root's apt is given it in a one-line sources.list, as debootstrap writes
# it. Needs root, debootstrap and zstd.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: trixie_root.sh ROOT COMMAND [ARG...]" >&2; exit 2; }
root=$(realpath -m "$1")
shift
cache=$(realpath -m "${KORVANE_MINGW_CACHE:-$HOME/.cache/korvane-mingw}")
# shellcheck source=tools/debian_lib.sh
. "$(dirname "$0")/debian_lib.sh"
mirror=$(aptMirror | head -n 1)
# What the suite builds and runs with, as tools/install_deps.sh would install it.
packages="g++ cmake make pkg-config libmpg123-dev libgtest-dev"
# A new package list, or a new way of making the root, makes a new tarball.
stamp=$( (echo trixie "$packages"; sed -n '/^makeRoot()/,/^}/p' "$0") | sha256sum | cut -c1-16)
tarball=$cache/trixie-root-$stamp.tar.zst

die() {
  echo "trixie_root.sh: $*" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || die "needs root (chroot, mounts)"
[ "$(dpkg --print-architecture)" = amd64 ] || die "makes an amd64 root, on amd64 only"
[ -n "$mirror" ] || die "no Debian archive in this machine's apt sources
(/etc/apt/sources.list.d/debian.sources or a deb line in /etc/apt/sources.list): add one"

# Makes the tarball: debootstrap, then apt inside the root, then everything that is only for
# making it removed.
makeRoot() {
  local new=$cache/trixie-root.new.$$   # a run in another tree may be making one too
  rm -rf --one-file-system "$new"
  mkdir -p "$new"
  echo "Making an amd64 trixie root in $new (a few minutes; once)"
  unshare --mount --propagation private -- \
    debootstrap --variant=minbase trixie "$new" "$mirror" >"$cache/trixie-debootstrap.log" 2>&1 ||
    die "debootstrap failed, see $cache/trixie-debootstrap.log"
  settleRoot "$new"
  echo "deb $mirror trixie main" >"$new/etc/apt/sources.list"
  inNamespace "$new" noshare chroot "$new" /bin/sh -ec "
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq $packages
    apt-get clean
    rm -rf /var/lib/apt/lists/*" >"$cache/trixie-packages.log" 2>&1 </dev/null ||
    die "installing in the root failed, see $cache/trixie-packages.log"
  packRoot "$new" "$tarball" 'trixie-root-*.tar.zst'
}

# On any end: no half-made root.
trap 'rm -rf --one-file-system "$cache/trixie-root.new.$$" "$tarball.$$"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
mkdir -p "$cache"
[ -f "$tarball" ] || makeRoot
# A fresh root each run, so that no run sees what an earlier one left in it.
rm -rf --one-file-system "$root"
mkdir -p "$root"
zstd -q -dc "$tarball" | tar -C "$root" --numeric-owner -xpf -
inNamespace "$root" share unshare --root="$root" --wd="$PWD" "$@"
