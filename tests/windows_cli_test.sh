#!/bin/bash
# The cross-built korvane.exe with its own decoder.dll, run under wine: the same statuses,
# console bytes and pieces as the Linux build gives.
#   windows_cli_test.sh WINE KORVANE_EXE DATA_DIR
# Each case prints "FAIL: <the fault>" when it fails; the status is 1 when any failed.
set -u
wine=$1 program=$2 data=$3
export WINEDEBUG=-all LC_ALL=C.UTF-8   # in this locale wine hands the program code page 1252
unset DISPLAY
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Runs korvane here with the arguments: status in $status, standard output in out, error in err.
run() {
  "$wine" "$program" "$@" </dev/null >out 2>err
  status=$?
}
# The printf format in code page 866 with its arguments as they are, every line feed as CR LF.
cp866() {
  local format
  format=$(printf '%s' "$1" | iconv -f UTF-8 -t CP866)
  shift
  # shellcheck disable=SC2059
  printf "$format" "$@" | sed 's/$/\r/'
}
announced() {
  local piece
  for piece; do cp866 'Создается файл %s\r\n' "$piece"; done
}
pieceFailed() { cp866 '* Ошибка открытия файла %s\r\n' "$1"; }
writeFailed() { cp866 '* Ошибка записи файла %s\r\n' "$1"; }
# expect STATUS FAULT: the latest run's status, and its standard error against the file expected.
expect() {
  [ "$status" = "$1" ] || fail "$2: status $status, not $1"
  cmp -s expected err || fail "$2: standard error $(od -An -c err | head -c 300)"
}

cp866 '\nРезка mp3-файлов на части по паузам. Предварительная версия 0.1
Разработчики korvane, 2026. Свободная программа.\n
---------------------------------------------------------------------------\n
Определение пауз по уровню: -50 дБ
Продолжительность пауз не менее: 1.5 сек\n\n' >banner

# Argument counts: the usage text with its own CR LF as CR CR LF, status 2, nothing touched.
cp "$data/stereo44.mp3" a.mp3
cp866 'Использование: korvane file.mp3\r\n' >expected
run
expect 2 "no argument"
cmp -s banner out || fail "banner bytes $(od -An -c out | head -c 400)"
run a.mp3 b.mp3
expect 2 "two arguments"
[ -e 001_a.mp3 ] && fail "two arguments: a piece was made"

# Inputs that cannot be opened or read.
mkdir folder.mp3
for name in missing.mp3 folder.mp3; do
  cp866 '* Ошибка отрытия файла %s\r\n' "$name" >expected
  run "$name"
  expect 3 "input $name"
  cmp -s banner out || fail "input $name: banner bytes"
done
ln -s /proc/self/mem mem.mp3   # opens, but reading at offset 0 fails
{ announced 001_mem.mp3; cp866 '* Ошибка чтения файла mem.mp3\r\n'; } >expected
run mem.mp3
expect 3 "a failed read passed for the end of the input"

