// One host program, built for each platform, that drives the unit through
// the system's loader (dlopen, or LoadLibraryA and GetProcAddress on
// Windows) and prints a transcript of every value it reads and every message
// the unit logs: Co-Simulation and Model Exchange runs, directional
// derivatives, FMU states set back, serialized and deserialized into a fresh
// instance, model errors, fmi2Reset, refused calls and failed allocations,
// four threads at once and a second load after an unload.  Two builds of the unit compute the same
// bits when their transcripts are the same bytes (tests/transcript/compare.cmake); FMU-state images
// follow each ABI and are not printed.
//
// Besides printing, the program checks what must hold on every platform
// (a state set back repeats its steps, a reset run repeats the first) and
// exits 1 naming what failed.
//
//   transcript_host <library>   the transcript on stdout
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/model_data.h"
#include "tests/support/fmi_host.h"
#include "tests/support/threads.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr fmi2ValueReference vrVornSurface = 0x01000000;
constexpr fmi2ValueReference vrInitialLevel = 0x01000002;
constexpr fmi2ValueReference vrInputRate = 0x05000000;
constexpr fmi2ValueReference vrLevel = 0x14000000;
constexpr fmi2ValueReference vrOutflow = 0x14000001;
constexpr fmi2ValueReference vrState = 0x02000000;
constexpr fmi2ValueReference vrDerivative = 0x13000000;
constexpr fmi2ValueReference vrAuxDerivative = 0x16000001;
// Every Real a host reads after each step.
constexpr fmi2ValueReference kReads[] = {vrLevel,      vrOutflow,       vrState,
                                         vrDerivative, vrAuxDerivative, vrInputRate};

std::string libraryPath;
int failures = 0;

void fail(const std::string &what) {
  std::fprintf(stderr, "transcript_host: %s\n", what.c_str());
  ++failures;
}

// The shortest text that reads back as the same double: equal texts are
// equal bits (std::to_chars knows no locale and is the same on both
// platforms).
std::string number(double v) {
  char text[64];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

// The transcript of one scenario (printed in order at the end, so that the
// threads' runs come out in a fixed order).
class Transcript {
public:
  void line(const std::string &text) { text_ += text + "\n"; }
  const std::string &text() const { return text_; }

private:
  std::string text_;
};

std::string values(const fmihost::Fmi2Functions &fmi, fmi2Component c, fmi2Status *status) {
  double v[std::size(kReads)] = {};
  *status = fmi.fmi2GetReal(c, kReads, std::size(kReads), v);
  std::string out;
  for (double x : v) out += " " + number(x);
  return out;
}

// The message with the processor times of the integrator's statistics
// report ("Simulation time : 0.01 s", "(0.00 s)") as "*": they are measured,
// not computed.
std::string withoutProcessorTimes(std::string text) {
  const std::string label = "Simulation time                          : ";
  for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
    const size_t end = text.find(" s", at + label.size());
    if (end != std::string::npos) text.replace(at + label.size(), end - at - label.size(), "*");
  }
  for (size_t at = text.find(" ("); at != std::string::npos; at = text.find(" (", at + 1)) {
    const size_t end = text.find(" s)", at);
    if (end != std::string::npos && text.find_first_not_of("0123456789.", at + 2) == end) {
      text.replace(at + 2, end - at - 2, "*");
    }
  }
  return text;
}

void logMessages(Transcript &t, fmihost::HostCallbacks &host) {
  for (const fmihost::LogRecord &m : host.messages()) {
    t.line("  log " + fmihost::statusName(m.status) + " [" + m.category + "] " +
           withoutProcessorTimes(m.message));
  }
  host.clearMessages();
}

fmi2Component instantiate(const fmihost::Fmi2Functions &fmi, fmihost::HostCallbacks &host,
                          fmi2Type type, const char *name) {
  return fmi.fmi2Instantiate(name, type, FMI_MODEL_GUID, "file:///C:/units/vorn/resources",
                             &host.functions(), fmi2False, fmi2True);
}

// A Co-Simulation instance set up and initialized, with initialLevel given.
fmi2Component coSimulation(const fmihost::Fmi2Functions &fmi, fmihost::HostCallbacks &host,
                           const char *name, double initialLevel, double stop) {
  fmi2Component c = instantiate(fmi, host, fmi2CoSimulation, name);
  if (c == nullptr) return nullptr;
  fmi.fmi2SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2True, stop);
  fmi.fmi2SetReal(c, &vrInitialLevel, 1, &initialLevel);
  fmi.fmi2EnterInitializationMode(c);
  fmi.fmi2ExitInitializationMode(c);
  return c;
}

