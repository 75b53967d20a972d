#!/usr/bin/env bash
# The main job: builds the unit, its archive and the host program in build/
# and runs the vessel in Co-Simulation from 0 to 10 s, printing the trajectory
# as CSV (time, level, outflow) on stdout and nothing else there.  Set-up and
# build output go to build/run.log; stderr gets one short line per phase and,
# when a phase fails, the end of the log.  Further arguments go to fmuhost and
# override the defaults, e.g.
#   bash scripts/run.sh --mode me                 Model Exchange, the host's RK4
#   bash scripts/run.sh --set initialLevel=2 --input 0.3 --vars 'der(level),g'
#   bash scripts/run.sh other.fmu --stop 2        another archive instead of the vessel's
#   bash scripts/run.sh --win32                   the same job on Windows: fmuhost.exe and
#                                                 the DLL under Wine
# Paths on the command line are read from the folder it is started in; the
# build is the project's build/ wherever that is, one run at a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
log=$build/run.log

help() {
  cat <<'TEXT'
usage: bash scripts/run.sh [--win32] [fmuhost options] [unit.fmu]

Builds the unit (the shared library and, in build/win32/, the DLL), its
archive build/vornwin3264.fmu and the host program
build/tools/fmuhost in the project's build/ (packages installed on the first
run), then runs fmuhost and prints the trajectory as CSV on stdout, nothing
else there.  With --win32 the job runs on Windows, under Wine: the host
program built for 32-bit Windows, build/win32/tools/fmuhost.exe, runs the
archive's DLL and prints the same bytes (the first start of Wine on a
machine makes its prefix, about 15 s).  The defaults --mode cs --stop 10 --step 0.01 --interval 0.5 come
first, so the options given override them; the vessel's archive is run when
the arguments name none.  Paths are read from the folder the command is
started in.  Set-up and build output go to build/run.log; stderr shows one
line per phase and, when a phase fails, the end of the log (the log of the
first run that failed since the last good build stays in
build/run.first-failure.log).  A build/ whose configure did not finish, or
that belongs to another folder (a copied checkout), is configured afresh.  A
second run.sh in the same checkout waits until the first has ended.

Options: those of fmuhost (below), checked before anything is built: an
unknown option, or one without its value, is refused with its name and exit
status 2.
  --win32     run fmuhost.exe under Wine instead of fmuhost
  -h, --help  this text, then fmuhost's own (once it is built)

Exit status: fmuhost's; 1 also when the set-up or the build fails.
TEXT
  if [ -x "$build/tools/fmuhost" ]; then
    echo
    echo "fmuhost (build/tools/fmuhost --help):"
    "$build/tools/fmuhost" --help
  else
    echo
    echo "fmuhost is not built yet: its options are at build/tools/fmuhost --help after the first run."
  fi
}

refuse() {
  echo "run.sh: $1" >&2
  echo "usage: bash scripts/run.sh [--win32] [fmuhost options] [unit.fmu]   (--help tells more)" >&2
  exit 2
}

