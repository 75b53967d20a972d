#!/usr/bin/env bash
# The cost of one communication step.  callgrind counts what each unit
# executes inside fmi2DoStep during the Co-Simulation benchmark's 10 s runs of
# the vessel (communication steps of 1 ms and 10 ms, one fmi2GetReal of
# `level` after each step, which is not counted; logging off), for
# vornwin3264 and for the baseline euler_unit.so (the same vessel on a
# fixed-step forward Euler of 1 ms), and divides by the number of steps.  One
# table shows per step size the instructions of each unit and their ratio,
# and, with --times, the nanoseconds per step of each unit measured in turns
# in one process and the ratio of the times, and the instructions of one read
# of `level` (which the times take in); below it, vornwin3264's own
# instructions per step function by function.  Goals: at most 500
# instructions per fmi2DoStep of 1 ms and 650 of 10 ms; at most 1.5 times the
# baseline's time at 1 ms and 0.35 times at 10 ms.  Skipped when valgrind is
# not installed.
#   scripts/bench-callgrind.sh [--times FILE] [path of cosim_bench]
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: bash scripts/bench-callgrind.sh [--times FILE] [path of cosim_bench]"
refuse() {
  echo "bench-callgrind.sh: $1" >&2
  echo "$usage   (--help tells more)" >&2
  exit 2
}
bench= times=
while (($#)); do
  case "$1" in
    -h | --help)
      cat <<TEXT
$usage

Counts with callgrind the instructions that vornwin3264 and the baseline
euler_unit.so (the same vessel on a fixed-step forward Euler of 1 ms) execute
inside fmi2DoStep during the Co-Simulation benchmark's 10 s runs of the vessel
(communication steps of 1 ms and 10 ms, one fmi2GetReal of level after each
step, not counted; logging off), and prints one table: per step size the
instructions per fmi2DoStep of each unit and their ratio, the instructions of
one fmi2GetReal of level in each unit (the times take them in), then
vornwin3264's own instructions per step, function by function (those with 10
or more).
Each figure with a goal says whether it is met: at most 500 instructions per
fmi2DoStep of 1 ms and 650 of 10 ms; in time, at most 1.5 times the baseline
at 1 ms and 0.35 times at 10 ms.
The benchmark is build-bench/bench/cosim_bench unless named (bash
scripts/bench.sh builds it).  Prints one line and does nothing else when
valgrind is not installed.
  --times FILE  also the nanoseconds per step of each unit and the ratio of
                the times, from FILE, the benchmark's Google Benchmark JSON
                (BM_CoSimStepCost; bash scripts/bench.sh passes its own)
  -h, --help    this text

Exit status: 0 when counted (or valgrind is missing), 2 for an unknown option,
an option without its value or more than one path, 1 when the benchmark fails
under valgrind or FILE cannot be read.
TEXT
      exit 0
      ;;
    --times)
      (($# >= 2)) || refuse "--times needs a value (cosim_bench's JSON results)"
      times=$2
      shift
      ;;
    -*) refuse "unknown option $1" ;;
    *)
      [ -z "$bench" ] || refuse "one path at most, not also $1"
      bench=$1
      ;;
  esac
  shift
done
bench=${bench:-build-bench/bench/cosim_bench}
if ! command -v valgrind >/dev/null; then
  echo "callgrind: valgrind is not installed, no instruction counts"
  exit 0
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for step in 0.001 0.01; do
  for unit in vornwin3264 euler; do
    option=()
    [ "$unit" = euler ] && option=(--euler)
    valgrind --tool=callgrind --toggle-collect=fmi2DoStep --callgrind-out-file="$out/$unit-$step.out" \
      "$bench" --run-steps="$step" "${option[@]}" >"$out/valgrind.log" 2>&1 || {
      cat "$out/valgrind.log" >&2
      exit 1
    }
    # Every function's own cost (callgrind_annotate's list, all of it).
    callgrind_annotate --auto=no --threshold=100 "$out/$unit-$step.out" >"$out/$unit-$step.txt" \
      2>/dev/null
  done
done
# The reads of level, which the times take in and the instruction goals do not.
for unit in vornwin3264 euler; do
  option=()
  [ "$unit" = euler ] && option=(--euler)
  valgrind --tool=callgrind --toggle-collect=fmi2GetReal --callgrind-out-file="$out/$unit-read.out" \
    "$bench" --run-steps=0.001 "${option[@]}" >"$out/valgrind.log" 2>&1 || {
    cat "$out/valgrind.log" >&2
    exit 1
  }
done
python3 - "$out" "$times" <<'PY'
import json
import re
import signal
import sys

signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a reader that goes ends the table quietly
folder, times_file = sys.argv[1], sys.argv[2]
STEPS = (("0.001", 1, 10000), ("0.01", 10, 1000))  # step in s, in ms, steps in 10 s
INSTRUCTION_GOAL = {"0.001": 500, "0.01": 650}
TIME_RATIO_GOAL = {"0.001": 1.5, "0.01": 0.35}
SHOWN = 10  # the functions with at least this many own instructions per step