// Steps from t0 by h, n times, each step's status and values in the transcript;
// returns the values after the last step.
std::string steps(Transcript &t, const fmihost::Fmi2Functions &fmi, fmi2Component c, double t0,
                  double h, int n, const char *tag) {
  std::string last;
  for (int i = 0; i < n; ++i) {
    const double at = t0 + i * h;
    const fmi2Status s = fmi.fmi2DoStep(c, at, h, fmi2True);
    fmi2Status read = fmi2Error;
    last = values(fmi, c, &read);
    t.line(std::string(tag) + " " + number(at + h) + " " + fmihost::statusName(s) + "/" +
           fmihost::statusName(read) + last);
  }
  return last;
}

// ---- scenarios -------------------------------------------------------------------------

void coSimulationRun(Transcript &t, const fmihost::Fmi2Functions &fmi) {
  fmihost::HostCallbacks host;
  fmi2Component c = coSimulation(fmi, host, "cs", 3.0, 10.0);
  if (c == nullptr) return fail("Co-Simulation: no instance");
  t.line("co-simulation");
  steps(t, fmi, c, 0.0, 0.01, 1000, "cs");
  t.line("  terminate " + fmihost::statusName(fmi.fmi2Terminate(c)));
  logMessages(t, host);
  fmi.fmi2FreeInstance(c);
}

void modelExchangeRun(Transcript &t, const fmihost::Fmi2Functions &fmi) {
  fmihost::HostCallbacks host;
  fmi2Component c = instantiate(fmi, host, fmi2ModelExchange, "me");
  if (c == nullptr) return fail("Model Exchange: no instance");
  t.line("model-exchange");
  fmi.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0);
  fmi.fmi2EnterInitializationMode(c);
  fmi.fmi2ExitInitializationMode(c);
  fmi2EventInfo info{};
  fmi.fmi2NewDiscreteStates(c, &info);
  fmi.fmi2EnterContinuousTimeMode(c);
  // The host's own fixed-step Euler: its arithmetic is the host's, the
  // derivatives the unit's.
  double x = 0.0;
  fmi.fmi2GetContinuousStates(c, &x, 1);
  const double h = 0.01;
  for (int i = 0; i < 500; ++i) {
    double dx = 0.0;
    const fmi2Status d = fmi.fmi2GetDerivatives(c, &dx, 1);
    const double time = (i + 1) * h;
    x += h * dx;
    fmi.fmi2SetTime(c, time);
    fmi.fmi2SetContinuousStates(c, &x, 1);
    fmi2Boolean enter = fmi2False, terminate = fmi2False;
    const fmi2Status done = fmi.fmi2CompletedIntegratorStep(c, fmi2True, &enter, &terminate);
    fmi2Status read = fmi2Error;
    const std::string v = values(fmi, c, &read);
    // The derivative of the level with respect to the state and to the input.
    const fmi2ValueReference unknown = vrDerivative;
    const fmi2ValueReference knowns[] = {vrState, vrInputRate};
    std::string derivatives;
    for (fmi2ValueReference known : knowns) {
      const double seed = 1.0;
      double dv = 0.0;
      const fmi2Status s = fmi.fmi2GetDirectionalDerivative(c, &unknown, 1, &known, 1, &seed, &dv);
      derivatives += " " + fmihost::statusName(s) + ":" + number(dv);
    }
    t.line("me " + number(time) + " " + fmihost::statusName(d) + "/" + fmihost::statusName(done) +
           "/" + fmihost::statusName(read) + " dx=" + number(dx) + v + " dd" + derivatives);
  }
  t.line("  terminate " + fmihost::statusName(fmi.fmi2Terminate(c)));
  logMessages(t, host);
  fmi.fmi2FreeInstance(c);
}

