# shellcheck shell=bash
# Shell functions shared by the scripts that make Debian roots (tools/i386_root.sh,
# tools/trixie_root.sh); sourced, not run.

# The first archive in this machine's apt sources that holds a release itself (the security
# archive holds only its updates): deb822 stanzas first, then one-line "deb" entries.
aptMirror() {
  local sources=/etc/apt/sources.list.d/debian.sources list=/etc/apt/sources.list
  if [ -f "$sources" ]; then
    awk 'function take() { if (uris != "" && suites !~ /-security/ && !done) { split(uris, u, " "); print u[1]; done = 1; exit } }
      /^[ \t]*$/ { take(); uris = suites = ""; deb = 0; next }
      tolower($1) == "types:" { deb = / deb( |$)/ }
      tolower($1) == "uris:" && deb { $1 = ""; uris = $0 }
      tolower($1) == "suites:" { $1 = ""; suites = $0 }
      END { take() }' "$sources"
  fi
  if [ -f "$list" ]; then
    awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
      if ($(i + 1) !~ /-security/) { print $i; exit } }' "$list"
  fi
}

# shellcheck disable=SC2016 # the namespace's shell expands them
# Runs "$@" in a mount namespace of its own where the root at $1 has /dev and /proc (and the
# current directory when $2 is "share"); the mounts go when its last process ends.
inNamespace() {
  unshare --mount --propagation private -- bash -euc '
    root=$1 share=$2
    shift 2
    mount --rbind /dev "$root/dev"
    mount --rbind /proc "$root/proc"
    if [ "$share" = share ]; then
      mkdir -p "$root$PWD"
      mount --bind "$PWD" "$root$PWD"
    fi
    exec "$@"' bash "$@"
}

# Settles a root that debootstrap is making at $1: dpkg without fsync, and without documentation,
# manual pages and translations; apt without recommendations; no service started in the root
# until packRoot.
settleRoot() {
  printf '%s\n' force-unsafe-io path-exclude=/usr/share/doc/* path-exclude=/usr/share/man/* \
    path-exclude=/usr/share/info/* path-exclude=/usr/share/locale/* \
    >"$1/etc/dpkg/dpkg.cfg.d/korvane"
  printf 'APT::Install-Recommends "false";\nAcquire::Languages "none";\n' >"$1/etc/apt/apt.conf.d/90korvane"
  printf '#!/bin/sh\nexit 101\n' >"$1/usr/sbin/policy-rc.d"
  chmod 755 "$1/usr/sbin/policy-rc.d"
}

# Packs the root at $1 into the tarball $2, removes the root, and removes the older tarballs
# beside $2 whose names match $3.
packRoot() {
  rm -f "$1/usr/sbin/policy-rc.d"
  tar -C "$1" --numeric-owner -cf - . | zstd -q -T0 -o "$2.$$"
  mv "$2.$$" "$2"
  find "$(dirname "$2")" -maxdepth 1 -name "$3" ! -name "${2##*/}" -delete
  rm -rf --one-file-system "$1"
}