# The options, checked before anything is built.  The vessel's archive only
# when the arguments name none; an empty word (an unset variable in quotes)
# names nothing and is dropped.
with_values=" --mode --stop --step --interval --set --input --vars "
archive=$build/vornwin3264.fmu
win32=
args=("$@")
pass=()
for ((i = 0; i < ${#args[@]}; ++i)); do
  a=${args[i]}
  [ -n "$a" ] || continue
  if [ "$a" = --win32 ]; then
    win32=yes
    continue
  fi
  pass+=("$a")
  if [[ "$with_values" == *" $a "* ]]; then
    ((i + 1 < ${#args[@]})) || refuse "$a needs a value"
    ((++i))
    pass+=("${args[i]}")
  elif [ "$a" = --help ] || [ "$a" = -h ]; then
    help
    exit 0
  elif [ "$a" = --log ]; then
    :
  elif [[ "$a" == -* ]]; then
    refuse "unknown option $a"
  else
    archive=
  fi
done

# build/ holds the build and its log: a checkout this user cannot write to is
# refused with the reason.
if ! why=$({ mkdir -p "$build" && : >>"$build/run.lock"; } 2>&1); then
  echo "run.sh: cannot write to $build (${why##*: }): the build is made there;" \
    "run it in a checkout you can write to" >&2
  exit 1
fi

# One run at a time per checkout: a second one waits, and says so, until the
# first has built and its fmuhost has ended (the lock stays with fmuhost).
exec 9>>"$build/run.lock"
if ! flock -n 9; then
  echo "run.sh: another run.sh is building or running in $build; waiting for it to end..." >&2
  flock 9
fi

# The log of the first run that failed since the last build that succeeded is
# kept beside the log of the latest run: it names the first cause.
done_mark="run.sh: the build is done"
first_failure=$build/run.first-failure.log
if [ -s "$log" ] && [ "$(tail -n 1 "$log")" != "$done_mark" ] && [ ! -e "$first_failure" ]; then
  mv -f "$log" "$first_failure"
fi
: >"$log"

fail() {
  echo "run.sh: $1 failed; the end of $log:" >&2
  tail -n 20 "$log" >&2
  if [ -e "$first_failure" ]; then
    echo "run.sh: the log of the first run that failed since the last good build: $first_failure" >&2
  fi
  exit 1
}

# Whether build/ has a whole build system of this checkout: a configure that
# failed or was stopped leaves it without its makefiles, and a copied
# checkout brings one that builds the original's folder.  Either way it is
# made afresh.
configured_for() { sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$build/CMakeCache.txt"; }
afresh=
if [ ! -f "$build/CMakeCache.txt" ]; then
  afresh=yes
elif owner=$(configured_for)
  [ "$(cd "${owner:-/nonexistent}" 2>/dev/null && pwd -P)" != "$(cd "$build" && pwd -P)" ]; then
  echo "run.sh: $build was configured for ${owner:-another folder} (a copied or moved checkout);" \
    "configuring it afresh" >&2
  afresh=yes
else
  for f in Makefile CMakeFiles/Makefile2 CMakeFiles/Makefile.cmake CMakeFiles/cmake.check_cache; do
    [ -f "$build/$f" ] && continue
    echo "run.sh: the last configure of $build did not finish ($f is missing); configuring it afresh" >&2
    afresh=yes
    break
  done
fi

missing=$(bash "$root/scripts/setup.sh" --missing)
if [ -n "$missing" ]; then
  echo "installing packages and building the DLL's libraries (first run only, a few minutes; output in $log)..." >&2
  # (without the lock: a service the packages start must not keep it)
  bash "$root/scripts/setup.sh" >>"$log" 2>&1 9>&- || fail "installing the packages"
fi
if [ -n "$afresh" ]; then
  echo "configuring the build (output in $log)..." >&2
  # The tests' build (preset default), but a warning does not stop the main job.
  (cd "$root" && cmake --preset default --fresh -DUNIT_WERROR=OFF) >>"$log" 2>&1 ||
    fail "configuring"
fi
echo "building the unit (shared library and DLL), its archive and fmuhost (for Linux and Windows; output in $log)..." >&2
cmake --build "$build" -j"$(nproc)" --target vornwin3264_fmu fmuhost >>"$log" 2>&1 ||
  fail "the build"
echo "$done_mark" >>"$log"
rm -f "$first_failure"

defaults=(--mode cs --stop 10 --step 0.01 --interval 0.5)
if [ -z "$win32" ]; then
  exec "$build/tools/fmuhost" "${defaults[@]}" ${pass[@]+"${pass[@]}"} ${archive:+"$archive"}
fi
# Windows: fmuhost.exe of the archive's Windows build (build/win32/) under
# Wine, whose own notes stay off stderr.  One Wine server with its services
# is started first, without the lock: they outlive the run by seconds.  The
# first start on a machine makes the Wine prefix.
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -e "${WINEPREFIX:-$HOME/.wine}/system.reg" ]; then
  echo "starting Wine for the first time: it makes its prefix (about 15 s; output in $log)..." >&2
fi
wineserver -p10 9>&- >>"$log" 2>&1 || true
wine cmd /c exit 9>&- >>"$log" 2>&1 || fail "starting Wine"
exec wine "$build/win32/tools/fmuhost.exe" "${defaults[@]}" ${pass[@]+"${pass[@]}"} \
  ${archive:+"$archive"}
