// Twins: the short ways of the common calls against the general ways.
//
// One instance takes the short ways the unit has for its common calls (a
// step that every check passes, a step with nothing to do before its loop,
// the driver's plain call run inline, the thread's record kept from call to
// call, the equations ending their evaluation on the record the driver hands
// them, interpolation on the arrays of serial vectors, a read of Reals that
// only copies them).  Its twin is sent the general way everywhere
// (generalPaths; and its state vector's linear combination goes through an
// entry of the vector's own table, so that interpolation takes the vector
// operations).  Both receive every call of a table of sequences, in turns,
// and after each call every read agrees in every bit: the call's status and
// what it read, every Real variable, the status functions or the states and
// derivatives, a directional derivative, the FMU-state image and every
// message the two loggers received.  The sequences hold the calls after
// which something a short way keeps could go stale: values set (a
// parameter, an input, input derivatives) and set back, fmi2SetFMUstate
// (also of a deserialized image), fmi2Reset, failed evaluations, calls from
// another thread, and loggers that call back into the unit; and the reads
// that a short way must leave to the general one (references without a
// value, the time, null arrays, a call under way).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fmi/fmiInstance.h"
#include "fmi/fmiSolver.h"
#include "integrator/ode.h"
#include "model/model_data.h"
#include "tests/support/fmi_host.h"
#include "tests/support/threads.h"

namespace {

constexpr fmi2ValueReference kVornSurface = 0x01000000;
constexpr fmi2ValueReference kHoleSurface = 0x01000001;
constexpr fmi2ValueReference kInitialLevel = 0x01000002;
constexpr fmi2ValueReference kInputRate = 0x05000000;
constexpr fmi2ValueReference kLevel = 0x14000000;
constexpr fmi2ValueReference kOutflow = 0x14000001;
constexpr fmi2ValueReference kState = 0x02000000;
constexpr fmi2ValueReference kDerivative = 0x13000000;
constexpr fmi2ValueReference kGravity = 0x06000000;
constexpr fmi2ValueReference kAuxDerivative = 0x16000001;
constexpr fmi2ValueReference kNoOutput = 0x14000063;   // an output index the model has not
constexpr fmi2ValueReference kNoCategory = 0x07000000; // a category no variable has
constexpr fmi2ValueReference kText = 0x08000000;       // a String's reference
constexpr fmi2ValueReference kTime = 0xFFFFFFFF;
constexpr fmi2ValueReference kReals[] = {kVornSurface, kHoleSurface,  kInitialLevel, kInputRate,
                                         kLevel,       kOutflow,      kState,        kDerivative,
                                         kGravity,     kAuxDerivative};

// The serial linear combination, reached through an entry of the twin's own
// table: the same operation, but no longer the table's serial entry.
void (*serialCombine)(double, OdeVector, double, OdeVector, OdeVector) = nullptr;
void combineThroughTable(double a, OdeVector x, double b, OdeVector y, OdeVector z) {
  serialCombine(a, x, b, y, z);
}

// One instance with its host: a recording logger that may call back into
// the unit at every message, and the FMU state the sequences keep.
struct Twin {
  const char *kind = ""; // "short ways" or "general ways", for failure output
  const fmi2CallbackFunctions functions{&Twin::logger, &fmihost::allocateMemory,
                                        &fmihost::freeMemory, nullptr, this};
  std::vector<std::string> messages;
  fmi2Component c = nullptr;
  fmi2Component helper = nullptr; // evaluated from inside every message when set
  bool callsBack = false;         // calls its own instance at every message
  fmi2FMUstate state = nullptr;
  std::vector<uint64_t> got; // what the calls of a sequence read, compared after each call

  fmiInstance *instance() const { return static_cast<fmiInstance *>(c); }

  static void logger(fmi2ComponentEnvironment env, fmi2String, fmi2Status status, fmi2String,
                     fmi2String message, ...) {
    auto *t = static_cast<Twin *>(env);
    char text[4096];
    va_list args;
    va_start(args, message);
    std::vsnprintf(text, sizeof text, message, args);
    va_end(args);
    std::string line = std::to_string(static_cast<int>(status)) + "|" + text;
    // The statistics report carries the processor time of the run.
    const std::string cpu = "Simulation time                          : ";
    if (const size_t at = line.find(cpu); at != std::string::npos) {
      line.replace(at + cpu.size(), line.find('\n', at) - at - cpu.size(), "*");
    }
    t->messages.push_back(line);
    double v = 0.0;
    if (t->callsBack) (void)fmi2GetReal(t->c, &kLevel, 1, &v);
    if (t->helper != nullptr) (void)fmi2GetReal(t->helper, &kLevel, 1, &v);
  }

