#!/usr/bin/env bash
# Builds the unit and its tests (warnings are errors) and runs them, each
# build as its preset in CMakePresets.json makes it.
#   scripts/test.sh            normal build in build/ (preset default)
#   scripts/test.sh --sanitize AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/ (asan)
#   scripts/test.sh --tsan     ThreadSanitizer in build-tsan/ (tsan), the tests that start
#                              threads (CTest label "threads", tests/threads.cmake)
#   scripts/test.sh --win32    the 32-bit Windows DLL and fmuhost.exe in build-win32/ (win32)
#                              and their tests under Wine, beside the Linux library of build/
#                              they compare with
#   scripts/test.sh [--sanitize|--tsan|--win32] -R REGEX
#                              only the tests whose names match REGEX (ctest -R)
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: bash scripts/test.sh [--sanitize|--tsan|--win32] [-R REGEX]"
help() {
  cat <<TEXT
$usage

Builds the unit and its tests (warnings are errors) and runs them with ctest,
each build as its preset in CMakePresets.json makes it; packages are
installed first when missing (scripts/setup.sh).
  (no option)    normal build in build/ (preset default)
  --sanitize     AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/ (asan)
  --tsan         ThreadSanitizer in build-tsan/ (tsan): the tests that start threads
                 (CTest label "threads", tests/threads.cmake)
  --win32        the 32-bit Windows DLL and fmuhost.exe in build-win32/ (win32) and
                 their tests under Wine (one wineserver kept running for the run);
                 first the Linux library and its host programs in build/ (default),
                 which the DLL's transcript, files and FMU-state images are compared with
  -R REGEX       only the tests whose names match REGEX (ctest -R)
  -h, --help     this text

Exit status: 0 when every test passes, 2 for an unknown option or one without
its value, else that of the failing build or ctest.
TEXT
}
refuse() {
  echo "test.sh: $1" >&2
  echo "$usage   (--help tells more)" >&2
  exit 2
}
preset=default; filter=()
while (($#)); do
  case "$1" in
    --sanitize) preset=asan ;;
    --tsan) preset=tsan ;;
    --win32) preset=win32 ;;
    -R)
      (($# >= 2)) || refuse "-R needs a value (a regular expression)"
      filter=(-R "$2")
      shift
      ;;
    -h | --help)
      help
      exit 0
      ;;
    *) refuse "unknown option $1" ;;
  esac
  shift
done
case "$preset" in
  asan)
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
    ;;
  tsan)
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    ;;
esac
bash scripts/setup.sh
if [ "$preset" = win32 ]; then
  # The Linux side of the comparison, then one Wine server for the whole
  # run (each program start then costs milliseconds, not a server's start).
  cmake --preset default >/dev/null
  cmake --build --preset default -j"$(nproc)" --target vornwin3264 transcript_host file_writer \
    state_image_host
  # A server that is running already serves (it refuses to start twice); a
  # new one ends by itself a minute after the last Wine program.  The first
  # start on a machine makes the Wine prefix (about 15 s).
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineserver -p60 2>/dev/null || true
  wine cmd /c exit >/dev/null 2>&1 || true
fi
# The toolchain file's flags reach a build's cache only when it is made: a
# build-win32/ made before the file last changed is configured afresh.
fresh=()
if [ "$preset" = win32 ] && [ cmake/toolchain-i686-w64-mingw32.cmake -nt build-win32/CMakeCache.txt ] &&
  [ -f build-win32/CMakeCache.txt ]; then
  fresh=(--fresh)
fi
cmake --preset "$preset" "${fresh[@]}" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
ctest --preset "$preset" -j"$(nproc)" "${filter[@]}"