void statesRun(Transcript &t, const fmihost::Fmi2Functions &fmi) {
  fmihost::HostCallbacks host;
  fmi2Component c = coSimulation(fmi, host, "states", 3.0, 10.0);
  if (c == nullptr) return fail("states: no instance");
  t.line("fmu-states");
  steps(t, fmi, c, 0.0, 0.1, 20, "before");
  fmi2FMUstate state = nullptr;
  t.line("  get " + fmihost::statusName(fmi.fmi2GetFMUstate(c, &state)));
  steps(t, fmi, c, 2.0, 0.1, 10, "ahead");
  t.line("  set " + fmihost::statusName(fmi.fmi2SetFMUstate(c, state)));
  // The integrator restarts at the restored time: these steps need not be
  // the first ones, but a deserialized copy of the state steps as they do.
  const std::string again = steps(t, fmi, c, 2.0, 0.1, 10, "again");

  size_t size = 0;
  t.line("  size " + fmihost::statusName(fmi.fmi2SerializedFMUstateSize(c, state, &size)));
  std::vector<fmi2Byte> image(size);
  t.line("  serialize " +
         fmihost::statusName(fmi.fmi2SerializeFMUstate(c, state, image.data(), image.size())));
  fmi.fmi2FreeFMUstate(c, &state);
  logMessages(t, host);

  // A fresh instance takes the image and steps on as the first did.
  fmi2Component fresh = coSimulation(fmi, host, "fresh", 1.0, 10.0);
  if (fresh == nullptr) return fail("states: no fresh instance");
  fmi2FMUstate restored = nullptr;
  t.line("  deserialize " + fmihost::statusName(fmi.fmi2DeSerializeFMUstate(
                                fresh, image.data(), image.size(), &restored)));
  t.line("  set " + fmihost::statusName(fmi.fmi2SetFMUstate(fresh, restored)));
  fmi.fmi2FreeFMUstate(fresh, &restored);
  const std::string deserialized = steps(t, fmi, fresh, 2.0, 0.1, 10, "fresh");
  if (deserialized != again)
    fail("states: the deserialized state steps otherwise than the set one");
  // A broken image is refused with its message.
  image[0] = 'x';
  fmi2FMUstate broken = nullptr;
  t.line("  broken image " + fmihost::statusName(fmi.fmi2DeSerializeFMUstate(
                                 fresh, image.data(), image.size(), &broken)));
  logMessages(t, host);
  fmi.fmi2FreeInstance(fresh);
  fmi.fmi2FreeInstance(c);
}

void modelErrorRun(Transcript &t, const fmihost::Fmi2Functions &fmi) {
  fmihost::HostCallbacks host;
  fmi2Component c = coSimulation(fmi, host, "error", 3.0, 30.0);
  if (c == nullptr) return fail("model error: no instance");
  t.line("model-error");
  steps(t, fmi, c, 0.0, 0.5, 10, "cs");
  logMessages(t, host);
  // A zero vessel surface: a division by zero in the equations.
  const double zero = 0.0;
  t.line("  set vornSurface 0: " +
         fmihost::statusName(fmi.fmi2SetReal(c, &vrVornSurface, 1, &zero)));
  double v = 0.0;
  t.line("  read derivative: " + fmihost::statusName(fmi.fmi2GetReal(c, &vrDerivative, 1, &v)));
  logMessages(t, host);
  steps(t, fmi, c, 5.0, 0.5, 2, "failed");
  logMessages(t, host);
  fmi.fmi2FreeInstance(c);
  // The vessel run dry: the square root of a negative level.
  c = coSimulation(fmi, host, "dry", 0.2, 30.0);
  if (c == nullptr) return fail("model error: no second instance");
  steps(t, fmi, c, 0.0, 0.25, 20, "dry");
  logMessages(t, host);
  fmi.fmi2FreeInstance(c);
}

void resetRun(Transcript &t, const fmihost::Fmi2Functions &fmi) {
  fmihost::HostCallbacks host;
  fmi2Component c = coSimulation(fmi, host, "reset", 2.5, 10.0);
  if (c == nullptr) return fail("reset: no instance");
  t.line("reset");
  const std::string first = steps(t, fmi, c, 0.0, 0.05, 40, "first");
  t.line("  reset " + fmihost::statusName(fmi.fmi2Reset(c)));
  fmi2Status read = fmi2Error;
  t.line("  after reset" + values(fmi, c, &read) + " " + fmihost::statusName(read));
  const double level = 2.5;
  fmi.fmi2SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2True, 10.0);
  fmi.fmi2SetReal(c, &vrInitialLevel, 1, &level);
  fmi.fmi2EnterInitializationMode(c);
  fmi.fmi2ExitInitializationMode(c);
  const std::string second = steps(t, fmi, c, 0.0, 0.05, 40, "second");
  if (second != first) fail("reset: the run after fmi2Reset differs from the first");
  logMessages(t, host);
  fmi.fmi2FreeInstance(c);
}