  Twin() = default;
  Twin(const Twin &) = delete;
  Twin &operator=(const Twin &) = delete;
  ~Twin() {
    if (state != nullptr) (void)fmi2FreeFMUstate(c, &state);
    if (c != nullptr) fmi2FreeInstance(c);
    if (helper != nullptr) fmi2FreeInstance(helper);
  }

  // The time of the instance, as a host asks for it.
  double time() const {
    double t = NAN;
    if (instance()->fmuType == fmi2CoSimulation) {
      (void)fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &t);
    } else {
      t = instance()->time;
    }
    return t;
  }

  // The twin's vector operations: its state vector combines through a table
  // entry of its own whenever the instance has an integrator.
  void takeTheVectorOperations() const {
    if (c == nullptr) return;
    const fmiSolverData *solver = instance()->solver;
    if (solver == nullptr || solver->stateVector == nullptr) return;
    OdeVectorOps *ops = solver->stateVector->ops;
    if (ops->combine == &combineThroughTable) return;
    serialCombine = ops->combine;
    ops->combine = &combineThroughTable;
  }
};

void put(std::vector<uint64_t> &r, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  r.push_back(bits);
}
void put(std::vector<uint64_t> &r, fmi2Status s) { r.push_back(0xF000000000000000u | s); }

// Everything a host can read of the instance, in one list of words.
std::vector<uint64_t> reads(Twin &t) {
  std::vector<uint64_t> r;
  fmi2Component c = t.c;
  for (fmi2ValueReference vr : kReals) {
    double v = NAN;
    put(r, fmi2GetReal(c, &vr, 1, &v));
    put(r, v);
  }
  if (t.instance()->fmuType == fmi2CoSimulation) {
    double v = NAN;
    put(r, fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &v));
    put(r, v);
    fmi2Boolean terminated = fmi2False;
    put(r, fmi2GetBooleanStatus(c, fmi2Terminated, &terminated));
    r.push_back(static_cast<uint64_t>(terminated));
  } else {
    double x = NAN;
    double dx = NAN;
    put(r, fmi2GetContinuousStates(c, &x, 1));
    put(r, x);
    put(r, fmi2GetDerivatives(c, &dx, 1));
    put(r, dx);
  }
  const fmi2ValueReference unknown[] = {kDerivative, kOutflow};
  const fmi2ValueReference known[] = {kInputRate};
  const double seed[] = {1.0};
  double d[2] = {NAN, NAN};
  put(r, fmi2GetDirectionalDerivative(c, unknown, 2, known, 1, seed, d));
  put(r, d[0]);
  put(r, d[1]);
  fmi2FMUstate s = nullptr;
  put(r, fmi2GetFMUstate(c, &s));
  size_t size = 0;
  put(r, fmi2SerializedFMUstateSize(c, s, &size));
  std::vector<fmi2Byte> image(size);
  put(r, fmi2SerializeFMUstate(c, s, image.data(), image.size()));
  for (size_t i = 0; i < image.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, image.data() + i, std::min<size_t>(8, image.size() - i));
    r.push_back(word);
  }
  put(r, fmi2FreeFMUstate(c, &s));
  return r;
}

// ---- The calls of the sequences ---------------------------------------------

struct Call {
  std::string what;
  std::function<fmi2Status(Twin &)> run;
};

