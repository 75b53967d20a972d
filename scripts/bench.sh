#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ (Release, the preset bench of
# CMakePresets.json) and runs them: the integrator on its test problems, a
# Co-Simulation run of the vessel and the cost of its steps beside a minimal
# Euler unit, matrix files beside SciPy, array operations beside plain loops,
# and the cost of instances and FMU states through the shared library beside
# memcpy, and fmuhost setting up a run of a unit with many outputs.
#
# The build and the benchmarks' own output go to build-bench/bench.log; each
# program's raw Google Benchmark results to build-bench/results/<program>.json.
# At the end one table (also build-bench/results/table.txt) shows each figure
# with its unit and, where a baseline is measured beside it, the ratio to it,
# and whether a goal is met where a row has one; then the cost of a
# Co-Simulation step, in time and in instructions counted by callgrind, of
# the unit and of the Euler unit (results/callgrind.txt).
#
# With --win32: the Co-Simulation step on the three builds of the unit (the
# x86-64 and the 32-bit Linux library, the Windows DLL under Wine), interleaved,
# and the calls into Windows that a step of the DLL makes under Wine's relay
# trace (results/win32.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: bash scripts/bench.sh [--win32]"
win32=false
if (($#)); then
  case "$1" in
    -h | --help)
      cat <<TEXT
$usage

Builds the benchmarks in build-bench/ (Release, the preset bench) and runs
them: the integrator on its test problems, Co-Simulation steps of the vessel
through the shared library in turns with a minimal unit of the vessel on a
fixed-step Euler (bench/euler_unit.c), instance and FMU-state cost beside
memcpy and fmi2DoStep, matrix files beside SciPy, array operations beside
plain loops, fmuhost setting up a run of a unit with many outputs; then the
instructions per fmi2DoStep of both units under callgrind, where valgrind is
installed.  Packages are installed first when missing (scripts/setup.sh).

Output: the build's and the benchmarks' own in build-bench/bench.log; each
program's Google Benchmark JSON in build-bench/results/<program>.json; on
stdout one table (also build-bench/results/table.txt: each figure, its ratio
to the baseline measured beside it where there is one, and whether a goal is
met where a row has one) and the cost of a Co-Simulation step of each unit,
in time and in instructions, with the unit's instructions by function (also
build-bench/results/callgrind.txt).  Figures vary with the machine and its
load.
  --win32     instead: the Co-Simulation step (communication steps of 0.01 s
              and 0.001 s, 10 s runs, logging off) on the x86-64 library
              (build-bench/), the 32-bit Linux library (preset linux32,
              build-linux32/) and the Windows DLL under Wine (preset
              win32-bench, build-win32-bench/), all Release and pinned to one
              core, in interleaved rounds; prints the ns per step of each
              (median and fastest round), the ratios 32-bit Linux / x86-64
              and DLL / 32-bit Linux, and the calls into KERNEL32, KERNELBASE
              and ntdll per step of the DLL under Wine's relay trace (also
              build-bench/results/win32.txt)
  -h, --help  this text

