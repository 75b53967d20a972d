// Co-Simulation through the shared library, as a host drives it: the vessel
// from 0 to 10 s in communication steps of 0.01 s.  Reports the time per
// fmi2DoStep, the integrator's internal steps and right-hand-side evaluations
// (from the statistics report at terminate) and the largest relative error of
// the level against the exact solution.
//
// One continuous integration is expected: a few dozen integrator steps for
// the whole run, not a restart at every communication point.
//
// BM_CoSimStepCost/1 and /10 give the cost of a communication step of 1 ms
// and 10 ms beside the baseline euler_unit.so (bench/euler_unit.c: the same
// vessel on a fixed-step forward Euler of 1 ms), both loaded in this process
// and run in turns: each round runs the vessel from 0 to 10 s in this unit,
// then in the baseline, as a host does (one fmi2GetReal of `level` after
// each step, logging off), and takes the ratio of the two times.  Nearly all
// of such a step is fixed cost (the integrator takes a few dozen steps in the
// whole run), so they measure what the unit spends around the integrator.
// The goals, with the benchmark pinned to one core (taskset) on a quiet
// machine: at most 1.5 times the baseline's time at 1 ms, at most 0.35 times
// at 10 ms.
//
// `cosim_bench --run-steps=<step> [--euler]` runs one such 10 s run of this
// unit (of the baseline with --euler) without the benchmark library and
// exits: scripts/bench-callgrind.sh counts its instructions inside
// fmi2DoStep under callgrind (goals: at most 500 per fmi2DoStep of 1 ms and
// 650 of 10 ms).
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/euler_unit.h"
#include "fmi/fmi2Names.h"
#include "model/model_data.h"

namespace {

constexpr fmi2ValueReference kLevel = 0x14000000; // the same in both units
constexpr int kSteps = 1000;
constexpr double kStep = 0.01;
constexpr double kRunEnd = 10.0;
// Rounds of BM_CoSimStepCost (each unit runs 0 to 10 s once per round).
constexpr int kRounds = 200;
// The largest relative error of the level at 10 s that BM_CoSimStepCost
// accepts from either unit (the Euler unit's is about 2e-4).
constexpr double kLevelCheck = 1e-3;

double exactLevel(double t) {
  const double r = std::sqrt(3.0) - 0.1 * std::sqrt(19.62) / 4.0 * t;
  return r * r;
}

// The statistics report of the last terminate.
std::string lastReport;

void logger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String message, ...) {
  if (std::strncmp(message, "Integrator Statistics", 21) != 0) return;
  char text[2048];
  va_list args;
  va_start(args, message);
  std::vsnprintf(text, sizeof text, message, args);
  va_end(args);
  lastReport = text;
}

void *allocateMemory(size_t n, size_t size) {
  return std::calloc(n == 0 ? 1 : n, size == 0 ? 1 : size);
}
void freeMemory(void *p) { std::free(p); }

const fmi2CallbackFunctions callbacks{logger, allocateMemory, freeMemory, nullptr, nullptr};

int reportValue(const char *label) {
  const std::size_t at = lastReport.find(label);
  if (at == std::string::npos) return -1;
  return std::atoi(lastReport.c_str() + lastReport.find(": ", at) + 2);
}

// A unit loaded as a host loads it: every one of the 44 names must be there.
struct Unit {
  void *handle = nullptr;
  fmi2::Functions f;
  const char *guid;

  Unit(const char *path, const char *unitGuid) : guid(unitGuid) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(dlerror());
    const std::string missing =
        fmi2::lookUpFunctions([this](const char *name) { return dlsym(handle, name); }, f,
                              [](fmi2::Use) { return true; });
    if (!missing.empty()) throw std::runtime_error(std::string(path) + " lacks " + missing);
  }
};

// This unit, and the baseline.
Unit &unit() {
  static Unit u(UNIT_SO_PATH, FMI_MODEL_GUID);
  return u;
}
Unit &euler() {
  static Unit u(EULER_UNIT_SO_PATH, EULER_UNIT_GUID);
  return u;
}