std::vector<Call> join(std::vector<Call> a, const std::vector<Call> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Call instantiate(fmi2Type type, bool loggingOn) {
  return {type == fmi2CoSimulation ? "fmi2Instantiate CS" : "fmi2Instantiate ME", [=](Twin &t) {
            t.c = fmi2Instantiate("twin", type, FMI_MODEL_GUID, nullptr, &t.functions, fmi2False,
                                  loggingOn ? fmi2True : fmi2False);
            if (t.c == nullptr) return fmi2Fatal;
            t.instance()->generalPaths = t.kind[0] == 'g' ? 1 : 0;
            return fmi2OK;
          }};
}

Call setup(bool stopTime = false, double stop = 0.0, double start = 0.0) {
  return {"fmi2SetupExperiment", [=](Twin &t) {
            return fmi2SetupExperiment(t.c, fmi2False, 0.0, start, stopTime ? fmi2True : fmi2False,
                                       stop);
          }};
}
Call enterInitialization() {
  return {"fmi2EnterInitializationMode", [](Twin &t) { return fmi2EnterInitializationMode(t.c); }};
}
Call exitInitialization() {
  return {"fmi2ExitInitializationMode", [](Twin &t) { return fmi2ExitInitializationMode(t.c); }};
}

Call step(double h) {
  return {"fmi2DoStep " + std::to_string(h),
          [=](Twin &t) { return fmi2DoStep(t.c, t.time(), h, fmi2True); }};
}
// A communication point a little off the time, within the tolerance.
Call stepFromNearPoint(double h) {
  return {"fmi2DoStep from a point near the time", [=](Twin &t) {
            const double time = t.time();
            return fmi2DoStep(t.c, std::nextafter(time, 1.0 + time), h, fmi2True);
          }};
}
Call steps(double h, int n) {
  return {std::to_string(n) + " steps of " + std::to_string(h), [=](Twin &t) {
            fmi2Status status = fmi2OK;
            for (int i = 0; i < n && status == fmi2OK; ++i)
              status = fmi2DoStep(t.c, t.time(), h, fmi2True);
            return status;
          }};
}
Call setReal(fmi2ValueReference vr, double v) {
  return {"fmi2SetReal " + std::to_string(vr) + " := " + std::to_string(v),
          [=](Twin &t) { return fmi2SetReal(t.c, &vr, 1, &v); }};
}
Call setInputDerivative(double v) {
  return {"fmi2SetRealInputDerivatives", [=](Twin &t) {
            const fmi2Integer order = 1;
            return fmi2SetRealInputDerivatives(t.c, &kInputRate, 1, &order, &v);
          }};
}
Call getState() {
  return {"fmi2GetFMUstate", [](Twin &t) { return fmi2GetFMUstate(t.c, &t.state); }};
}
Call setState() {
  return {"fmi2SetFMUstate", [](Twin &t) { return fmi2SetFMUstate(t.c, t.state); }};
}
// The kept state serialized and deserialized into a new state, which
// takes its place.
Call stateThroughImage() {
  return {"the FMU state through its image", [](Twin &t) {
            size_t size = 0;
            fmi2Status status = fmi2SerializedFMUstateSize(t.c, t.state, &size);
            std::vector<fmi2Byte> image(size);
            if (status == fmi2OK) status = fmi2SerializeFMUstate(t.c, t.state, image.data(), size);
            fmi2FMUstate copy = nullptr;
            if (status == fmi2OK) status = fmi2DeSerializeFMUstate(t.c, image.data(), size, &copy);
            if (status == fmi2OK) {
              (void)fmi2FreeFMUstate(t.c, &t.state);
              t.state = copy;
            }
            return status;
          }};
}
// That the short ways' steps are settled here (the general ways' never
// are): fmi2Error where they are not, so that the twins' statuses differ.
Call settled() {
  return {"the short ways' steps settled", [](Twin &t) {
            const bool shortWays = t.kind[0] == 's';
            return shortWays && t.instance()->stepsUnsettled != 0 ? fmi2Error : fmi2OK;
          }};
}
Call debugLogging(bool on) {
  return {on ? "fmi2SetDebugLogging on" : "fmi2SetDebugLogging off",
          [=](Twin &t) { return fmi2SetDebugLogging(t.c, on ? fmi2True : fmi2False, 0, nullptr); }};
}
Call reset() {
  return {"fmi2Reset", [](Twin &t) { return fmi2Reset(t.c); }};
}
Call terminate() {
  return {"fmi2Terminate", [](Twin &t) { return fmi2Terminate(t.c); }};
}
Call onAnotherThread(Call call) {
  return {call.what + " on another thread", [call](Twin &t) {
            fmi2Status status = fmi2Fatal;
            testsupport::Thread([&] { status = call.run(t); }).join();
            return status;
          }};
}
Call read(fmi2ValueReference vr) {
  return {"fmi2GetReal " + std::to_string(vr), [=](Twin &t) {
            double v = NAN;
            return fmi2GetReal(t.c, &vr, 1, &v);
          }};
}
// One read of several values (or of none, with null arrays), which keeps
// the status and every element of the array (read into NaNs).
Call readMany(std::vector<fmi2ValueReference> vr) {
  return {"fmi2GetReal of " + std::to_string(vr.size()) + " values", [=](Twin &t) {
            std::vector<double> v(vr.size(), NAN);
            const fmi2Status status = fmi2GetReal(t.c, vr.empty() ? nullptr : vr.data(), vr.size(),
                                                  vr.empty() ? nullptr : v.data());
            put(t.got, status);
            for (double x : v) put(t.got, x);
            return status;
          }};
}
Call readIntoNull() {
  return {"fmi2GetReal into a null array",
          [](Twin &t) { return fmi2GetReal(t.c, &kLevel, 1, nullptr); }};
}
// Calls made one after the other with no reads between them: the status of
// each but the last is kept with what the calls read.
Call inOne(std::vector<Call> calls) {
  std::string what;
  for (const Call &call : calls) what += (what.empty() ? "" : ", then ") + call.what;
  return {what, [calls](Twin &t) {
            fmi2Status status = fmi2OK;
            for (size_t i = 0; i < calls.size(); ++i) {
              if (i > 0) put(t.got, status);
              status = calls[i].run(t);
            }
            return status;
          }};
}
Call loggerCallsBack(bool on) {
  return {on ? "the logger calls back" : "the logger calls nothing", [=](Twin &t) {
            t.callsBack = on;
            return fmi2OK;
          }};
}
// A second instance, evaluated by the logger from inside every message.
Call loggerEvaluatesHelper() {
  return {"the logger evaluates another instance", [](Twin &t) {
            t.helper = fmi2Instantiate("helper", fmi2CoSimulation, FMI_MODEL_GUID, nullptr,
                                       &t.functions, fmi2False, fmi2False);
            if (t.helper == nullptr) return fmi2Fatal;
            fmi2Status s = fmi2SetupExperiment(t.helper, fmi2False, 0.0, 0.0, fmi2False, 0.0);
            if (s == fmi2OK) s = fmi2EnterInitializationMode(t.helper);
            if (s == fmi2OK) s = fmi2ExitInitializationMode(t.helper);
            return s;
          }};
}

// ME calls.
Call newDiscreteStates() {
  return {"fmi2NewDiscreteStates", [](Twin &t) {
            fmi2EventInfo info{};
            return fmi2NewDiscreteStates(t.c, &info);
          }};
}
Call enterContinuousTime() {
  return {"fmi2EnterContinuousTimeMode", [](Twin &t) { return fmi2EnterContinuousTimeMode(t.c); }};
}
Call enterEventMode() {
  return {"fmi2EnterEventMode", [](Twin &t) { return fmi2EnterEventMode(t.c); }};
}
Call setTime(double time) {
  return {"fmi2SetTime " + std::to_string(time), [=](Twin &t) { return fmi2SetTime(t.c, time); }};
}
Call setStates(double x) {
  return {"fmi2SetContinuousStates " + std::to_string(x),
          [=](Twin &t) { return fmi2SetContinuousStates(t.c, &x, 1); }};
}
Call completedStep() {
  return {"fmi2CompletedIntegratorStep", [](Twin &t) {
            fmi2Boolean event = fmi2False;
            fmi2Boolean end = fmi2False;
            return fmi2CompletedIntegratorStep(t.c, fmi2True, &event, &end);
          }};
}

std::vector<Call> initialize(bool stopTime = false, double stop = 0.0, double start = 0.0) {
  return {setup(stopTime, stop, start), enterInitialization(), exitInitialization()};
}

std::vector<Call> startCS(bool loggingOn = false) {
  return join({instantiate(fmi2CoSimulation, loggingOn)}, initialize());
}

std::vector<Call> startME(bool loggingOn = false) {
  return {instantiate(fmi2ModelExchange, loggingOn),
          setup(),
          enterInitialization(),
          exitInitialization(),
          newDiscreteStates(),
          enterContinuousTime()};
}

// Where two lists of reads differ first ("" when they agree): the word's
// index among the Reals, status words and image words, and both values.
std::string firstDifference(const std::vector<uint64_t> &a, const std::vector<uint64_t> &b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] == b[i]) continue;
    char text[128];
    std::snprintf(text, sizeof text, "word %zu: %016" PRIx64 " against %016" PRIx64, i, a[i], b[i]);
    return text;
  }
  if (a.size() != b.size())
    return std::to_string(a.size()) + " words against " + std::to_string(b.size());
  return "";
}

