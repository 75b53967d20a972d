// A host logger that calls back into the unit from inside a message: it
// takes an FMU state, reads a value, steps, ends, resets or restores the
// instance it logs for, or evaluates or frees another instance on the same
// thread.  Every case runs on two instances: one whose logger acts once, at
// the first message that meets its trigger, and its twin, whose logger only
// records.  They are compared by the statuses and values the host reads, bit
// for bit, by their FMU-state images and by the messages of the call (less
// those of the logger's own calls).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/fmi/cs_support.h"
#include "tests/fmi/fmi_e2e.h"
#include "tests/fmi/injected/injected_model.h"
#include "tests/support/library.h"
#include "tests/support/threads.h"

namespace {

using namespace e2e;
using Bytes = std::vector<fmi2Byte>;
using fmihost::Fmi2Functions;
using fmihost::LogRecord;

fmihost::Fmi2Library &injectedLibrary() {
  static fmihost::Fmi2Library lib(INJECTED_UNIT_SO_PATH);
  return lib;
}

const Fmi2Functions &injected() { return injectedLibrary().fmi; }

void inject(int kind, double fromTime = -std::numeric_limits<double>::infinity()) {
  using Inject = void (*)(int, double);
  static const auto fn = reinterpret_cast<Inject>(
      testsupport::librarySymbol(injectedLibrary().handle(), "injectModelCode"));
  ASSERT_NE(fn, nullptr);
  fn(kind, fromTime);
}

// What a host sees: the statuses of its calls and every value it reads.
struct Trace {
  std::vector<int> statuses;
  std::vector<double> values;
  bool operator==(const Trace &other) const {
    return statuses == other.statuses && values.size() == other.values.size() &&
           std::memcmp(values.data(), other.values.data(), values.size() * sizeof(double)) == 0;
  }
};

std::string text(const Trace &t) {
  std::string s = "statuses";
  for (int v : t.statuses) s += " " + std::to_string(v);
  s += "\nvalues";
  for (double v : t.values) {
    char number[32];
    std::snprintf(number, sizeof number, " %.17g", v);
    s += number;
  }
  return s;
}

// One instance with a host record of its own.  Its logger records every
// message and, once armed, runs its action at the first message whose status
// is the trigger (and whose text holds the given text).
class Host {
public:
  using Action = std::function<fmi2Status(Host &)>;

  Host(const Fmi2Functions &fmi, fmi2Type kind, const char *name = "tank")
      : fmi_(fmi), kind_(kind) {
    c_ =
        fmi_.fmi2Instantiate(name, kind, FMI_MODEL_GUID, nullptr, &functions_, fmi2False, fmi2True);
    EXPECT_NE(c_, nullptr);
  }
  ~Host() {
    for (fmi2FMUstate *s : {&taken, &earlier}) {
      if (*s != nullptr && c_ != nullptr) fmi_.fmi2FreeFMUstate(c_, s);
    }
    if (c_ != nullptr) fmi_.fmi2FreeInstance(c_);
  }
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // every: at every such message, not only the first.
  void arm(fmi2Status trigger, Action action, bool every = false) {
    every_ = every;
    trigger_ = trigger;
    action_ = std::move(action);
  }
  fmi2Component c() const { return c_; }
  const Fmi2Functions &fmi() const { return fmi_; }
  fmi2Type kind() const { return kind_; }
  std::string dump() const { return records_.dump(); }
  void clearMessages() { records_.clearMessages(); }
  size_t count(const std::string &part, fmi2Status status) const {
    size_t n = 0;
    for (const LogRecord &m : records_.messages())
      if (m.status == status && m.message.find(part) != std::string::npos) ++n;
    return n;
  }
  // Occurrences of part in all messages together.
  size_t occurrences(const std::string &part) const {
    size_t n = 0;
    for (const LogRecord &m : records_.messages()) {
      for (size_t at = m.message.find(part); at != std::string::npos;
           at = m.message.find(part, at + 1)) {
        ++n;
      }
    }
    return n;
  }
  // The messages, less those that hold one of the parts, without the
  // processor time of the statistics report (which no two runs share).
  std::vector<std::string> messagesWithout(std::initializer_list<const char *> parts) const {
    std::vector<std::string> kept;
    for (const LogRecord &m : records_.messages()) {
      const bool own = std::any_of(parts.begin(), parts.end(), [&](const char *p) {
        return m.message.find(p) != std::string::npos;
      });
      if (!own)
        kept.push_back(std::to_string(m.status) + "|" + cs::withoutProcessorTime(m.message));
    }
    return kept;
  }
  // Forgets the instance, which the logger of another host has freed.
  void forget() {
    taken = earlier = nullptr;
    c_ = nullptr;
  }