Exit status: 0 when every benchmark ran, 2 for an unknown argument, 1 when
the set-up, the build or a benchmark fails.
TEXT
      exit 0
      ;;
    --win32)
      win32=true
      shift
      ;;
    -*)
      echo "bench.sh: unknown option $1" >&2
      echo "$usage   (--help tells more)" >&2
      exit 2
      ;;
    *)
      echo "bench.sh: takes no arguments, not $1" >&2
      echo "$usage   (--help tells more)" >&2
      exit 2
      ;;
  esac
  if (($#)); then
    echo "bench.sh: one option at most, not also $1" >&2
    echo "$usage   (--help tells more)" >&2
    exit 2
  fi
fi
log=build-bench/bench.log
results=build-bench/results
programs=(integrator_bench cosim_bench matfile_bench arrays_bench arrays_matrix_bench instance_bench
  fmuhost_bench)
mkdir -p "$results"
: >"$log"

fail() {
  echo "bench.sh: $1 failed; the end of $log:" >&2
  tail -n 20 "$log" >&2
  exit 1
}

if [ -n "$(bash scripts/setup.sh --missing)" ]; then
  echo "installing packages (first run only; output in $log)..." >&2
  bash scripts/setup.sh >>"$log" 2>&1 || fail "installing the packages"
fi

if $win32; then
  echo "building the step benchmark for x86-64, 32-bit Linux and Windows (output in $log)..." >&2
  for preset in bench linux32 win32-bench; do
    { cmake --preset "$preset" &&
      cmake --build --preset "$preset" -j"$(nproc)" --target step_bench; } >>"$log" 2>&1 ||
      fail "the build ($preset)"
  done
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineserver -p60 2>/dev/null || true
  wine cmd /c exit >/dev/null 2>&1 || true
  pin=()
  command -v taskset >/dev/null && pin=(taskset -c 1)
  runs=$results/win32-runs.txt
  : >"$runs"
  rounds=7
  echo "running $rounds interleaved rounds of each build at steps of 0.01 s and 0.001 s..." >&2
  for ((round = 1; round <= rounds; ++round)); do
    for step in 0.01 0.001; do
      for build in x86-64 linux32 win32; do
        case $build in
          x86-64) cmd=(build-bench/bench/step_bench build-bench/fmi/vornwin3264.so) ;;
          linux32) cmd=(build-linux32/bench/step_bench build-linux32/fmi/vornwin3264.so) ;;
          win32) cmd=(wine build-win32-bench/bench/step_bench.exe
                      build-win32-bench/fmi/vornwin3264.dll) ;;
        esac
        line=$("${pin[@]}" "${cmd[@]}" "$step" 2>>"$log") || fail "step_bench ($build, $step)"
        echo "$build $step $line" >>"$runs"
      done
    done
  done
  echo "counting the calls into Windows per step under Wine's relay trace..." >&2
  relay=()
  for step in 0.01 0.001; do
    trace=$results/relay-$step.txt
    steps=$(WINEDEBUG=+relay wine build-win32-bench/bench/step_bench.exe --relay \
      build-win32-bench/fmi/vornwin3264.dll "$step" 2>"$trace") || fail "the relay run ($step)"
    calls=$(awk '/relay-mark-begin/{f=1;next} /relay-mark-end/{f=0}
                 f && /:Call (KERNEL32|KERNELBASE|kernel32|kernelbase|ntdll)\./' "$trace" | wc -l)
    relay+=("$step $steps $calls")
    rm -f "$trace"
  done
  python3 - "$runs" "${relay[@]}" <<'PY' | tee "$results/win32.txt"
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    build, step, ns, _ = line.split()
    runs.setdefault((build, step), []).append(float(ns))
print("Co-Simulation step of the vessel, ns per fmi2DoStep (10 s runs, logging off, one core):")
print("median (fastest) of %d interleaved rounds" % len(next(iter(runs.values()))))
print()
print("%-7s %16s %16s %16s %18s %18s" % ("step", "x86-64 .so", "i686 Linux .so",
      "Windows DLL", "i686 Linux/x86-64", "DLL/i686 Linux"))
for step in ("0.01", "0.001"):
    med = {b: statistics.median(runs[(b, step)]) for b in ("x86-64", "linux32", "win32")}
    low = {b: min(runs[(b, step)]) for b in ("x86-64", "linux32", "win32")}
    cell = lambda b: "%.1f (%.1f)" % (med[b], low[b])
    print("%-7s %16s %16s %16s %18s %18s" % (step + " s", cell("x86-64"), cell("linux32"),
          cell("win32"), "%.2f (%.2f)" % (med["linux32"] / med["x86-64"], low["linux32"] / low["x86-64"]),
          "%.2f (%.2f)" % (med["win32"] / med["linux32"], low["win32"] / low["linux32"])))
print()
print("Calls into KERNEL32, KERNELBASE and ntdll between the marks of a relay-traced run")
print("(Wine's relay trace; each step an fmi2DoStep and an fmi2GetReal; the marks' own")
print("calls are the same in every run, so the count per step is the growth per step):")
counts = [tuple(a.split()) for a in sys.argv[2:]]
for step, steps, calls in counts:
    print("  steps of %s s: %s steps, %s calls" % (step, steps, calls))
(s1, n1, c1), (s2, n2, c2) = counts
print("  calls per step: %g" % ((int(c2) - int(c1)) / (int(n2) - int(n1))))
PY
  exit 0
fi

echo "building the benchmarks in build-bench/ (output in $log)..." >&2
{ cmake --preset bench &&
  cmake --build --preset bench -j"$(nproc)" --target "${programs[@]}"; } >>"$log" 2>&1 || fail "the build"
files=()
for p in "${programs[@]}"; do
  echo "running $p..." >&2
  rm -f "$results/$p.json"
  # The Co-Simulation units run in turns pinned to one core (taskset).
  pin=()
  [ "$p" = cosim_bench ] && command -v taskset >/dev/null && pin=(taskset -c 1)
  "${pin[@]}" build-bench/bench/$p --benchmark_out="$results/$p.json" --benchmark_out_format=json \
    >>"$log" 2>&1 || fail "$p"
  files+=("$results/$p.json")
done
echo "raw results (Google Benchmark JSON): $results/<program>.json; the table: $results/table.txt" >&2
python3 scripts/bench_table.py "${files[@]}" | tee "$results/table.txt"
# The cost of a Co-Simulation step: the times measured above and the
# instructions per fmi2DoStep under callgrind (where valgrind is installed).
echo "counting instructions per fmi2DoStep (callgrind)..." >&2
bash scripts/bench-callgrind.sh --times "$results/cosim_bench.json" build-bench/bench/cosim_bench \
  2>>"$log" | tee "$results/callgrind.txt" || fail "the instruction count"