// The first message in which two loggers' messages differ ("" when none).
std::string firstDifference(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string x = i < a.size() ? a[i] : "(none)";
    const std::string y = i < b.size() ? b[i] : "(none)";
    if (x != y) return "message " + std::to_string(i) + ": \"" + x + "\" against \"" + y + "\"";
  }
  return "";
}

struct Sequence {
  const char *name;
  std::vector<Call> calls;
};

std::vector<Sequence> sequences() {
  return {
      {"steps of 1 ms and 10 ms, one from a point near the time, one of size 0",
       join(startCS(), {step(0.001), steps(0.001, 20), settled(), stepFromNearPoint(0.001),
                        steps(0.01, 30), settled(), step(0.0), steps(0.001, 5), steps(0.5, 4)})},
      {"a parameter set and set back",
       join(startCS(), {steps(0.001, 10), setReal(kVornSurface, 2.5), step(0.001),
                        setReal(kVornSurface, 2.0), steps(0.001, 10), setReal(kHoleSurface, 0.2),
                        setReal(kHoleSurface, 0.1), steps(0.01, 5)})},
      {"an input and input derivatives",
       join(startCS(), {steps(0.001, 5), setReal(kInputRate, 0.05), steps(0.001, 5),
                        setInputDerivative(0.5), steps(0.001, 5), setInputDerivative(-0.25),
                        step(0.01), setReal(kInputRate, 0.0), steps(0.01, 5)})},
      {"FMU states set back, also from their image",
       join(startCS(), {steps(0.001, 5), getState(), steps(0.001, 10), setState(), steps(0.001, 10),
                        steps(0.01, 10), setState(), stateThroughImage(), steps(0.001, 3),
                        setState(), steps(0.01, 5)})},
      {"a reset and a run again",
       join(join(startCS(), {steps(0.001, 10), reset()}),
            join(initialize(true, 0.0305), {steps(0.001, 5), steps(0.01, 3), step(0.01)}))},
      {"a stop time that the steps reach, cut back to and pass",
       join(join({instantiate(fmi2CoSimulation, false)}, initialize(true, 0.0255)),
            {steps(0.001, 20), settled(), steps(0.002, 2), step(0.0015), step(0.001), step(0.0005),
             step(0.001)})},
      {"a far start time, from which the integrator counts its time",
       join(join({instantiate(fmi2CoSimulation, false)}, initialize(false, 0.0, 4294967296.5)),
            {steps(0.001, 10), stepFromNearPoint(0.001), steps(0.01, 3)})},
      {"logging switched on and off between steps, and a time set",
       join(startCS(),
            {steps(0.001, 5), settled(), debugLogging(true), steps(0.001, 3), debugLogging(false),
             steps(0.001, 5), settled(), setTime(0.002), steps(0.001, 3), steps(0.01, 2)})},
      {"FMU states set into a terminated and into a reset instance",
       join(startCS(),
            {steps(0.001, 5), getState(), steps(0.01, 5), settled(), terminate(), setState(),
             steps(0.001, 5), reset(), setState(), steps(0.001, 5), steps(0.01, 3), settled()})},
      {"failed evaluations: a read and a step where the model cannot evaluate",
       join(startCS(), {steps(0.001, 5),
                        inOne({setReal(kVornSurface, 0.0), readMany({kVornSurface, kDerivative})}),
                        read(kDerivative), read(kLevel), setReal(kVornSurface, 2.0),
                        steps(0.001, 5), setReal(kHoleSurface, 5.0), steps(0.01, 40), reset()})},
      {"calls from another thread",
       join(startCS(), {steps(0.001, 5), onAnotherThread(steps(0.001, 5)), steps(0.001, 5),
                        onAnotherThread(setReal(kInputRate, 0.1)), steps(0.001, 3),
                        onAnotherThread(getState()), onAnotherThread(steps(0.01, 3)), setState(),
                        steps(0.001, 3)})},
      {"reads of several values, of references without a value, of the time",
       join(startCS(),
            {steps(0.001, 3), readMany({kLevel, kOutflow, kState, kDerivative, kAuxDerivative}),
             readMany({kLevel, kNoOutput, kOutflow}), readMany({kLevel, kNoCategory}),
             readMany({kOutflow, kText}), readMany({kTime}), readMany({kLevel, kTime, kOutflow}),
             readMany({}), readIntoNull(), inOne({step(0.001), readMany({kInputRate, kLevel})}),
             inOne({setReal(kInputRate, 0.05), readMany({kInputRate, kOutflow})}),
             inOne({setReal(kInputRate, 0.0), readMany({kLevel, kGravity})}),
             inOne({setReal(kHoleSurface, 0.2), readMany({kHoleSurface}), readMany({kOutflow})}),
             onAnotherThread(inOne({step(0.001), readMany({kLevel, kOutflow})})), getState(),
             inOne({steps(0.001, 5), readMany({kLevel}), setState(), readMany({kLevel, kOutflow})}),
             inOne({steps(0.01, 2), stateThroughImage(), setState(), readMany({kState, kLevel})}),
             inOne({terminate(), readMany({kLevel, kOutflow})}),
             inOne({reset(), readMany({kLevel}), readMany({})})})},
      {"values set in Initialization Mode",
       join({instantiate(fmi2CoSimulation, false), setup(), enterInitialization(),
             readMany({kState, kLevel}), inOne({setReal(kInitialLevel, 2.5), readMany({kState})}),
             inOne({setReal(kInitialLevel, 2.4), readMany({kState, kLevel})}),
             inOne({setReal(kVornSurface, 2.5), readMany({kVornSurface, kState})}),
             exitInitialization()},
            {steps(0.001, 3), readMany({kLevel, kOutflow})})},
      {"a logger that calls back while logging is off: reads refused inside a call",
       join(startCS(), {steps(0.001, 3), loggerCallsBack(true), setReal(kVornSurface, 0.0),
                        readMany({kLevel, kOutflow}), setReal(kVornSurface, 2.0), steps(0.001, 3),
                        readMany({kLevel, kNoOutput}), loggerEvaluatesHelper(),
                        setReal(kHoleSurface, 5.0), steps(0.01, 40)})},
      {"loggers that call back: into the instance, and into another instance",
       join(startCS(true),
            {steps(0.001, 3), loggerCallsBack(true), steps(0.001, 3), loggerCallsBack(false),
             loggerEvaluatesHelper(), steps(0.001, 3), setReal(kVornSurface, 0.0),
             read(kDerivative), setReal(kVornSurface, 2.0), steps(0.001, 3), terminate()})},
      {"a model error whose messages reach a logger that calls back into the instance",
       join(startCS(true),
            {steps(0.001, 3), loggerCallsBack(true), setReal(kVornSurface, 0.0), read(kDerivative),
             read(kLevel), setReal(kVornSurface, 2.0), steps(0.001, 3)})},
      {"a run until the vessel runs dry: model errors of rejected trials, then a failing step, "
       "with a "
       "logger that calls back",
       join(startCS(), {steps(0.01, 1550), steps(0.01, 5), loggerCallsBack(true), steps(0.01, 20),
                        read(kLevel), steps(0.001, 2)})},
      {"Model Exchange: times, states, events, values set back and states restored",
       join(startME(true), {setTime(0.1),
                            setStates(2.9),
                            read(kDerivative),
                            completedStep(),
                            setTime(0.2),
                            setStates(2.8),
                            read(kOutflow),
                            enterEventMode(),
                            newDiscreteStates(),
                            enterContinuousTime(),
                            setReal(kVornSurface, 2.5),
                            read(kDerivative),
                            setReal(kVornSurface, 2.0),
                            getState(),
                            setTime(0.3),
                            setStates(2.7),
                            read(kDerivative),
                            setState(),
                            stateThroughImage(),
                            setState(),
                            setStates(-1.0),
                            read(kDerivative),
                            setStates(2.6),
                            read(kDerivative),
                            reset(),
                            setup(),
                            enterInitialization(),
                            exitInitialization()})},
  };
}

TEST(TwinPaths, EveryReadAgreesBitForBitAfterEveryCall) {
  for (const Sequence &sequence : sequences()) {
    SCOPED_TRACE(sequence.name);
    Twin shortWays;
    Twin generalWays;
    shortWays.kind = "short ways";
    generalWays.kind = "general ways";
    for (size_t i = 0; i < sequence.calls.size(); ++i) {
      const Call &call = sequence.calls[i];
      SCOPED_TRACE(std::to_string(i) + ": " + call.what);
      const fmi2Status a = call.run(shortWays);
      generalWays.takeTheVectorOperations();
      const fmi2Status b = call.run(generalWays);
      generalWays.takeTheVectorOperations();
      ASSERT_EQ(a, b);
      ASSERT_EQ(firstDifference(shortWays.got, generalWays.got), "");
      shortWays.got.clear();
      generalWays.got.clear();
      ASSERT_TRUE(shortWays.c != nullptr && generalWays.c != nullptr);
      ASSERT_EQ(firstDifference(reads(shortWays), reads(generalWays)), "");
      ASSERT_EQ(firstDifference(shortWays.messages, generalWays.messages), "");
      shortWays.messages.clear();
      generalWays.messages.clear();
    }
  }
}

} // namespace