  // Initialized; Model Exchange in continuous-time mode, Co-Simulation ready
  // to step.
  void start(bool toleranceDefined = false, double tolerance = 0.0) {
    ASSERT_EQ(fmi_.fmi2SetupExperiment(c_, toleranceDefined ? fmi2True : fmi2False, tolerance, 0.0,
                                       fmi2False, 0.0),
              fmi2OK);
    ASSERT_EQ(fmi_.fmi2EnterInitializationMode(c_), fmi2OK) << dump();
    ASSERT_EQ(fmi_.fmi2ExitInitializationMode(c_), fmi2OK) << dump();
    if (kind_ == fmi2ModelExchange) {
      fmi2EventInfo info{};
      ASSERT_EQ(fmi_.fmi2NewDiscreteStates(c_, &info), fmi2OK) << dump();
      ASSERT_EQ(fmi_.fmi2EnterContinuousTimeMode(c_), fmi2OK) << dump();
    }
  }
  // Co-Simulation steps of h from the instance's time until it reaches end
  // (with logging off on the way).
  void stepTo(double end, double h) {
    ASSERT_EQ(fmi_.fmi2SetDebugLogging(c_, fmi2False, 0, nullptr), fmi2OK);
    while (time + h / 2 < end) {
      ASSERT_EQ(fmi_.fmi2DoStep(c_, time, h, fmi2True), fmi2OK) << time << "\n" << dump();
      time += h;
    }
    ASSERT_EQ(fmi_.fmi2SetDebugLogging(c_, fmi2True, 0, nullptr), fmi2OK);
  }

  // The instance's complete state, as the bytes of its FMU-state image.
  Bytes image() {
    fmi2FMUstate s = nullptr;
    EXPECT_EQ(fmi_.fmi2GetFMUstate(c_, &s), fmi2OK) << dump();
    Bytes bytes = serialize(s);
    EXPECT_EQ(fmi_.fmi2FreeFMUstate(c_, &s), fmi2OK);
    return bytes;
  }
  Bytes serialize(fmi2FMUstate s) {
    size_t size = 0;
    EXPECT_EQ(fmi_.fmi2SerializedFMUstateSize(c_, s, &size), fmi2OK) << dump();
    Bytes bytes(size);
    EXPECT_EQ(fmi_.fmi2SerializeFMUstate(c_, s, bytes.data(), bytes.size()), fmi2OK) << dump();
    return bytes;
  }

  // Every variable, and in Model Exchange the states and derivatives.
  void readAll(Trace &trace) {
    const fmi2ValueReference refs[] = {vrLevel,       vrOutflow,      vrDerivative,
                                       vrState,       vrInputRate,    vrHoleSurface,
                                       vrVornSurface, vrInitialLevel, vrTime};
    double values[std::size(refs)] = {};
    trace.statuses.push_back(fmi_.fmi2GetReal(c_, refs, std::size(refs), values));
    trace.values.insert(trace.values.end(), std::begin(values), std::end(values));
    if (kind_ != fmi2ModelExchange) return;
    double x = 0.0;
    double dx = 0.0;
    trace.statuses.push_back(fmi_.fmi2GetContinuousStates(c_, &x, 1));
    trace.statuses.push_back(fmi_.fmi2GetDerivatives(c_, &dx, 1));
    trace.values.push_back(x);
    trace.values.push_back(dx);
  }
  // One step of h: fmi2DoStep, or the host's explicit Euler step.
  void step(Trace &trace, double h) {
    if (kind_ == fmi2CoSimulation) {
      trace.statuses.push_back(fmi_.fmi2DoStep(c_, time, h, fmi2True));
      time += h;
      readAll(trace);
      return;
    }
    double x = 0.0;
    double dx = 0.0;
    trace.statuses.push_back(fmi_.fmi2GetContinuousStates(c_, &x, 1));
    trace.statuses.push_back(fmi_.fmi2GetDerivatives(c_, &dx, 1));
    time += h;
    x += h * dx;
    trace.statuses.push_back(fmi_.fmi2SetTime(c_, time));
    trace.statuses.push_back(fmi_.fmi2SetContinuousStates(c_, &x, 1));
    fmi2Boolean enterEventMode = fmi2True;
    fmi2Boolean terminate = fmi2True;
    trace.statuses.push_back(
        fmi_.fmi2CompletedIntegratorStep(c_, fmi2True, &enterEventMode, &terminate));
    trace.statuses.push_back(enterEventMode);
    trace.statuses.push_back(terminate);
    readAll(trace);
  }
  fmi2Status setReal(fmi2ValueReference vr, double value) {
    return fmi_.fmi2SetReal(c_, &vr, 1, &value);
  }