# Real MP3s, cut at the block pinned by the Linux suite; the pieces give the input back.
for fixture in stereo44.mp3:49 mono44.mp3:72 stereo22.mp3:73 layer2.mp3:46; do
  name=${fixture%:*} block=${fixture#*:}
  cp "$data/$name" .
  announced "001_$name" "002_$name" >expected
  run "$name"
  expect 0 "$name: one cut"
  cmp -s banner out || fail "$name: standard output is the banner and settings only"
  size=$(stat -c %s "001_$name" 2>/dev/null)
  [ "$size" = $((416 * block)) ] || fail "$name: first piece $size bytes, not $block blocks"
  cat "001_$name" "002_$name" 2>/dev/null | cmp -s - "$name" || fail "$name: pieces differ from it"
done

# Bytes that look like layer II joint stereo with the stereo boundary past the sideband limit:
# libmpg123 warns of each frame on the C library's standard error. Only korvane's texts show.
for i in 1 2 3 4 5 6 7 8; do printf '\377\375\024\160'; head -c 92 /dev/zero; done >js.mp3
announced 001_js.mp3 >expected
run js.mp3
expect 0 "a library's warning on the console"
cmp -s js.mp3 001_js.mp3 || fail "js.mp3: the piece differs from it"

# What stands where a piece goes; stereo44.mp3 cuts once, at block 49.
input=stereo44.mp3 first=001_stereo44.mp3 second=002_stereo44.mp3
cp "$input" copy.mp3
while IFS='|' read -r blocker fault; do
  rm -rf 00?_*
  case $blocker in
    file) head -c 100000 /dev/zero >"$second" ;;
    folder) mkdir "$second" ;;
    "hard link") ln "$input" "$second" ;;
    "symbolic link") ln -s "$input" "$second" ;;
    "first full") ln -s /dev/full "$first" ;;
    "second full") ln -s /dev/full "$second" ;;
  esac
  case $blocker in
    file) announced "$first" "$second" ;;
    folder | *link) announced "$first" && pieceFailed "$second" ;;
    "first full") announced "$first" && writeFailed "$first" ;;
    "second full") announced "$first" "$second" && writeFailed "$second" ;;
  esac >expected
  run "$input"
  if [ "$blocker" = file ]; then
    expect 0 "$fault"
    cat "$first" "$second" | cmp -s - "$input" || fail "an existing piece not replaced"
  else
    expect 3 "$fault"
  fi
  cmp -s "$input" copy.mp3 || { fail "$fault: the input changed"; cp copy.mp3 "$input"; }
done <<'EOF'
file|an existing piece refused as if it were the input (Windows has no inode numbers)
folder|a folder in the way not reported
hard link|the input overwritten through a hard link
symbolic link|the input overwritten through a symbolic link
first full|a full disk on the first piece passed for success
second full|a full disk on a later piece passed for success
EOF

# Names come from the argument as received: code page 1252 here, a backslash as the separator.
cp "$input" Über.mp3
received=$(printf 'Über.mp3' | iconv -f UTF-8 -t CP1252)
announced "001_$received" "002_$received" >expected
run Über.mp3
expect 0 "a name with Ü not passed on as received"
[ -e 002_Über.mp3 ] || fail "a name with Ü: no second piece"
mkdir music 001_music && cp "$input" music/
{ announced '001_music\stereo44.mp3' && pieceFailed '002_music\stereo44.mp3'; } >expected
run 'music\stereo44.mp3'
expect 3 "the prefix not put in front of the whole argument"
head -c $((416 * 49)) "$input" | cmp -s - "001_music/$input" || fail "piece in 001_music differs"

# A console gets what its output code page reads: UTF-8 under 65001, code page 866 bytes under any
# other. Wine's console turns either into this terminal's UTF-8, so the Russian reads right on the
# terminal under 866 and 65001 alike, and only if korvane chose the form its code page reads.
# Through a pipe the bytes are code page 866 whatever the console's code page.
cp "$program" "$(dirname "$program")/decoder.dll" .
rm -rf 00?_*
for codePage in 866 65001; do
  script -qec "$wine cmd /c 'chcp $codePage >nul & korvane.exe $input'" /dev/null </dev/null >console
  grep -q 'Резка mp3-файлов на части по паузам' console && grep -q "Создается файл $second" console ||
    fail "a console in code page $codePage: $(od -An -c console | head -c 300)"
done
"$wine" cmd /c "chcp 65001 >nul & korvane.exe $input" </dev/null 2>&1 | cat >piped
{ cat banner && announced "$first" "$second"; } >expected
cmp -s expected piped || fail "a pipe under code page 65001: $(od -An -c piped | head -c 300)"

[ "$failures" = 0 ] && echo "All Windows command-line cases passed."
[ "$failures" = 0 ]
