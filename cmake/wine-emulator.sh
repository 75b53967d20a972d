#!/usr/bin/env bash
# CTest's emulator for the Windows build: runs a program under Wine
# (wine-emulator.sh <program> [arguments...]), its output and exit status
# passed on.
#
# Wine's own process now and then dies by SIGSEGV after the program has
# ended, on a loaded machine: about one run in 500 of a test program with
# twelve at once, every test passed, and no Windows exception in Wine's trace.
# A fault of the program itself ends it with its exception code (0xC0000005
# and the like), never by a Linux signal.  So when Wine dies by SIGSEGV the
# program is run once more, from the start, and that is said on stderr; only
# the output of the run that counts is passed on.
set -u
wine=$(command -v wine) || {
  echo "wine-emulator.sh: wine is not installed" >&2
  exit 127
}
out=$(mktemp) && err=$(mktemp) || exit 125
trap 'rm -f "$out" "$err"' EXIT
"$wine" "$@" >"$out" 2>"$err"
status=$?
if [ "$status" -eq 139 ]; then
  echo "wine-emulator.sh: Wine ended by SIGSEGV after running $1; running it once more" >&2
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
fi
cat "$out"
cat "$err" >&2
exit "$status"