  double time = 0.0;              // the host's time of the instance
  fmi2FMUstate taken = nullptr;   // a state the logger took
  fmi2FMUstate earlier = nullptr; // a state taken before the call
  bool acted = false;             // the action has run
  fmi2Status acting = fmi2Fatal;  // its status
  fmi2Component other = nullptr;  // a second instance the action uses
  const Fmi2Functions *otherFmi = nullptr;

private:
  static void log(fmi2ComponentEnvironment env, fmi2String name, fmi2Status status,
                  fmi2String category, fmi2String message, ...) {
    auto *self = static_cast<Host *>(env);
    fmihost::HostCallbacks::logger(&self->records_, name, status, category, message);
    if (self->action_ && (self->every_ || !self->acted) && status == self->trigger_) {
      self->acted = true;
      self->acting = self->action_(*self);
    }
  }

  const Fmi2Functions &fmi_;
  fmi2Type kind_;
  fmihost::HostCallbacks records_;
  const fmi2CallbackFunctions functions_{log, fmihost::allocateMemory, fmihost::freeMemory, nullptr,
                                         this};
  fmi2Component c_ = nullptr;
  fmi2Status trigger_ = fmi2Error;
  bool every_ = false;
  Action action_;
};

const char *kindName(fmi2Type kind) { return kind == fmi2CoSimulation ? "CS" : "ME"; }

class LoggerCallbacks : public ::testing::Test {
protected:
  void SetUp() override {
    fmihost::failAllocation(0);
    inject(kInjectNothing);
    liveBefore_ = fmihost::liveBlocks();
  }
  void TearDown() override {
    inject(kInjectNothing);
    EXPECT_EQ(fmihost::liveBlocks(), liveBefore_) << "blocks leaked";
  }
  size_t liveBefore_ = 0;
};

// ---------------------------------------------------------------------------
// An FMU state taken inside a failing read is the state of the point that
// was set, with the parameter change still pending; a directional
// derivative taken there changes nothing.
// ---------------------------------------------------------------------------

enum class Read { Real, Derivatives, EventIndicators, DirectionalDerivative };

const char *readName(Read r) {
  switch (r) {
  case Read::Real:
    return "fmi2GetReal";
  case Read::Derivatives:
    return "fmi2GetDerivatives";
  case Read::EventIndicators:
    return "fmi2GetEventIndicators";
  case Read::DirectionalDerivative:
    return "fmi2GetDirectionalDerivative";
  }
  return "?";
}

fmi2Status directionalDerivative(const Fmi2Functions &fmi, fmi2Component c) {
  const fmi2ValueReference unknown = vrDerivative;
  const fmi2ValueReference known = vrState;
  const double seed = 1.0;
  double d = NAN;
  return fmi.fmi2GetDirectionalDerivative(c, &unknown, 1, &known, 1, &seed, &d);
}

fmi2Status read(const Fmi2Functions &fmi, fmi2Component c, Read r) {
  double value = NAN;
  switch (r) {
  case Read::Real: {
    const fmi2ValueReference vr = vrDerivative;
    return fmi.fmi2GetReal(c, &vr, 1, &value);
  }
  case Read::Derivatives:
    return fmi.fmi2GetDerivatives(c, &value, 1);
  case Read::EventIndicators:
    return fmi.fmi2GetEventIndicators(c, &value, 0);
  case Read::DirectionalDerivative:
    return directionalDerivative(fmi, c);
  }
  return fmi2Fatal;
}

// What the host does with the point of the failed read.
enum class Use {
  SetBack,           // the state taken back into the instance
  ImageIntoFresh,    // the state's image deserialized into a fresh instance
  NoStateDerivative, // no state: the logger takes a directional derivative
};

const char *useName(Use u) {
  switch (u) {
  case Use::SetBack:
    return "SetBack";
  case Use::ImageIntoFresh:
    return "ImageIntoFresh";
  case Use::NoStateDerivative:
    return "DerivativeInTheLogger";
  }
  return "?";
}

// From the point of the failed read: the read again, vornSurface, then
// vornSurface = 2 and five steps.
Trace goOnFromFailedPoint(Host &h) {
  Trace trace;
  double der = NAN;
  const fmi2ValueReference vr = vrDerivative;
  trace.statuses.push_back(h.fmi().fmi2GetReal(h.c(), &vr, 1, &der));
  if (trace.statuses.back() == fmi2OK) trace.values.push_back(der);
  h.readAll(trace);
  trace.statuses.push_back(h.setReal(vrVornSurface, 2.0));
  for (int i = 0; i < 5; ++i) h.step(trace, 0.1);
  return trace;
}

TEST_F(LoggerCallbacks, StateTakenInsideAFailingReadKeepsThePendingChange) {
  for (const fmi2Type kind : {fmi2ModelExchange, fmi2CoSimulation}) {
    for (const Read r :
         {Read::Real, Read::Derivatives, Read::EventIndicators, Read::DirectionalDerivative}) {
      for (const Use use : {Use::SetBack, Use::ImageIntoFresh, Use::NoStateDerivative}) {
        SCOPED_TRACE(std::string(kindName(kind)) + " " + readName(r) + " " + useName(use));
        Host taker(fmi(), kind);
        Host twin(fmi(), kind);
        for (Host *h : {&taker, &twin}) {
          h->start();
          if (kind == fmi2CoSimulation) h->stepTo(0.5, 0.5);
          ASSERT_EQ(h->setReal(vrVornSurface, 0.0), fmi2OK);
        }
        ASSERT_FALSE(HasFatalFailure());
        if (use == Use::NoStateDerivative) {
          taker.arm(fmi2Error, [](Host &h) { return directionalDerivative(h.fmi(), h.c()); });
        } else {
          taker.arm(fmi2Error, [](Host &h) { return h.fmi().fmi2GetFMUstate(h.c(), &h.taken); });
        }
        const fmi2Status status = read(fmi(), taker.c(), r);
        EXPECT_EQ(status, fmi2Discard) << taker.dump();
        EXPECT_EQ(read(fmi(), twin.c(), r), status) << twin.dump();
        ASSERT_TRUE(taker.acted);
        if (use == Use::NoStateDerivative) {
          EXPECT_EQ(taker.acting, fmi2Error) << "refused as nested";
          EXPECT_EQ(taker.count("nested call", fmi2Error), 1u) << taker.dump();
          EXPECT_TRUE(goOnFromFailedPoint(taker) == goOnFromFailedPoint(twin));
          continue;
        }
        ASSERT_EQ(taker.acting, fmi2OK) << taker.dump();
        ASSERT_EQ(fmi().fmi2GetFMUstate(twin.c(), &twin.taken), fmi2OK);

        Trace traces[2];
        Bytes images[2];
        int k = 0;
        for (Host *h : {&taker, &twin}) {
          if (use == Use::SetBack) {
            EXPECT_EQ(fmi().fmi2SetFMUstate(h->c(), h->taken), fmi2OK) << h->dump();
            traces[k] = goOnFromFailedPoint(*h);
            images[k] = h->image();
          } else {
            const Bytes bytes = h->serialize(h->taken);
            Host fresh(fmi(), kind);
            fmi2FMUstate s = nullptr;
            EXPECT_EQ(fmi().fmi2DeSerializeFMUstate(fresh.c(), bytes.data(), bytes.size(), &s),
                      fmi2OK);
            EXPECT_EQ(fmi().fmi2SetFMUstate(fresh.c(), s), fmi2OK) << fresh.dump();
            EXPECT_EQ(fmi().fmi2FreeFMUstate(fresh.c(), &s), fmi2OK);
            fresh.time = h->time;
            traces[k] = goOnFromFailedPoint(fresh);
            images[k] = fresh.image();
          }
          ++k;
        }
        EXPECT_EQ(traces[0].statuses.front(), fmi2Discard) << "the change is still pending";
        EXPECT_TRUE(traces[0] == traces[1]) << text(traces[0]) << "\n" << text(traces[1]);
        EXPECT_TRUE(images[0] == images[1]) << "after five steps";
      }
    }
  }
}

// ---------------------------------------------------------------------------
// A nested call that would change the instance is refused while its own
// call runs; the running call goes on as with a logger that calls nothing.
// ---------------------------------------------------------------------------

struct LoggerAction {
  const char *name;
  fmi2Status expected; // of the nested call
  Host::Action run;
};

const std::vector<LoggerAction> &stepActions() {
  static const std::vector<LoggerAction> actions = {
      {"Terminate", fmi2Error, [](Host &h) { return h.fmi().fmi2Terminate(h.c()); }},
      {"Reset", fmi2Error, [](Host &h) { return h.fmi().fmi2Reset(h.c()); }},
      {"ResetAndInitialize", fmi2Error,
       [](Host &h) {
         const Fmi2Functions &f = h.fmi();
         fmi2Status worst = f.fmi2Reset(h.c());
         worst = std::max(worst, f.fmi2SetupExperiment(h.c(), fmi2False, 0.0, 0.0, fmi2False, 0.0));
         worst = std::max(worst, f.fmi2EnterInitializationMode(h.c()));
         return std::max(worst, f.fmi2ExitInitializationMode(h.c()));
       }},
      {"SetEarlierState", fmi2Error,
       [](Host &h) { return h.fmi().fmi2SetFMUstate(h.c(), h.earlier); }},
      {"NestedStep", fmi2Error,
       [](Host &h) { return h.fmi().fmi2DoStep(h.c(), h.time, 0.01, fmi2True); }},
      {"SetInput", fmi2Error, [](Host &h) { return h.setReal(vrInputRate, 0.5); }},
      {"SetLogging", fmi2Error,
       [](Host &h) { return h.fmi().fmi2SetDebugLogging(h.c(), fmi2False, 0, nullptr); }},
      {"FreeEarlierState", fmi2Error,
       [](Host &h) { return h.fmi().fmi2FreeFMUstate(h.c(), &h.earlier); }},
      {"ReadLevel", fmi2Error,
       [](Host &h) {
         const fmi2ValueReference vr = vrLevel;
         double v = NAN;
         return h.fmi().fmi2GetReal(h.c(), &vr, 1, &v);
       }},
      {"TakeState", fmi2OK, [](Host &h) { return h.fmi().fmi2GetFMUstate(h.c(), &h.taken); }},
  };
  return actions;
}

TEST_F(LoggerCallbacks, NestedCallsInsideAStepAreRefusedAndTheStepGoesOn) {
  const struct {
    const char *name;
    double tolerance; // 0: none given
    double from;      // the step's start
    double step;
    fmi2Status status; // of the step with a plain logger
  } steps[] = {
      {"RejectedTrials", 1e-4, 9.97, 0.01, fmi2OK},
      {"AcrossTheEmptying", 0.0, 15.5, 0.5, fmi2Error},
  };
  for (const auto &s : steps) {
    for (const LoggerAction &a : stepActions()) {
      SCOPED_TRACE(std::string(s.name) + " " + a.name);
      Host taker(fmi(), fmi2CoSimulation);
      Host twin(fmi(), fmi2CoSimulation);
      const double grid = s.tolerance > 0.0 ? 0.01 : 0.5;
      for (Host *h : {&taker, &twin}) {
        h->start(s.tolerance > 0.0, s.tolerance);
        h->stepTo(s.from, grid);
        ASSERT_EQ(h->fmi().fmi2GetFMUstate(h->c(), &h->earlier), fmi2OK);
        h->clearMessages();
      }
      ASSERT_FALSE(HasFatalFailure());
      taker.arm(fmi2Error, a.run);
      const fmi2Status status = fmi().fmi2DoStep(taker.c(), taker.time, s.step, fmi2True);
      EXPECT_EQ(fmi().fmi2DoStep(twin.c(), twin.time, s.step, fmi2True), s.status) << twin.dump();
      EXPECT_EQ(status, s.status) << taker.dump();
      ASSERT_TRUE(taker.acted) << taker.dump();
      EXPECT_EQ(taker.acting, a.expected) << taker.dump();
      if (a.expected == fmi2Error) {
        EXPECT_EQ(taker.count(std::string(a.name) == "ResetAndInitialize" ? "fmi2Reset: nested call"
                                                                          : "nested call",
                              fmi2Error),
                  1u)
            << taker.dump();
      }
      EXPECT_EQ(taker.messagesWithout({"nested call", "fmi2GetFMUstate"}),
                twin.messagesWithout({"nested call", "fmi2GetFMUstate"}));
      EXPECT_TRUE(taker.image() == twin.image()) << "right after the step";
      Trace traces[2];
      int k = 0;
      for (Host *h : {&taker, &twin}) {
        h->time += s.step;
        h->readAll(traces[k]);
        if (s.status == fmi2OK) h->step(traces[k], s.step);
        ++k;
      }
      EXPECT_TRUE(traces[0] == traces[1]) << text(traces[0]) << "\n" << text(traces[1]);
    }
  }
}

// A logger that answers every error message with a nested call, the
// refusals' own messages among them: each refusal's message draws one more
// call, which is refused without a message, and the step ends as it does
// with a plain logger.
TEST_F(LoggerCallbacks, ALoggerThatCallsAtEveryErrorEndsAtTheFirstRefusal) {
  Host taker(fmi(), fmi2CoSimulation);
  Host twin(fmi(), fmi2CoSimulation);
  for (Host *h : {&taker, &twin}) {
    h->start();
    h->stepTo(15.5, 0.5);
    h->clearMessages();
  }
  ASSERT_FALSE(HasFatalFailure());
  int calls = 0;
  taker.arm(
      fmi2Error,
      [&calls](Host &h) {
        ++calls;
        return h.fmi().fmi2Terminate(h.c());
      },
      true);
  EXPECT_EQ(fmi().fmi2DoStep(taker.c(), taker.time, 0.5, fmi2True), fmi2Error);
  EXPECT_EQ(fmi().fmi2DoStep(twin.c(), twin.time, 0.5, fmi2True), fmi2Error);
  const size_t twinErrors = twin.count("", fmi2Error);
  ASSERT_GT(twinErrors, 0u);
  EXPECT_EQ(taker.count("nested call", fmi2Error), twinErrors) << taker.dump();
  EXPECT_EQ(static_cast<size_t>(calls), 2 * twinErrors);
  EXPECT_EQ(taker.messagesWithout({"nested call"}), twin.messagesWithout({"nested call"}));
}

// ---------------------------------------------------------------------------
// A logger that calls back at a model warning in the middle of a good
// evaluation: the call gives exactly what it gives with a logger that calls
// nothing.  Reads of the instance are refused as nested; an FMU state is
// taken.
// ---------------------------------------------------------------------------

TEST_F(LoggerCallbacks, CallsAtAWarningLeaveTheRunningCallAsItIs) {
  const struct {
    const char *name;
    fmi2Type kind;
    int code;          // the injected model code
    fmi2Status status; // of the call with a plain logger
  } calls[] = {
      {"fmi2GetDerivatives", fmi2ModelExchange, kInjectWarning, fmi2OK},
      {"fmi2NewDiscreteStates", fmi2ModelExchange, kInjectWarning, fmi2OK},
      {"fmi2DoStep", fmi2CoSimulation, kInjectWarning, fmi2OK},
      // The warning inside a function frame, then a model error.
      {"fmi2GetDerivatives", fmi2ModelExchange, kInjectWarningThenErrorInFrame, fmi2Discard}};
  const std::vector<LoggerAction> actions = {
      {"ReadDerivative", fmi2Error,
       [](Host &h) {
         const fmi2ValueReference vr = vrDerivative;
         double v = NAN;
         return h.fmi().fmi2GetReal(h.c(), &vr, 1, &v);
       }},
      {"Derivatives", fmi2Error,
       [](Host &h) {
         double v = NAN;
         return h.fmi().fmi2GetDerivatives(h.c(), &v, 1);
       }},
      {"Terminate", fmi2Error, [](Host &h) { return h.fmi().fmi2Terminate(h.c()); }},
      {"TakeState", fmi2OK, [](Host &h) { return h.fmi().fmi2GetFMUstate(h.c(), &h.taken); }},
  };
  for (const auto &call : calls) {
    for (const LoggerAction &a : actions) {
      SCOPED_TRACE(std::string(call.name) + (call.status == fmi2OK ? " " : " failing ") + a.name);
      Host taker(injected(), call.kind);
      Host twin(injected(), call.kind);
      for (Host *h : {&taker, &twin}) {
        h->start();
        if (std::string(call.name) == "fmi2NewDiscreteStates") {
          ASSERT_EQ(h->fmi().fmi2EnterEventMode(h->c()), fmi2OK);
        } else if (call.kind == fmi2ModelExchange) {
          ASSERT_EQ(h->fmi().fmi2SetTime(h->c(), 0.25), fmi2OK);
          h->time = 0.25;
        }
        h->clearMessages();
      }
      ASSERT_FALSE(HasFatalFailure());
      taker.arm(fmi2Warning, a.run);
      inject(call.code);
      Trace traces[2];
      int k = 0;
      for (Host *h : {&taker, &twin}) {
        Trace &t = traces[k++];
        if (call.kind == fmi2CoSimulation) {
          t.statuses.push_back(h->fmi().fmi2DoStep(h->c(), 0.0, 0.5, fmi2True));
          h->time = 0.5;
        } else if (std::string(call.name) == "fmi2NewDiscreteStates") {
          fmi2EventInfo info{};
          t.statuses.push_back(h->fmi().fmi2NewDiscreteStates(h->c(), &info));
          t.statuses.push_back(info.newDiscreteStatesNeeded);
          t.statuses.push_back(info.terminateSimulation);
          t.statuses.push_back(h->fmi().fmi2EnterContinuousTimeMode(h->c()));
        } else {
          double der = NAN;
          t.statuses.push_back(h->fmi().fmi2GetDerivatives(h->c(), &der, 1));
          t.values.push_back(der);
        }
      }
      ASSERT_TRUE(taker.acted) << taker.dump();
      EXPECT_EQ(taker.acting, a.expected) << taker.dump();
      EXPECT_EQ(traces[0].statuses.front(), call.status) << taker.dump();
      EXPECT_EQ(taker.messagesWithout({"nested call", "fmi2GetFMUstate"}),
                twin.messagesWithout({"nested call", "fmi2GetFMUstate"}));
      // The pending text went out once, with the warning, and not again
      // with the messages of the logger's own call.
      const char *pending = "pending before the warning";
      EXPECT_EQ(taker.occurrences(pending), twin.occurrences(pending)) << taker.dump();
      inject(kInjectNothing);
      EXPECT_TRUE(taker.image() == twin.image()) << "right after the call";
      k = 0;
      for (Host *h : {&taker, &twin}) {
        Trace &t = traces[k++];
        h->readAll(t);
        for (int i = 0; i < 2; ++i) h->step(t, 0.25);
      }
      EXPECT_TRUE(traces[0] == traces[1]) << text(traces[0]) << "\n" << text(traces[1]);
    }
  }
}

// ---------------------------------------------------------------------------
// A logger that evaluates or frees another instance on the same thread, from
// inside a warning of an evaluation that holds temporaries: the evaluation
// finds its temporaries, its String and its function-name stack as it left
// them.
// ---------------------------------------------------------------------------

TEST_F(LoggerCallbacks, AnotherInstanceEvaluatedInsideAWarningLeavesTheTemporariesAlone) {
  const std::vector<LoggerAction> actions = {
      {"ReadOther", fmi2OK,
       [](Host &h) {
         const fmi2Status moved = h.otherFmi->fmi2SetTime(h.other, 0.3);
         double der = NAN;
         return std::max(moved, h.otherFmi->fmi2GetDerivatives(h.other, &der, 1));
       }},
      {"StepOther", fmi2OK,
       [](Host &h) { return h.otherFmi->fmi2DoStep(h.other, 0.0, 0.25, fmi2True); }},
      {"FreeOther", fmi2OK,
       [](Host &h) {
         h.otherFmi->fmi2FreeInstance(h.other);
         h.other = nullptr;
         return fmi2OK;
       }},
  };
  for (const fmi2Type kind : {fmi2ModelExchange, fmi2CoSimulation}) {
    for (const LoggerAction &a : actions) {
      SCOPED_TRACE(std::string(kindName(kind)) + " " + a.name);
      Host taker(injected(), kind);
      Host twin(injected(), kind);
      Host other(injected(),
                 std::string(a.name) == "StepOther" ? fmi2CoSimulation : fmi2ModelExchange,
                 "other");
      other.start();
      for (Host *h : {&taker, &twin}) {
        h->start();
        if (kind == fmi2ModelExchange) {
          ASSERT_EQ(h->fmi().fmi2SetTime(h->c(), 0.25), fmi2OK);
          h->time = 0.25;
        }
      }
      ASSERT_FALSE(HasFatalFailure());
      taker.other = other.c();
      taker.otherFmi = &injected();
      taker.arm(fmi2Warning, a.run);
      inject(kInjectHoldAcrossWarning);
      Trace traces[2];
      int k = 0;
      for (Host *h : {&taker, &twin}) {
        Trace &t = traces[k++];
        if (kind == fmi2CoSimulation) {
          t.statuses.push_back(h->fmi().fmi2DoStep(h->c(), 0.0, 0.5, fmi2True));
          h->time = 0.5;
        } else {
          double der = NAN;
          t.statuses.push_back(h->fmi().fmi2GetDerivatives(h->c(), &der, 1));
          t.values.push_back(der);
        }
      }
      inject(kInjectNothing);
      if (taker.other == nullptr) other.forget();
      ASSERT_TRUE(taker.acted) << taker.dump();
      EXPECT_EQ(taker.acting, a.expected) << other.dump();
      EXPECT_EQ(traces[0].statuses.front(), fmi2OK) << taker.dump();
      EXPECT_EQ(taker.count("held temporaries changed", fmi2Error), 0u) << taker.dump();
      for (int i = 0; i < 2; ++i) {
        Host &h = i == 0 ? taker : twin;
        h.readAll(traces[i]);
        h.step(traces[i], 0.25);
      }
      EXPECT_TRUE(traces[0] == traces[1]) << text(traces[0]) << "\n" << text(traces[1]);
    }
  }
}

// ---------------------------------------------------------------------------
// The option that silences model-error reports is the evaluating instance's,
// whichever instance was instantiated last, on any thread.
// ---------------------------------------------------------------------------

TEST_F(LoggerCallbacks, QuietReportsFollowTheEvaluatingInstance) {
  for (const bool quietLast : {true, false}) {
    for (const bool ownThread : {false, true}) {
      SCOPED_TRACE(std::string(quietLast ? "quiet instance last" : "plain instance last") +
                   (ownThread ? ", on another thread" : ""));
      std::unique_ptr<Host> plain;
      std::unique_ptr<Host> quiet;
      if (quietLast) {
        plain = std::make_unique<Host>(injected(), fmi2ModelExchange, "plain");
        quiet = std::make_unique<Host>(injected(), fmi2ModelExchange, "quiet");
      } else {
        quiet = std::make_unique<Host>(injected(), fmi2ModelExchange, "quiet");
        plain = std::make_unique<Host>(injected(), fmi2ModelExchange, "plain");
      }
      plain->start();
      quiet->start();
      ASSERT_FALSE(HasFatalFailure());
      double der = NAN;
      inject(kInjectQuiet);
      ASSERT_EQ(injected().fmi2SetTime(quiet->c(), 0.1), fmi2OK);
      ASSERT_EQ(injected().fmi2GetDerivatives(quiet->c(), &der, 1), fmi2OK);
      inject(kInjectError);
      const auto fail = [&der](Host &h, double t) {
        EXPECT_EQ(injected().fmi2SetTime(h.c(), t), fmi2OK);
        EXPECT_EQ(injected().fmi2GetDerivatives(h.c(), &der, 1), fmi2Discard) << h.dump();
      };
      if (ownThread) {
        testsupport::Thread([&] { fail(*plain, 0.2); }).join();
        testsupport::Thread([&] { fail(*quiet, 0.3); }).join();
      } else {
        fail(*plain, 0.2);
        fail(*quiet, 0.3);
      }
      inject(kInjectNothing);
      EXPECT_EQ(plain->count("injected failure", fmi2Error), 1u) << plain->dump();
      EXPECT_EQ(plain->count("The following error was detected at time: 0.2", fmi2Error), 1u)
          << plain->dump();
      EXPECT_EQ(quiet->count("injected failure", fmi2Error), 0u) << quiet->dump();
      EXPECT_EQ(quiet->count("dsblock_ failed", fmi2Error), 1u) << quiet->dump();
    }
  }
}

} // namespace