// An initialized instance, logging off, ready for its first step at t = 0.
fmi2Component readyInstance(Unit &u, double stop) {
  fmi2Component c = u.f.fmi2Instantiate("bench", fmi2CoSimulation, u.guid, nullptr, &callbacks,
                                        fmi2False, fmi2False);
  if (c == nullptr) return nullptr;
  if (u.f.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, stop) != fmi2OK ||
      u.f.fmi2EnterInitializationMode(c) != fmi2OK || u.f.fmi2ExitInitializationMode(c) != fmi2OK) {
    u.f.fmi2FreeInstance(c);
    return nullptr;
  }
  return c;
}

void release(Unit &u, fmi2Component c) {
  if (c == nullptr) return;
  u.f.fmi2Terminate(c);
  u.f.fmi2FreeInstance(c);
}

void BM_CoSimVessel(benchmark::State &state) {
  Unit &u = unit();
  double worst = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    fmi2Component c = readyInstance(u, 10.0);
    state.ResumeTiming();
    if (c == nullptr) {
      state.SkipWithError("initialization failed");
      break;
    }
    double t = 0.0;
    for (int i = 0; i < kSteps; ++i) {
      if (u.f.fmi2DoStep(c, t, kStep, fmi2True) != fmi2OK) {
        state.SkipWithError("fmi2DoStep failed");
        break;
      }
      t += kStep;
    }
    state.PauseTiming();
    // The error at the end of the run (every point: the accuracy benchmark),
    // and the statistics report, which terminate logs while logging is on.
    double level = 0.0;
    u.f.fmi2GetReal(c, &kLevel, 1, &level);
    worst = std::fmax(worst, std::fabs(level - exactLevel(t)) / exactLevel(t));
    u.f.fmi2SetDebugLogging(c, fmi2True, 0, nullptr);
    release(u, c);
    state.ResumeTiming();
  }
  state.counters["doStep"] = benchmark::Counter(
      kSteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["integratorSteps"] = reportValue("Number of internal steps");
  state.counters["rhsEvaluations"] = reportValue("Number of f function evaluations");
  state.counters["jacobians"] = reportValue("Number of Jacobian-evaluations");
  state.counters["errorAtEnd"] = worst;
}
BENCHMARK(BM_CoSimVessel)->Unit(benchmark::kMillisecond);

// The largest relative error over every communication point of one run (not
// timed per step: each point is read with fmi2GetReal).
void BM_CoSimVesselAccuracy(benchmark::State &state) {
  Unit &u = unit();
  double worst = 0.0;
  for (auto _ : state) {
    fmi2Component c = readyInstance(u, 10.0);
    if (c == nullptr) {
      state.SkipWithError("initialization failed");
      break;
    }
    double t = 0.0;
    for (int i = 0; i < kSteps; ++i) {
      u.f.fmi2DoStep(c, t, kStep, fmi2True);
      t += kStep;
      double level = 0.0;
      u.f.fmi2GetReal(c, &kLevel, 1, &level);
      worst = std::fmax(worst, std::fabs(level - exactLevel(t)) / exactLevel(t));
    }
    release(u, c);
  }
  state.counters["largestRelativeError"] = worst;
}
BENCHMARK(BM_CoSimVesselAccuracy)->Unit(benchmark::kMillisecond)->Iterations(3);

// The steps of one run from 0 to kRunEnd in steps of step, as a host makes
// them: the communication points are k*step, and `level` is read after each
// step.  False when a call fails; *level is the last value read.
bool runSteps(Unit &u, fmi2Component c, double step, int steps, double *level) {
  for (int k = 0; k < steps; ++k) {
    if (u.f.fmi2DoStep(c, k * step, step, fmi2True) != fmi2OK) return false;
    if (u.f.fmi2GetReal(c, &kLevel, 1, level) != fmi2OK) return false;
  }
  return true;
}

