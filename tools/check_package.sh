#!/bin/sh
# Checks the Debian package without installing it: its fields, its files, its manual pages, and the
# korvane it holds, unpacked into a scratch root and run on examples/demo.mp3 with nothing but its
# own RUNPATH to find the decoder library.   Usage: check_package.sh korvane_*.deb
set -eu
deb=$(realpath "$1")
demo=$(realpath "$(dirname "$0")/../examples/demo.mp3")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "check_package: $*" >&2; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = korvane ] || fail "the package is not named korvane"
# libmpg123 as Debian 13 calls it, and (built on Debian 12) as Debian 12 does.
dpkg-deb -f "$deb" Depends |
  grep -Eq '(^|, )libmpg123-0t64( \([^)]*\))?( \| libmpg123-0( \([^)]*\))?)?(,|$)' ||
  fail "no dependency on libmpg123-0t64 | libmpg123-0: $(dpkg-deb -f "$deb" Depends)"
# Nothing to run at install: the decoder library is in a folder of its own, no ldconfig needed.
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Evq '^\./(control|md5sums)?$' &&
  fail "maintainer scripts in the package"

expected="./usr/bin/korvane
./usr/lib/korvane/libdecoder.so
./usr/share/doc/korvane/changelog.Debian.gz
./usr/share/doc/korvane/copyright
./usr/share/man/man1/korvane.1.gz
./usr/share/man/ru/man1/korvane.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
[ "$files" = "$expected" ] || fail "files in the package:
$files
expected:
$expected"

dpkg-deb -x "$deb" "$root"
korvane=$root/usr/bin/korvane
readelf -d "$korvane" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\./lib/korvane\]' ||
  fail "korvane's RUNPATH is not \$ORIGIN/../lib/korvane"
readelf -S "$korvane" | grep -q '\.debug_' && fail "korvane is not stripped"
version=$(dpkg-deb -f "$deb" Version)
zcat "$root/usr/share/doc/korvane/changelog.Debian.gz" | head -n 1 | grep -qF "korvane ($version)" ||
  fail "the changelog's latest entry is not for version $version"
# Both manual pages format without a warning; the default one is the English one.
for page in man1 ru/man1; do
  warnings=$(zcat "$root/usr/share/man/$page/korvane.1.gz" |
    LC_ALL=C.UTF-8 groff -k -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "the manual page in $page: $warnings"
done
zcat "$root/usr/share/man/man1/korvane.1.gz" | grep -q '^\.SH NAME$' ||
  fail "the default manual page is not the English one"
zcat "$root/usr/share/man/ru/man1/korvane.1.gz" | grep -q '^\.SH ИМЯ$' ||
  fail "the Russian manual page is not the Russian one"

# The unpacked korvane cuts the demo: three pieces that give the input back.
mkdir "$root/work"
cp "$demo" "$root/work/demo.mp3"
(cd "$root/work" && env -u LD_LIBRARY_PATH "$korvane" demo.mp3 >stdout.txt 2>stderr.txt) ||
  fail "the unpacked korvane failed: $(iconv -f cp866 -t utf-8 "$root/work/stderr.txt")"
cat "$root/work/001_demo.mp3" "$root/work/002_demo.mp3" "$root/work/003_demo.mp3" |
  cmp -s - "$demo" || fail "the pieces do not give the demo back"
[ ! -e "$root/work/004_demo.mp3" ] || fail "more than three pieces"
echo "check_package: $(basename "$deb") is sound"
