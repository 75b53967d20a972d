// The failure paths of evaluations, met through the fmi2 functions as a host
// meets them, with the test build of the unit (vornwin3264_injected.so) that
// runs one piece of injected model code before the vessel's equations:
// evaluation memory of failed evaluations, a logger that calls back into the
// unit, the reason of a failed initialization, pending text, the
// function-name stack after a warning and the model's request to end the run.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/fmi/fmi_e2e.h"
#include "tests/fmi/injected/injected_model.h"
#include "tests/support/library.h"

namespace {

using e2e::vrLevel;
using fmihost::LogRecord;

fmihost::Fmi2Library &injectedLibrary() {
  static fmihost::Fmi2Library lib(INJECTED_UNIT_SO_PATH);
  return lib;
}

const fmihost::Fmi2Functions &fmi() { return injectedLibrary().fmi; }

void inject(int kind, double fromTime = -std::numeric_limits<double>::infinity()) {
  using Inject = void (*)(int, double);
  static const auto fn = reinterpret_cast<Inject>(
      testsupport::librarySymbol(injectedLibrary().handle(), "injectModelCode"));
  ASSERT_NE(fn, nullptr);
  fn(kind, fromTime);
}

class InjectedTest : public ::testing::Test {
protected:
  void SetUp() override {
    inject(kInjectNothing);
    liveBefore_ = fmihost::liveBlocks();
  }
  void TearDown() override {
    inject(kInjectNothing);
    if (c_ != nullptr) fmi().fmi2FreeInstance(c_);
    c_ = nullptr;
    EXPECT_EQ(fmihost::liveBlocks(), liveBefore_) << "blocks leaked";
  }