// One timed run of a ready instance: nanoseconds per step, or -1 when a call
// failed.
double timedRun(Unit &u, fmi2Component c, double step, int steps, double *level) {
  if (c == nullptr) return -1.0;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = runSteps(u, c, step, steps, level);
  const auto end = std::chrono::steady_clock::now();
  return ok ? std::chrono::duration<double, std::nano>(end - start).count() / steps : -1.0;
}

// The value at fraction q (0 to 1) of the sorted values, between neighbours.
double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const auto below = static_cast<std::size_t>(at);
  if (below + 1 >= v.size()) return v.back();
  const double w = at - static_cast<double>(below);
  return v[below] * (1.0 - w) + v[below + 1] * w;
}

// The cost of a communication step of state.range(0) ms, this unit beside
// the baseline: one round is one run of 10 s in each, this unit first, both
// instances made before the round and freed after it.  Per step: the median
// time of each unit over the rounds, the median of the rounds' time ratios
// and its quartiles; the relative error of each unit's level at 10 s.
void BM_CoSimStepCost(benchmark::State &state) {
  Unit &a = unit();
  Unit &b = euler();
  const double step = static_cast<double>(state.range(0)) / 1000.0;
  const int steps = static_cast<int>(std::lround(kRunEnd / step));
  std::vector<double> aNs, bNs, ratios;
  double aLevel = 0.0, bLevel = 0.0;
  for (auto _ : state) {
    fmi2Component ca = readyInstance(a, kRunEnd);
    fmi2Component cb = readyInstance(b, kRunEnd);
    const double ta = timedRun(a, ca, step, steps, &aLevel);
    const double tb = timedRun(b, cb, step, steps, &bLevel);
    release(a, ca);
    release(b, cb);
    if (ta < 0.0 || tb < 0.0) {
      state.SkipWithError(ta < 0.0 ? "a call of vornwin3264 failed"
                                   : "a call of euler_unit failed");
      return;
    }
    state.SetIterationTime((ta + tb) * steps * 1e-9);
    aNs.push_back(ta);
    bNs.push_back(tb);
    ratios.push_back(ta / tb);
  }
  state.counters["ns_per_step"] = quantile(aNs, 0.5);
  state.counters["euler_ns_per_step"] = quantile(bNs, 0.5);
  state.counters["ratio"] = quantile(ratios, 0.5);
  state.counters["ratio_q1"] = quantile(ratios, 0.25);
  state.counters["ratio_q3"] = quantile(ratios, 0.75);
  state.counters["rounds"] = static_cast<double>(ratios.size());
  // Both compute the vessel: a level far from the exact one at 10 s would
  // make the comparison meaningless.
  const double aError = std::fabs(aLevel - exactLevel(kRunEnd)) / exactLevel(kRunEnd);
  const double bError = std::fabs(bLevel - exactLevel(kRunEnd)) / exactLevel(kRunEnd);
  state.counters["errorAtEnd"] = aError;
  state.counters["eulerErrorAtEnd"] = bError;
  if (!(aError < kLevelCheck && bError < kLevelCheck)) {
    state.SkipWithError("a unit's level at 10 s is far from the exact level");
  }
}
BENCHMARK(BM_CoSimStepCost)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(kRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --run-steps=<step> [--euler]: one run of 10 s in steps of <step> seconds,
// for an instruction count under callgrind; only the unit run is loaded.
// Exit status 1 when a call failed, 2 for a step out of range.
int runOnce(const char *value, Unit &(*which)()) {
  const double step = std::strtod(value, nullptr);
  if (!(step > 0.0 && step <= kRunEnd)) return 2;
  Unit &u = which();
  fmi2Component c = readyInstance(u, kRunEnd);
  if (c == nullptr) return 1;
  double level = 0.0;
  const bool ok = runSteps(u, c, step, static_cast<int>(std::lround(kRunEnd / step)), &level);
  release(u, c);
  return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  constexpr std::string_view kRunOption = "--run-steps=";
  if ((argc == 2 || (argc == 3 && std::string_view(argv[2]) == "--euler")) &&
      std::string_view(argv[1]).starts_with(kRunOption)) {
    return runOnce(argv[1] + kRunOption.size(), argc == 3 ? euler : unit);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