// Calls the unit refuses, and instantiations whose n-th allocation fails:
// each with its status and its messages.
void refusalsRun(Transcript &t, const fmihost::Fmi2Functions &fmi) {
  fmihost::HostCallbacks host;
  t.line("refusals");
  fmi2Component c = instantiate(fmi, host, fmi2CoSimulation, "refused");
  if (c == nullptr) return fail("refusals: no instance");
  t.line("  step before initialization " +
         fmihost::statusName(fmi.fmi2DoStep(c, 0.0, 0.1, fmi2True)));
  const double g = 9.0;
  const fmi2ValueReference vrGravity = 0x06000000;
  t.line("  set the constant g " + fmihost::statusName(fmi.fmi2SetReal(c, &vrGravity, 1, &g)));
  const fmi2ValueReference unknown = 0x7F000000;
  double v = 0.0;
  t.line("  read an unknown reference " + fmihost::statusName(fmi.fmi2GetReal(c, &unknown, 1, &v)));
  t.line("  a mode of the other kind " + fmihost::statusName(fmi.fmi2EnterEventMode(c)));
  fmi.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, 1.0);
  fmi.fmi2EnterInitializationMode(c);
  fmi.fmi2ExitInitializationMode(c);
  t.line("  a step from a wrong point " +
         fmihost::statusName(fmi.fmi2DoStep(c, 0.5, 0.1, fmi2True)));
  t.line("  a step past the stop time " +
         fmihost::statusName(fmi.fmi2DoStep(c, 0.0, 2.0, fmi2True)));
  t.line("  a step of no number " +
         fmihost::statusName(
             fmi.fmi2DoStep(c, 0.0, std::numeric_limits<double>::quiet_NaN(), fmi2True)));
  logMessages(t, host);
  fmi.fmi2FreeInstance(c);
  t.line("  wrong GUID " +
         std::string(fmi.fmi2Instantiate("guid", fmi2CoSimulation, "{0}", nullptr,
                                         &host.functions(), fmi2False, fmi2True) == nullptr
                         ? "refused"
                         : "accepted"));
  logMessages(t, host);
  for (std::size_t n = 1; n <= 12; ++n) {
    fmihost::failAllocation(n);
    fmi2Component failed = instantiate(fmi, host, fmi2CoSimulation, "short");
    fmihost::failAllocation(0);
    t.line("  allocation " + std::to_string(n) +
           " fails: " + (failed == nullptr ? "no instance" : "an instance"));
    logMessages(t, host);
    if (failed != nullptr) fmi.fmi2FreeInstance(failed);
  }
  if (fmihost::liveBlocks() != 0) fail("refusals: blocks left after the failed instantiations");
}

void threadsRun(Transcript &t, const fmihost::Fmi2Functions &fmi) {
  constexpr int kThreads = 4;
  Transcript runs[kThreads];
  testsupport::runTogether(kThreads, [&](int k) {
    fmihost::HostCallbacks host;
    const std::string name = "thread" + std::to_string(k);
    fmi2Component c = coSimulation(fmi, host, name.c_str(), 1.0 + k, 10.0);
    if (c == nullptr) return;
    runs[k].line(name);
    steps(runs[k], fmi, c, 0.0, 0.01, 500, "step");
    runs[k].line("  terminate " + fmihost::statusName(fmi.fmi2Terminate(c)));
    logMessages(runs[k], host);
    fmi.fmi2FreeInstance(c);
  });
  t.line("threads");
  for (const Transcript &run : runs) {
    if (run.text().empty()) fail("threads: a thread made no instance");
    t.line(run.text());
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: transcript_host <library>\n");
    return 2;
  }
  libraryPath = argv[1];
  Transcript t;
  try {
    {
      fmihost::Fmi2Library lib(libraryPath);
      t.line(std::string("version ") + lib.fmi.fmi2GetVersion() + " types " +
             lib.fmi.fmi2GetTypesPlatform());
      coSimulationRun(t, lib.fmi);
      modelExchangeRun(t, lib.fmi);
      statesRun(t, lib.fmi);
      modelErrorRun(t, lib.fmi);
      resetRun(t, lib.fmi);
      refusalsRun(t, lib.fmi);
      threadsRun(t, lib.fmi);
      // Freed with an instance still alive: the unit goes all the same.
      fmihost::HostCallbacks host;
      if (instantiate(lib.fmi, host, fmi2CoSimulation, "left") == nullptr) fail("no instance left");
    }
    // Loaded again after the unload: a fresh unit.
    fmihost::Fmi2Library again(libraryPath);
    t.line("loaded again");
    coSimulationRun(t, again.fmi);
  } catch (const std::exception &e) {
    fail(e.what());
  }
#if defined(_WIN32)
  // The same bytes as on Linux: line ends stay LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::fwrite(t.text().data(), 1, t.text().size(), stdout);
  return failures == 0 ? 0 : 1;
}