  fmi2Component instantiate(fmi2Type type, bool loggingOn = true,
                            const fmi2CallbackFunctions *functions = nullptr) {
    c_ = fmi().fmi2Instantiate("tank", type, FMI_MODEL_GUID, nullptr,
                               functions != nullptr ? functions : &host_.functions(), fmi2False,
                               loggingOn ? fmi2True : fmi2False);
    EXPECT_NE(c_, nullptr);
    EXPECT_EQ(fmi().fmi2SetupExperiment(c_, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    return c_;
  }
  // Initialized and in continuous-time mode (Model Exchange) or ready to
  // step (Co-Simulation).
  fmi2Component running(fmi2Type type, bool loggingOn = true,
                        const fmi2CallbackFunctions *functions = nullptr) {
    instantiate(type, loggingOn, functions);
    EXPECT_EQ(fmi().fmi2EnterInitializationMode(c_), fmi2OK);
    EXPECT_EQ(fmi().fmi2ExitInitializationMode(c_), fmi2OK);
    if (type == fmi2ModelExchange) {
      fmi2EventInfo info{};
      EXPECT_EQ(fmi().fmi2NewDiscreteStates(c_, &info), fmi2OK);
      EXPECT_EQ(fmi().fmi2EnterContinuousTimeMode(c_), fmi2OK);
    }
    return c_;
  }
  // The derivatives at time t, evaluated afresh.
  fmi2Status derivatives(double *der, double t = 0.0) {
    EXPECT_EQ(fmi().fmi2SetTime(c_, t), fmi2OK);
    return fmi().fmi2GetDerivatives(c_, der, 1);
  }
  size_t countMessages(const std::string &text, fmi2Status status) const {
    size_t n = 0;
    for (const LogRecord &m : host_.messages())
      if (m.status == status && m.message.find(text) != std::string::npos) ++n;
    return n;
  }
  size_t countAtLeast(fmi2Status status) const {
    size_t n = 0;
    for (const LogRecord &m : host_.messages())
      if (m.status >= status) ++n;
    return n;
  }

  fmihost::HostCallbacks host_;
  fmi2Component c_ = nullptr;
  size_t liveBefore_ = 0;
};

// ---------------------------------------------------------------------------
// Evaluation memory.
// ---------------------------------------------------------------------------

TEST_F(InjectedTest, FailedEvaluationsGiveTheirEvaluationMemoryBack) {
  const struct {
    const char *name;
    int kind;
  } cases[] = {{"reals", kInjectRealsThenError}, {"string", kInjectStringThenError}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    running(fmi2ModelExchange, false);
    inject(k.kind);
    double der = NAN;
    for (int i = 0; i < 600; ++i) {
      ASSERT_EQ(derivatives(&der), fmi2Discard) << i << "\n" << host_.dump();
    }
    EXPECT_EQ(countMessages("injected failure", fmi2Error), 600u) << "every failure is the model's";
    EXPECT_EQ(countMessages("Out of memory", fmi2Error), 0u);
    inject(kInjectNothing);
    EXPECT_EQ(derivatives(&der), fmi2OK) << host_.dump();
    EXPECT_TRUE(std::isfinite(der));

    // Another instance on the same thread initializes.
    fmihost::HostCallbacks other;
    fmi2Component second = fmi().fmi2Instantiate("second", fmi2ModelExchange, FMI_MODEL_GUID,
                                                 nullptr, &other.functions(), fmi2False, fmi2False);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(fmi().fmi2EnterInitializationMode(second), fmi2OK) << other.dump();
    EXPECT_EQ(fmi().fmi2ExitInitializationMode(second), fmi2OK) << other.dump();
    fmi().fmi2FreeInstance(second);
    fmi().fmi2FreeInstance(c_);
    c_ = nullptr;
    host_.clearMessages();
  }
}

// ---------------------------------------------------------------------------
// A logger that calls back into the unit.
// ---------------------------------------------------------------------------

struct ReadingLogger {
  fmi2Component component = nullptr;
  int reads = 0;
  fmi2Status readStatus = fmi2Fatal;
  double level = NAN;
};
ReadingLogger readingLogger;

// Reads the level (with the injected code switched off) from inside the
// failure message of the evaluation: a nested call, which the unit refuses.
void readingLog(fmi2ComponentEnvironment env, fmi2String name, fmi2Status status,
                fmi2String category, fmi2String message, ...) {
  fmihost::HostCallbacks::logger(env, name, status, category, message);
  if (readingLogger.reads == 0 &&
      std::string(message).find("dsblock_ failed") != std::string::npos) {
    ++readingLogger.reads;
    inject(kInjectNothing);
    const fmi2ValueReference vr = vrLevel;
    readingLogger.readStatus =
        fmi().fmi2GetReal(readingLogger.component, &vr, 1, &readingLogger.level);
  }
}

TEST_F(InjectedTest, FailedEvaluationStaysFailedWhenTheLoggerReadsAValue) {
  const fmi2CallbackFunctions functions{readingLog, fmihost::allocateMemory, fmihost::freeMemory,
                                        nullptr, &host_};
  readingLogger = ReadingLogger{};
  readingLogger.component = running(fmi2ModelExchange, true, &functions);
  inject(kInjectError);
  double der = NAN;
  EXPECT_EQ(derivatives(&der), fmi2Discard) << host_.dump();
  EXPECT_EQ(readingLogger.reads, 1);
  EXPECT_EQ(readingLogger.readStatus, fmi2Error);
  EXPECT_TRUE(std::isnan(readingLogger.level));
  EXPECT_EQ(countMessages("fmi2GetReal: nested call", fmi2Error), 1u) << host_.dump();
}

// ---------------------------------------------------------------------------
// A failed initialization says why, at the status it returns.
// ---------------------------------------------------------------------------

TEST_F(InjectedTest, UnsettledEventIterationAtExitOfInitializationSaysWhyAtError) {
  for (const fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
    for (const bool loggingOn : {true, false}) {
      SCOPED_TRACE(std::string(type == fmi2ModelExchange ? "ME" : "CS") +
                   (loggingOn ? " logging on" : " logging off"));
      instantiate(type, loggingOn);
      inject(kInjectEndlessPasses);
      EXPECT_EQ(fmi().fmi2EnterInitializationMode(c_), fmi2OK) << host_.dump();
      EXPECT_EQ(fmi().fmi2ExitInitializationMode(c_), fmi2Error) << host_.dump();
      EXPECT_EQ(countMessages("restart conditions failed", fmi2Error), 1u) << host_.dump();
      inject(kInjectNothing);
      fmi().fmi2FreeInstance(c_);
      c_ = nullptr;
      host_.clearMessages();
    }
  }
}

// ---------------------------------------------------------------------------
// Messages.
// ---------------------------------------------------------------------------

TEST_F(InjectedTest, FortyPendingMessagesAllArriveInOrder) {
  running(fmi2ModelExchange);
  host_.clearMessages();
  inject(kInjectFortyMessages);
  double der = NAN;
  EXPECT_EQ(derivatives(&der), fmi2OK);
  inject(kInjectNothing);
  EXPECT_EQ(fmi().fmi2Terminate(c_), fmi2OK); // its first line carries what is still pending
  std::string all;
  for (const LogRecord &m : host_.messages()) all += m.message;
  size_t at = 0;
  for (int i = 0; i < 40; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "message %02d of 40.\n", i);
    const size_t found = all.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << host_.dump();
    at = found + 1;
  }
}

TEST_F(InjectedTest, WarningInsideAFunctionFrameLeavesTheStackForTheLaterError) {
  running(fmi2ModelExchange);
  host_.clearMessages();
  inject(kInjectWarningThenErrorInFrame);
  double der = NAN;
  EXPECT_EQ(derivatives(&der), fmi2Discard);
  EXPECT_EQ(countMessages("injectedFunction", fmi2Warning), 1u) << host_.dump();
  EXPECT_EQ(countMessages("injected failure in a frame", fmi2Error), 1u) << host_.dump();
  EXPECT_EQ(countMessages("The stack of functions is:", fmi2Error), 1u) << host_.dump();
  EXPECT_EQ(countMessages("injectedFunction", fmi2Error), 1u) << host_.dump();
}

// ---------------------------------------------------------------------------
// The model's request to end the run.
// ---------------------------------------------------------------------------

TEST_F(InjectedTest, TerminateRequestInsideAStepEndsItWithDiscard) {
  running(fmi2CoSimulation);
  inject(kInjectTerminate);
  EXPECT_EQ(fmi().fmi2DoStep(c_, 0.0, 0.5, fmi2True), fmi2Discard) << host_.dump();
  fmi2Boolean terminated = fmi2False;
  EXPECT_EQ(fmi().fmi2GetBooleanStatus(c_, fmi2Terminated, &terminated), fmi2OK);
  EXPECT_EQ(terminated, fmi2True);
  double last = NAN;
  EXPECT_EQ(fmi().fmi2GetRealStatus(c_, fmi2LastSuccessfulTime, &last), fmi2OK);
  EXPECT_EQ(last, 0.0);
  EXPECT_EQ(countAtLeast(fmi2Error), 0u) << host_.dump();
  EXPECT_EQ(countMessages("terminated by model", fmi2Discard), 1u) << host_.dump();
}

struct EndCase {
  double endFrom; // the model asks to end the run at every evaluation from here on
  double step;
};

// The integrator evaluates the model at points beyond the communication point;
// an end request there ended steps that finish before the model's end (the
// steps from 1, 1.16, 0.7, 3, 5.77 at 1.2221, 1.1654, 0.7404, 3.4585, 5.7720;
// the step from 0 to the end at 0.25 before it).  Every step that ends before
// it computes and returns fmi2OK; the step that reaches it ends there with
// fmi2Discard and fmi2Terminated, its last successful time at the end.
TEST_F(InjectedTest, ModelsEndEndsTheStepThatReachesItThere) {
  const EndCase cases[] = {
      {2.0, 0.25}, {2.0, 0.01}, {1.05, 0.1}, {5.0, 0.5}, {9.0, 0.01}, {0.25, 0.25},
  };
  for (const EndCase &k : cases) {
    SCOPED_TRACE("end from " + std::to_string(k.endFrom) + ", steps of " + std::to_string(k.step));
    running(fmi2CoSimulation);
    inject(kInjectTerminate, k.endFrom);
    double t = 0.0;
    fmi2Status status = fmi2OK;
    for (int i = 0; status == fmi2OK && i < 10000; ++i) {
      t = k.step * i;
      status = fmi().fmi2DoStep(c_, t, k.step, fmi2True);
      if (t + k.step < k.endFrom - 1e-9) {
        EXPECT_EQ(status, fmi2OK) << "step from " << t << host_.dump();
      }
    }
    EXPECT_EQ(status, fmi2Discard) << host_.dump();
    EXPECT_LT(t, k.endFrom);
    EXPECT_GE(t + k.step, k.endFrom - 1e-9);
    fmi2Boolean terminated = fmi2False;
    EXPECT_EQ(fmi().fmi2GetBooleanStatus(c_, fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, fmi2True);
    double last = NAN;
    EXPECT_EQ(fmi().fmi2GetRealStatus(c_, fmi2LastSuccessfulTime, &last), fmi2OK);
    EXPECT_NEAR(last, k.endFrom, 1e-9 * (k.endFrom + 1.0));
    EXPECT_LE(last, k.endFrom);
    EXPECT_EQ(countAtLeast(fmi2Warning), 1u) << host_.dump(); // nothing but the end
    EXPECT_EQ(countMessages("fmi2DoStep: simulation terminated by model", fmi2Discard), 1u)
        << host_.dump();
    inject(kInjectNothing);
    fmi().fmi2FreeInstance(c_);
    c_ = nullptr;
    host_.clearMessages();
  }
}

// A read at a point where the model asks to end the run answers so however
// often it is repeated (they returned fmi2Discard the first time and fmi2OK
// after it); where the ended step stopped the model goes on, and every read
// there returns that point's values.
TEST_F(InjectedTest, ReadsAfterTheModelsEndGiveTheFirstReadsAnswerEveryTime) {
  const struct {
    const char *name;
    fmi2Type type;
    fmi2Status (*read)(fmi2Component, double *);
  } readers[] = {
      {"fmi2GetDerivatives", fmi2ModelExchange,
       [](fmi2Component c, double *v) { return fmi().fmi2GetDerivatives(c, v, 1); }},
      {"fmi2GetReal(der(level))", fmi2ModelExchange,
       [](fmi2Component c, double *v) {
         const fmi2ValueReference vr = e2e::vrAuxDerivative;
         return fmi().fmi2GetReal(c, &vr, 1, v);
       }},
      {"fmi2GetEventIndicators", fmi2ModelExchange,
       [](fmi2Component c, double *v) { return fmi().fmi2GetEventIndicators(c, v, 0); }},
      {"fmi2GetReal(level)", fmi2CoSimulation,
       [](fmi2Component c, double *v) {
         const fmi2ValueReference vr = vrLevel;
         return fmi().fmi2GetReal(c, &vr, 1, v);
       }},
  };
  for (const auto &r : readers) {
    SCOPED_TRACE(r.name);
    running(r.type);
    if (r.type == fmi2ModelExchange) {
      EXPECT_EQ(fmi().fmi2SetTime(c_, 0.25), fmi2OK);
    } else {
      EXPECT_EQ(fmi().fmi2DoStep(c_, 0.0, 0.25, fmi2True), fmi2OK);
      // A value set: the next read evaluates at this point.
      const fmi2ValueReference vr = e2e::vrInputRate;
      const double rate = 0.01;
      EXPECT_EQ(fmi().fmi2SetReal(c_, &vr, 1, &rate), fmi2OK);
    }
    inject(kInjectTerminate);
    for (int i = 0; i < 3; ++i) {
      double value = NAN;
      EXPECT_EQ(r.read(c_, &value), fmi2Discard) << "read " << i << host_.dump();
    }
    inject(kInjectNothing);
    fmi().fmi2FreeInstance(c_);
    c_ = nullptr;
    host_.clearMessages();
  }
  // Co-Simulation after the step that the model ended.
  running(fmi2CoSimulation);
  inject(kInjectTerminate, 1.05);
  fmi2Status status = fmi2OK;
  for (int i = 0; status == fmi2OK && i < 20; ++i) {
    status = fmi().fmi2DoStep(c_, 0.1 * i, 0.1, fmi2True);
  }
  ASSERT_EQ(status, fmi2Discard) << host_.dump();
  double last = NAN;
  EXPECT_EQ(fmi().fmi2GetRealStatus(c_, fmi2LastSuccessfulTime, &last), fmi2OK);
  const double root = std::sqrt(3.0) - 0.1 * std::sqrt(19.62) / 4.0 * last;
  for (int i = 0; i < 3; ++i) {
    const fmi2ValueReference vr[] = {vrLevel, e2e::vrAuxDerivative};
    double values[2] = {NAN, NAN};
    EXPECT_EQ(fmi().fmi2GetReal(c_, vr, 2, values), fmi2OK) << "read " << i << host_.dump();
    EXPECT_NEAR(values[0], root * root, 1e-4) << "read " << i;
    EXPECT_DOUBLE_EQ(values[1], -0.05 * std::sqrt(19.62 * values[0])) << "read " << i;
  }
}

// After fmi2Reset the status functions answer as for a fresh instance
// (fmi2Terminated stayed true, the last successful time that of the old
// run): after the model's end, after that and fmi2Terminate, and after a
// step refused because the model had ended the run.
TEST_F(InjectedTest, ResetClearsTheStatusOfTheRunBefore) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    running(fmi2CoSimulation);
    inject(kInjectTerminate, 2.0);
    fmi2Status status = fmi2OK;
    for (int i = 0; status == fmi2OK && i < 20; ++i) {
      status = fmi().fmi2DoStep(c_, 0.25 * i, 0.25, fmi2True);
    }
    ASSERT_EQ(status, fmi2Discard) << host_.dump();
    if (variant == 1) {
      EXPECT_EQ(fmi().fmi2Terminate(c_), fmi2OK);
    } else if (variant == 2) {
      EXPECT_EQ(fmi().fmi2DoStep(c_, 2.0, 0.25, fmi2True), fmi2Error);
    }
    inject(kInjectNothing);
    ASSERT_EQ(fmi().fmi2Reset(c_), fmi2OK) << host_.dump();
    fmi2Boolean terminated = fmi2True;
    EXPECT_EQ(fmi().fmi2GetBooleanStatus(c_, fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, fmi2False);
    double last = NAN;
    EXPECT_EQ(fmi().fmi2GetRealStatus(c_, fmi2LastSuccessfulTime, &last), fmi2OK);
    EXPECT_EQ(last, 0.0);
    // And the next run goes as the first.
    ASSERT_EQ(fmi().fmi2SetupExperiment(c_, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmi().fmi2EnterInitializationMode(c_), fmi2OK) << host_.dump();
    ASSERT_EQ(fmi().fmi2ExitInitializationMode(c_), fmi2OK);
    EXPECT_EQ(fmi().fmi2DoStep(c_, 0.0, 2.5, fmi2True), fmi2OK) << host_.dump();
    fmi().fmi2FreeInstance(c_);
    c_ = nullptr;
    host_.clearMessages();
  }
}

TEST_F(InjectedTest, TerminateRequestInsideAReadReachesTheHostAsTerminateSimulation) {
  const struct {
    const char *name;
    fmi2Status (*read)(fmi2Component);
  } readers[] = {
      {"fmi2GetDerivatives",
       [](fmi2Component c) {
         double der = NAN;
         return fmi().fmi2GetDerivatives(c, &der, 1);
       }},
      {"fmi2GetReal",
       [](fmi2Component c) {
         const fmi2ValueReference vr = e2e::vrOutflow;
         double value = NAN;
         return fmi().fmi2GetReal(c, &vr, 1, &value);
       }},
  };
  for (const auto &r : readers) {
    SCOPED_TRACE(r.name);
    running(fmi2ModelExchange);
    EXPECT_EQ(fmi().fmi2SetTime(c_, 0.25), fmi2OK);
    inject(kInjectTerminate);
    EXPECT_EQ(r.read(c_), fmi2Discard) << host_.dump();
    EXPECT_EQ(countAtLeast(fmi2Error), 0u) << host_.dump();
    EXPECT_EQ(countMessages("terminated by model", fmi2Discard), 1u) << host_.dump();
    fmi2Boolean enterEventMode = fmi2True;
    fmi2Boolean terminateSimulation = fmi2False;
    EXPECT_EQ(
        fmi().fmi2CompletedIntegratorStep(c_, fmi2True, &enterEventMode, &terminateSimulation),
        fmi2OK);
    EXPECT_EQ(terminateSimulation, fmi2True);
    inject(kInjectNothing);
    fmi().fmi2FreeInstance(c_);
    c_ = nullptr;
    host_.clearMessages();
  }
}

TEST_F(InjectedTest, TerminateRequestDuringInitializationIsNoError) {
  for (const fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
    SCOPED_TRACE(type == fmi2ModelExchange ? "ME" : "CS");
    instantiate(type);
    inject(kInjectTerminate);
    EXPECT_EQ(fmi().fmi2EnterInitializationMode(c_), fmi2Discard) << host_.dump();
    EXPECT_EQ(countAtLeast(fmi2Error), 0u) << host_.dump();
    EXPECT_EQ(countMessages("terminated by model", fmi2Discard), 1u) << host_.dump();
    if (type == fmi2CoSimulation) {
      fmi2Boolean terminated = fmi2False;
      EXPECT_EQ(fmi().fmi2GetBooleanStatus(c_, fmi2Terminated, &terminated), fmi2OK);
      EXPECT_EQ(terminated, fmi2True);
    }
    inject(kInjectNothing);
    fmi().fmi2FreeInstance(c_);
    c_ = nullptr;
    host_.clearMessages();
  }
}

} // namespace
