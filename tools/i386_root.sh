#!/bin/bash
# Runs a command with a Debian bookworm root for 32-bit x86 at hand, for the 32-bit builds' tests.
# This machine's kernel runs no 32-bit program, so qemu-user runs them, through binfmt_misc:
#   i386_root.sh ROOT COMMAND [ARG...]
# ROOT is made afresh each time from a tarball in the cache ($KORVANE_MINGW_CACHE, by default
# ~/.cache/korvane-mingw), and the tarball, when it is missing, with debootstrap, Debian's i386
# wine (its prefix made once, in the tarball) and the build tools: about 5 minutes, then seconds.
# COMMAND runs on this machine, in a mount namespace of its own in which ROOT has this machine's
# /dev and /proc and the current directory at its own path; it enters the root through
# tools/i386_exec.sh (tools/i386_wine.sh for wine), which find it in KORVANE_I386_ROOT.
# qemu-i386 comes from bookworm-backports (bookworm's own qemu takes more than 10 minutes to start
# wine), unpacked into the cache and never installed. Its binfmt_misc entry is added for this run
# and removed when it ends, however it ends; the mounts end with the namespace. The dpkg
# architectures of this machine are left alone. The Debian archive is the one this machine's apt
# uses. Needs root, debootstrap and zstd.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: i386_root.sh ROOT COMMAND [ARG...]" >&2; exit 2; }
root=$(realpath -m "$1")
shift
cache=$(realpath -m "${KORVANE_MINGW_CACHE:-$HOME/.cache/korvane-mingw}")
# shellcheck source=tools/debian_lib.sh
. "$(dirname "$0")/debian_lib.sh"
mirror=$(aptMirror | head -n 1)
# What the root holds besides the base system: wine for the Windows build, and what the Linux
# suite builds and runs with.
packages="wine wine32 g++ cmake make pkg-config libmpg123-dev libgtest-dev"
# A new package list, or a new way of making the root, makes a new tarball.
stamp=$( (echo bookworm "$packages"; sed -n '/^makeRoot()/,/^}/p' "$0") | sha256sum | cut -c1-16)
tarball=$cache/i386-root-$stamp.tar.zst
qemu=$cache/qemu-user-10/qemu-i386
binfmt=/proc/sys/fs/binfmt_misc
entry=korvane-i386-$$

die() {
  echo "i386_root.sh: $*" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || die "needs root (chroot, mounts, binfmt_misc)"
[ -n "$mirror" ] || die "no Debian archive in this machine's apt sources
(/etc/apt/sources.list.d/debian.sources or a deb line in /etc/apt/sources.list): add one"

# Unpacks qemu-i386 (static) from bookworm-backports' qemu-user into the cache, once.
fetchQemu() {
  [ -x "$qemu" ] && return 0
  if ! apt-cache policy qemu-user | grep -q bookworm-backports; then
    cat >/etc/apt/sources.list.d/bookworm-backports.sources <<EOF
Types: deb
URIs: $mirror
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get -o DPkg::Lock::Timeout=600 update -qq
  fi
  local scratch
  scratch=$(mktemp -d)
  (cd "$scratch" && apt-get download -qq qemu-user/bookworm-backports 2>/dev/null) ||
    die "cannot download qemu-user from bookworm-backports"
  dpkg-deb --fsys-tarfile "$scratch"/qemu-user_*.deb | tar -x -C "$scratch" ./usr/bin/qemu-i386
  mkdir -p "$(dirname "$qemu")"
  mv "$scratch/usr/bin/qemu-i386" "$qemu.part" && mv "$qemu.part" "$qemu"
  rm -rf "$scratch"
}

# binfmt_misc: mounted if it is not (and unmounted again if nothing else is registered when done);
# 32-bit x86 ELF programs go to qemu-i386. F opens qemu now, so that it also serves inside the
# root; P and O as Debian's own entry has them (argv[0] kept, the program handed over open).
# The newest entry is consulted first, so this one wins over one that was already there.
mountedBinfmt=no
register() {
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" || die "cannot mount binfmt_misc"
    mountedBinfmt=yes
  fi
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\xfc\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":$entry:M::$magic:$mask:$qemu:OPF" >"$binfmt/register"
}
# shellcheck disable=SC2317 # run by the EXIT trap
unregister() {
  if [ -e "$binfmt/$entry" ]; then echo -1 >"$binfmt/$entry"; fi
  if [ "$mountedBinfmt" = yes ] &&
    ! find "$binfmt" -mindepth 1 ! -name register ! -name status | grep -q .; then
    umount "$binfmt"
  fi
}

# Makes the tarball: debootstrap's first stage here, its second and apt inside the root, wine's
# prefix, then everything that is only for making it removed.
makeRoot() {
  local new=$cache/i386-root.new.$$   # a run in another tree may be making one too
  rm -rf --one-file-system "$new"
  mkdir -p "$new"
  echo "Making an i386 bookworm root in $new (about 5 minutes; once)"
  debootstrap --foreign --arch=i386 --variant=minbase bookworm "$new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    die "debootstrap failed, see $cache/debootstrap.log"
  settleRoot "$new"
  inNamespace "$new" noshare chroot "$new" /debootstrap/debootstrap --second-stage \
    >>"$cache/debootstrap.log" 2>&1 || die "debootstrap's second stage failed, see $cache/debootstrap.log"
  echo "deb $mirror bookworm main" >"$new/etc/apt/sources.list"
  inNamespace "$new" noshare chroot "$new" /bin/sh -ec "
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq $packages
    apt-get clean
    rm -rf /var/lib/apt/lists/*
    # wine's first start makes its prefix: half a minute under qemu, so it is kept in the root.
    WINEPREFIX=/root/.wine WINEDEBUG=-all wineboot --init
    WINEPREFIX=/root/.wine wineserver -w" >"$cache/root-packages.log" 2>&1 </dev/null ||
    die "installing in the root failed, see $cache/root-packages.log"
  packRoot "$new" "$tarball" 'i386-root-*.tar.zst'
}

fetchQemu
# On any end: no binfmt entry left, nor a half-made root.
trap 'rm -rf --one-file-system "$cache/i386-root.new.$$"; unregister' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
register
[ -f "$tarball" ] || makeRoot
# A fresh root each run, so that no run sees what an earlier one left in it.
rm -rf --one-file-system "$root"
mkdir -p "$root"
zstd -q -dc "$tarball" | tar -C "$root" --numeric-owner -xpf -

export KORVANE_I386_ROOT=$root
status=0
inNamespace "$root" share "$@" || status=$?
# A wine server the command left running would keep the namespace, and the run, alive.
if [ -x "$root/usr/bin/wineserver" ]; then
  inNamespace "$root" noshare chroot "$root" env WINEPREFIX=/root/.wine wineserver -k 2>/dev/null || true
fi
exit $status
