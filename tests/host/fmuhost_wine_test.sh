#!/usr/bin/env bash
# fmuhost.exe under Wine, ended as a shell ends it: Wine gives a Windows
# program SIGINT as the console's Ctrl-C, and a pipe whose reader goes as a
# write that fails.  A Windows test program can send neither, so this runs
# on the Linux side (CTest, in the Windows build):
#   bash fmuhost_wine_test.sh WINE FMUHOST_EXE VESSEL_FMU OBJDUMP
# Each case: the exit status, stdout holding whole rows only, and the folder
# the run unpacked into (in Wine's temporary folder) gone.  First, that the
# program links its libraries statically: it imports only Windows' own DLLs.
# Exit status 0 when every case holds, 1 with one line per failure.
set -uo pipefail
wine=$1 fmuhost=$2 fmu=$3 objdump=$4
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $1" >&2
  failures=$((failures + 1))
}

# Wine's temporary folder as a Linux path (TMP comes from Wine's registry,
# not from the Linux environment), which other tests' runs use at the same
# time: each archive here carries a file of its own, resources/<mark>, by
# which its unpacked folder is known.
temp=$("$wine" cmd /c echo %TMP% 2>/dev/null | tr -d '\r')
temp=$(winepath -u "$temp" 2>/dev/null)
[ -d "$temp" ] || { echo "no temporary folder of Wine: '$temp'" >&2; exit 1; }
marked() { # marked ARCHIVE MARK: ARCHIVE with resources/MARK added
  mkdir -p "$work/mark/resources" && : >"$work/mark/resources/$2" &&
    (cd "$work/mark" && zip -q "$1" "resources/$2") && rm -rf "$work/mark"
}
# The unpacked folder of the archive marked MARK, once its resources/MARK
# is there (waiting up to 30 s); nothing when there is none.
folderOf() {
  local f
  for ((i = 0; i < ${2:-600}; ++i)); do
    for f in "$temp"/fmuhost.*/resources/"$1"; do
      [ -e "$f" ] && echo "${f%/resources/*}" && return 0
    done
    sleep 0.05
  done
  return 1
}

# Every line of a file ends with its line break, and each row has the
# header's number of fields.
wholeRows() {
  local file=$1
  [ ! -s "$file" ] && return 0
  [ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" = '\n' ] || return 1
  awk -F, 'NR == 1 { n = NF } NF != n { bad = 1 } END { exit bad }' "$file"
}

# 0. zlib, libzip, pugixml and the C++ runtime inside: only system DLLs.
imports=$("$objdump" -p "$fmuhost" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
[ "$imports" = "ADVAPI32.dll KERNEL32.dll msvcrt.dll " ] || fail "fmuhost.exe imports $imports"

# 1. Ctrl-C (SIGINT) in the middle of a run and while a large entry is
#    unpacked: STATUS_CONTROL_C_EXIT (0xC000013A; a Linux parent sees its
#    last byte, 58), the folder removed, whole rows.
input=0.76720271115266545 # the inflow that holds the level
mark=ctrl-c-$$
cp "$fmu" "$work/run.fmu" && marked "$work/run.fmu" "$mark"
# The large entry after the mark, so that the folder is known before it.
mkdir -p "$work/big/binaries/win32" "$work/big/resources"
: >"$work/big/resources/$mark-unpack"
head -c 268435456 /dev/zero >"$work/big/binaries/win32/zeros.bin"
(cd "$work/big" && zip -q -1 "$work/big.fmu" resources/* binaries/win32/zeros.bin) ||
  fail "cannot make the large archive"
rm -rf "$work/big"
for case in run unpack; do
  if [ $case = run ]; then
    "$wine" "$fmuhost" --mode me --stop 1e5 --step 0.01 --interval 0.01 --input $input \
      "$work/run.fmu" >"$work/out" 2>"$work/err" &
    what=$mark
  else
    "$wine" "$fmuhost" "$work/big.fmu" >"$work/out" 2>"$work/err" &
    what=$mark-unpack
  fi
  pid=$!
  if ! folder=$(folderOf "$what"); then
    fail "Ctrl-C $case: no folder appeared"
    kill -KILL $pid
    wait $pid
    continue
  fi
  # A run that has written rows (a block of 64 KiB), an unpacking of the
  # large entry under way.
  for ((i = 0; i < 200; ++i)); do
    if [ $case = run ]; then [ -s "$work/out" ] && break; fi
    if [ $case = unpack ]; then [ -e "$folder/binaries/win32/zeros.bin" ] && break; fi
    sleep 0.05
  done
  sleep 0.3
  kill -INT $pid
  wait $pid
  status=$?
  [ $status -eq 58 ] || fail "Ctrl-C $case: exit status $status, not 58 (0xC000013A): $(cat "$work/err")"
  [ ! -e "$folder" ] || fail "Ctrl-C $case: $folder is left"
  wholeRows "$work/out" || fail "Ctrl-C $case: a row is cut: $(tail -c 80 "$work/out")"
  [ $case = unpack ] || [ -s "$work/out" ] || fail "Ctrl-C $case: no row came before Ctrl-C"
done

# 2. A reader of stdout that takes the header and goes: Windows has no
#    SIGPIPE, so the write fails (exit status 1, "Broken pipe"), and the
#    folder is removed.
cp "$fmu" "$work/pipe.fmu" && marked "$work/pipe.fmu" "pipe-$$"
"$wine" "$fmuhost" --stop 1000 --interval 0.01 --input 1 "$work/pipe.fmu" 2>"$work/err" |
  head -1 >"$work/out"
status=${PIPESTATUS[0]}
[ $status -eq 1 ] || fail "pipe: exit status $status, not 1"
[ "$(cat "$work/out")" = "time,level,outflow" ] || fail "pipe: the reader got $(cat "$work/out")"
[ "$(cat "$work/err")" = "fmuhost: cannot write to stdout: Broken pipe" ] ||
  fail "pipe: stderr says $(cat "$work/err")"
! folderOf "pipe-$$" 1 >/dev/null || fail "pipe: its folder is left: $(folderOf "pipe-$$" 1)"

# 3. A closed stdout and a full one: exit status 1 with the reason.
"$wine" "$fmuhost" --stop 1 "$fmu" >&- 2>"$work/err"
status=$?
[ $status -eq 1 ] && [ "$(cat "$work/err")" = "fmuhost: cannot write to stdout: Bad file descriptor" ] ||
  fail "closed stdout: exit status $status, $(cat "$work/err")"
"$wine" "$fmuhost" --stop 1 "$fmu" >/dev/full 2>"$work/err"
status=$?
[ $status -eq 1 ] && [ "$(cat "$work/err")" = "fmuhost: cannot write to stdout: No space left on device" ] ||
  fail "full stdout: exit status $status, $(cat "$work/err")"

((failures == 0)) && echo "every case holds"
exit $((failures > 0))