def total(unit, step):
    with open(f"{folder}/{unit}-{step}.out") as f:
        return int(re.search(r"^totals: (\d+)", f.read(), re.M).group(1))


def self_costs(unit, step):
    """{function: own instructions} from callgrind_annotate's list."""
    costs, rules = {}, 0
    for line in open(f"{folder}/{unit}-{step}.txt"):
        if re.match(r"^-+$", line):
            rules += 1
            continue
        m = re.match(r"^\s*([\d,]+) \([^)]*\)\s+(.*)$", line)
        if rules < 4 or not m or "PROGRAM TOTALS" in line:
            continue
        name = re.sub(r" \[[^]]*\]$", "", m.group(2))
        name = name.split(":", 1)[1] if ":" in name else name
        name = name.replace("(anonymous namespace)::", "").replace(" [clone .isra.0]", "")
        name = re.sub(r"\(.*$", "", name)
        name = re.sub(r"^[\w:]+ (?=[\w:]+<)", "", name)  # a template's return type
        costs[name] = costs.get(name, 0) + int(m.group(1).replace(",", ""))
    return costs


def verdict(text, met):
    return f"goal {text}: {'met' if met else 'not met'}"


timed = {}
if times_file:
    try:
        with open(times_file) as f:
            for b in json.load(f).get("benchmarks", []):
                m = re.match(r"BM_CoSimStepCost/(\d+)/", b["name"])
                if m and not b.get("error_occurred"):
                    timed[int(m.group(1))] = b
    except (OSError, ValueError) as e:
        sys.exit(f"bench-callgrind.sh: cannot read {times_file}: {e}")

print("Cost of one communication step: the vessel from 0 to 10 s, one fmi2GetReal of level "
      "after each step, logging off")
print("  instructions: callgrind inside fmi2DoStep (the reads not counted), per step")
if timed:
    rounds = int(next(iter(timed.values())).get("rounds", 0))
    print(f"  time: both units in turns in one process, pinned; per step, the median of {rounds} "
          "rounds;")
    print("        the ratio is the median of the rounds' ratios, with its quartiles")
rows = []
for step, ms, n in STEPS:
    ours, euler = total("vornwin3264", step) / n, total("euler", step) / n
    b = timed.get(ms)
    t_ours = f"{b['ns_per_step']:.0f} ns" if b else "-"
    t_euler = f"{b['euler_ns_per_step']:.0f} ns" if b else "-"
    t_ratio = (f"{b['ratio']:.2f} ({b['ratio_q1']:.2f}-{b['ratio_q3']:.2f})" if b else "-")
    goal_i = INSTRUCTION_GOAL[step]
    rows.append((f"{step} s", "vornwin3264", t_ours, f"{ours:.0f}",
                 verdict(f"<= {goal_i} instructions", round(ours) <= goal_i)))
    rows.append(("", "Euler unit (1 ms)", t_euler, f"{euler:.0f}", ""))
    goal_t = TIME_RATIO_GOAL[step]
    rows.append(("", "ratio", t_ratio, f"{ours / euler:.2f}",
                 verdict(f"time ratio <= {goal_t}", b["ratio"] <= goal_t) if b else
                 f"goal: time ratio <= {goal_t} (no times)"))
head = ("step", "unit", "time per step", "instructions", "")
widths = [max(len(r[i]) for r in rows + [head]) for i in range(4)]
for r in [head] + rows:
    print(f"  {r[0]:<{widths[0]}}  {r[1]:<{widths[1]}}  {r[2]:>{widths[2]}}  "
          f"{r[3]:>{widths[3]}}  {r[4]}".rstrip())

print(f"  each read of level (in the times, not in the instructions): vornwin3264 "
      f"{total('vornwin3264', 'read') / 10000:.0f} instructions, "
      f"the Euler unit {total('euler', 'read') / 10000:.0f}")
print("vornwin3264's own instructions per fmi2DoStep, by function (callgrind self cost, "
      f"{SHOWN} or more)")
per_step = {step: {k: v / n for k, v in self_costs("vornwin3264", step).items()}
            for step, _, n in STEPS}
names = sorted({k for c in per_step.values() for k, v in c.items() if v >= SHOWN},
               key=lambda k: -per_step["0.001"].get(k, 0))
print(f"  {'1 ms':>6}  {'10 ms':>6}  function")
for k in names:
    print(f"  {per_step['0.001'].get(k, 0):6.0f}  {per_step['0.01'].get(k, 0):6.0f}  {k}")
rest = {step: sum(v for k, v in c.items() if k not in names) for step, c in per_step.items()}
print(f"  {rest['0.001']:6.0f}  {rest['0.01']:6.0f}  (the other functions)")
print(f"  {sum(per_step['0.001'].values()):6.0f}  {sum(per_step['0.01'].values()):6.0f}  "
      "(all: the instructions per fmi2DoStep)")
PY
