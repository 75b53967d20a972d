// The evaluation wrapper and everything built on it: initialization, the
// exit of initialization, the event iteration, event updating, terminate and
// the error path.
//
// Every evaluation of the FMI layer goes through fmiEvaluate, which picks the
// event phase from the instance state, marks the instance as the one under
// evaluation on this thread (so runtime messages reach its logger) and turns
// the success codes of the driver into 0.
#include "fmi/fmiEvaluate.h"
#include "fmi/fmiDriverCall.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fmi/fmiInstance.h"
#include "fmi/fmiLog.h"
#include "fmi/fmiResult.h"
#include "fmi/fmiStateMachine.h"
#include "fmi/fmiVariables.h"
#include "model/ModelInstanceData.h"
#include "model/model.h"
#include "model/model_data.h"
#include "source/runtime.h"

namespace {

// True for the three states that count as event mode; fmiEvaluate uses it to turn every evaluation
// in them into an event request.
constexpr bool inEventMode(int32_t state) {
  return state == fmiStateEventMode || state == fmiStateEventIteration ||
         state == fmiStateEventModeDone;
}

// Formats and logs only when the logger delivers fmi2OK messages, so the progress lines cost
// nothing when nobody reads them.
void logName(fmiInstance *c, const char *format, const char *name) {
  if (fmiLogDelivers(c, fmi2OK)) fmiLog(c, c->instanceName, fmi2OK, "", format, name);
}

} // namespace

// Picks the event phase from the state, calls the driver, then either takes the plain outcome or
// turns the driver's outcome into 0 or a reported QiErr; converged is filled on both ways.
int32_t fmiEvaluate(fmiInstance *c, int32_t request, const char *name, int32_t *converged) {
  ModelInstanceData *data = c->runtime;
  if (c->state == fmiStateInstantiated || c->state == fmiStateInitializationMode) {
    // Only an unset phase becomes 5, so a phase set by the caller survives:
    // fmiEvaluateInitialization presets 2 and fmiExitInitialization presets 4, and both reach the
    // driver unchanged.
    if (getEventPhase(data) == 0) setEventPhase(data, 5);
  } else if (inEventMode(c->state)) {
    // The flag is set by fmiEnterEventMode and by the Model Exchange exit of initialization, and
    // cleared here, so only the first evaluation after entering event mode gets phase 2.
    if (c->firstEvaluationInEventMode != 0) {
      setEventPhase(data, 2);
      c->firstEvaluationInEventMode = 0;
    } else if (getEventPhase(data) == 0) {
      setEventPhase(data, 5);
    }
    // Whatever the caller asked, an evaluation in event mode runs as an event request; the changed
    // request also reaches fmiEvaluationOutcome, whose noSolverReinit test compares against
    // kRequestEvent.
    request = kRequestEvent;
  }
  // A plain end leaves the phase 0 and lastQiErr 0, so the event iteration has converged and
  // nothing needs clearing or reporting.
  if (fmiCallDriver(c, &request)) [[likely]] {
    if (converged != nullptr) *converged = 1;
    return fmiPlainOutcome(c);
  }
  // Read before fmiEvaluationOutcome clears the phase; after that call the phase is always 0 and
  // converged would always be 1.
  if (converged != nullptr) *converged = getEventPhase(data) == 0 ? 1 : 0;
  const int32_t qiErr = fmiEvaluationOutcome(c, data, request);
  if (qiErr == 0) return 0;
  return fmiEvaluationFailed(c, data, name, qiErr);
}

int32_t fmiEvaluationFailed(fmiInstance *c, const ModelInstanceData *data, const char *name,
                            int32_t qiErr) {
  // The iteration count beyond its limit, with a record present, is what marks an event iteration
  // that did not settle; the message names the running call, or fmiEvaluate when none is recorded.
  if (data != nullptr && data->iteration > data->iterationLimit) {
    // The driver explains an event iteration that did not settle in plain
    // log lines, which a host without logging never sees.
    const fmiCall call = fmiThreadOf(c)->call;
    fmiLog(c, c->instanceName, fmi2Error, "",
           "%s: Finding consistent restart conditions failed at time: %.16G",
           call.name != nullptr ? call.name : "fmiEvaluate", c->time);
  }
  // A model's request to end the run gets no error line here; the callers report it as an end by
  // the model.
  if (name != nullptr && qiErr != kQiErrTerminated) {
    fmiLog(c, c->instanceName, fmi2Error, "", "%s: dsblock_ failed, QiErr = %d", name,
           static_cast<int>(qiErr));
  }
  // A nonzero lastQiErr makes fmiTerminalSection skip the terminal section and makes fmiEvaluated
  // false until a later call clears it.
  c->lastQiErr = qiErr;
  return qiErr;
}

// The record holds addresses of the instance's arrays and fields, so it must be built after they
// exist; fmiCallDriver writes evaluationRequest and the driver reports through computedLevel and
// lastQiErr. Without a runtime record the driver gets defaultInstanceData.
void fmiSetUpEvaluation(fmiInstance *c) {
  c->evaluation = {{&c->time, c->x, nullptr, c->u, c->p, nullptr, nullptr, c->xdot, c->y, c->w,
                    c->z, c->evaluationDuser, c->evaluationIuser, c->strings,
                    c->runtime != nullptr ? c->runtime : &defaultInstanceData},
                   &c->evaluationRequest,
                   &c->computedLevel,
                   &c->lastQiErr};
}

fmi2Status fmiEndedByModel(fmiInstance *c, const char *name) {
  fmiLog(c, c->instanceName, fmi2Discard, "", "%s: simulation terminated by model", name);
  c->terminatedByModel = 1;
  // The model asks to end the run at this point: a later read here asks it
  // again and answers as this call did.
  c->computedLevel = 0;
  return fmi2Discard;
}

namespace {

// The model asked to end the run while it was initialized: no error, but
// the run is over before it began.
fmi2Status endedByModelInInitialization(fmiInstance *c, const char *name) {
  (void)fmiEndedByModel(c, name);
  (void)fmiTerminateOnError(c);
  return fmi2Discard;
}

} // namespace

// Computed level -1 marks nothing as computed, and the preset phase 2 is kept by fmiEvaluate,
// which sets a phase in the initialization states only when none is set.
int32_t fmiEvaluateInitialization(fmiInstance *c) {
  c->computedLevel = -1;
  setEventPhase(c->runtime, 2);
  return fmiEvaluate(c, kRequestInitial, nullptr, nullptr);
}

fmi2Status fmiInitialize(fmiInstance *c) {
  // A call in the wrong state is refused with fmi2Warning and changes nothing.
  if (!fmiCheckState(c, fmiFunction::EnterInitializationMode)) return fmi2Warning;
  c->terminatedByModel = 0;
  // dssettings_ fills duser and iuser before the inline setting is read from iuser.
  dssettings_(c->duser, c->iuser);
  // Inline integration is turned on only for Co-Simulation with the setting nonzero, and then
  // fixed-step mode is forced as well; every other instance has it turned off.
  if (c->fmuType == fmi2CoSimulation && c->iuser[kIuserInlineSetting] != 0) {
    setInlineIntegration(c->runtime, 1);
    c->iuser[kIuserFixedStepMode] = 1;
  } else {
    setInlineIntegration(c->runtime, 0);
  }
  const int32_t qiErr = fmiEvaluateInitialization(c);
  // An end asked by the model is answered with fmi2Discard, yet the instance is still terminated.
  if (qiErr == kQiErrTerminated)
    return endedByModelInInitialization(c, fmiFunctionName(fmiFunction::EnterInitializationMode));
  if (qiErr != 0) {
    fmiLog(c, c->instanceName, fmi2Error, "", "fmiInitialize: dsblock_ failed, QiErr = %d",
           static_cast<int>(qiErr));
    fmiLog(c, c->instanceName, fmi2Error, "", "%s",
           "Unless otherwise indicated by error messages, possible errors are "
           "(non-exhaustive):\nThe model references external data that is not present on "
           "the target machine, at least not with the same location.\n");
    // fmiTerminateOnError returns fmi2Error anyway; fmi2Error is given here explicitly after the
    // two log lines.
    fmiTerminateOnError(c);
    return fmi2Error;
  }
  // The result is set up only after a successful initialization.
  if (c->resultGenerationOn == 1) fmiResultSetup(c);
  return fmi2OK;
}

fmi2Status fmiEnterInitializationModeME(fmiInstance *c) {
  const char *name = fmiFunctionName(fmiFunction::EnterInitializationMode);
  logName(c, "%s...", name);
  const fmi2Status status = fmiInitialize(c);
  if (status != fmi2OK) return status;
  // The state moves to initialization mode only on success; every failing path has already moved
  // it to terminated.
  c->state = fmiStateInitializationMode;
  logName(c, "%s completed", name);
  return fmi2OK;
}

fmi2Status fmiExitInitialization(fmiInstance *c, const char *name, int32_t target) {
  if (!fmiCheckState(c, fmiFunction::ExitInitializationMode, name)) return fmi2Warning;
  // Phase 4 is preset so fmiEvaluate, still in an initialization state, keeps it; it is cleared
  // after success so the next mode starts without a phase.
  setEventPhase(c->runtime, 4);
  const int32_t qiErr = fmiEvaluate(c, kRequestInitial, name, nullptr);
  if (qiErr == kQiErrTerminated) return endedByModelInInitialization(c, name);
  // Any other failure is already logged by fmiEvaluate, which was given the name.
  if (qiErr != 0) return fmiTerminateOnError(c);
  setEventPhase(c->runtime, 0);
  fmiResultStore(c, 1);
  c->state = target;
  return fmi2OK;
}

fmi2Status fmiExitInitializationMode(fmiInstance *c) {
  if (c->fmuType == fmi2CoSimulation) {
    // The Co-Simulation messages name the function without the 2.
    const char *name = "fmiExitInitializationMode";
    logName(c, "%s...", name);
    // Co-Simulation goes straight to continuous-time mode; Model Exchange goes to event mode
    // below.
    const fmi2Status status = fmiExitInitialization(c, name, fmiStateContinuousTimeMode);
    if (status != fmi2OK) return status;
    c->state = fmiStateContinuousTimeMode;
    logName(c, "%s completed", name);
    return fmi2OK;
  }
  const char *name = fmiFunctionName(fmiFunction::ExitInitializationMode);
  logName(c, "%s...", name);
  const fmi2Status status = fmiExitInitialization(c, name, fmiStateEventMode);
  if (status != fmi2OK) return status;
  // The next evaluation in event mode gets phase 2, as after fmiEnterEventMode.
  c->firstEvaluationInEventMode = 1;
  logName(c, "%s completed", name);
  return fmi2OK;
}

fmi2Status fmiEnterEventMode(fmiInstance *c) {
  const char *name = fmiFunctionName(fmiFunction::EnterEventMode);
  logName(c, "%s...", name);
  if (!fmiCheckState(c, fmiFunction::EnterEventMode)) return fmi2Warning;
  c->state = fmiStateEventMode;
  c->firstEvaluationInEventMode = 1;
  logName(c, "%s done", name);
  return fmi2OK;
}

fmi2Status fmiNewDiscreteStates(fmiInstance *c, fmi2EventInfo *info) {
  const char *name = fmiFunctionName(fmiFunction::NewDiscreteStates);
  logName(c, "%s...", name);
  if (c->fmuType == fmi2ModelExchange) fmiResultStore(c, 1);
  // The states before the iteration, compared below to report whether the continuous states
  // changed.
  std::copy_n(c->x, c->nx, c->xPrev);
  // After an event iteration that converged (or none at all), this call
  // starts a new one, whose passes count afresh (event phase 2); a master
  // may call again and again, setting inputs in between.  Only an
  // iteration that asked for more passes goes on counting (phase 3).
  const bool newIteration =
      c->state == fmiStateEventModeDone || c->state == fmiStateContinuousTimeMode;
  if (c->state == fmiStateReserved) c->state = fmiStateEventMode;
  // An instance without continuous states, or a Co-Simulation one, may call this from
  // continuous-time mode; it is moved into event mode before the state check so the check passes.
  if (c->state == fmiStateContinuousTimeMode && (c->nx == 0 || c->fmuType == fmi2CoSimulation)) {
    c->state = fmiStateEventMode;
  }
  if (!fmiCheckState(c, fmiFunction::NewDiscreteStates)) return fmi2Warning;
  // A repeated call after a converged iteration runs in event mode again; newIteration above has
  // already recorded it as a new iteration.
  if (c->state == fmiStateEventModeDone) c->state = fmiStateEventMode;

  int32_t converged = 0;
  int32_t qiErr = 0;
  // Values set since the last evaluation, outside the first evaluation in event mode, get a
  // phase-5 pass of their own before the iteration's pass.
  if (c->valuesChanged != 0 && c->firstEvaluationInEventMode == 0) {
    setEventPhase(c->runtime, 5);
    qiErr = fmiEvaluate(c, kRequestEvent, nullptr, &converged);
  }
  if (qiErr == 0) {
    setEventPhase(c->runtime, newIteration ? 2 : 3);
    // Nothing stays computed, so a read after the event evaluates again.
    c->computedLevel = 0;
    qiErr = fmiEvaluate(c, kRequestEvent, nullptr, &converged);
  }
  int32_t changed = 0;
  for (uint32_t i = 0; i < c->nx; ++i) {
    if (!(c->x[i] == c->xPrev[i])) changed = 1; // a NaN counts as different
  }
  info->valuesOfContinuousStatesChanged = changed;

  // An end asked by the model is no error: the call succeeds with terminateSimulation set and no
  // further event iteration asked.
  if (qiErr == kQiErrTerminated) {
    logName(c, "%s: simulation terminated by model", name);
    info->newDiscreteStatesNeeded = fmi2False;
    info->terminateSimulation = fmi2True;
    info->nominalsOfContinuousStatesChanged = fmi2False;
    info->nextEventTimeDefined = fmi2False;
    info->nextEventTime = 1e37;
    c->state = fmiStateEventModeDone;
    c->terminatedByModel = 1;
    return fmi2OK;
  }
  if (qiErr != 0) {
    fmiLog(c, c->instanceName, fmi2Error, "", "%s: dsblock_ failed, QiErr = %d", name,
           static_cast<int>(qiErr));
    return fmiTerminateOnError(c);
  }
  // After a successful event evaluation the reset Booleans go back to their stored values.
  if (booleanResetCount > 0) {
    (void)fmiSetBoolean(c, booleanResetReferences, booleanResetCount, c->booleanResetValues);
  }
  // A converged iteration ends in EventModeDone and the next call starts afresh with phase 2;
  // otherwise EventIteration makes the next call go on counting with phase 3.
  if (converged != 0) {
    info->newDiscreteStatesNeeded = fmi2False;
    c->state = fmiStateEventModeDone;
    c->lastNewDiscreteStatesNeeded = 0;
  } else {
    info->newDiscreteStatesNeeded = fmi2True;
    c->state = fmiStateEventIteration;
    c->lastNewDiscreteStatesNeeded = 1;
  }
  info->terminateSimulation = fmi2False;
  info->nominalsOfContinuousStatesChanged = fmi2False;
  const double nextEvent = c->duser[kDuserNextTimeEvent];
  // A value of 1e37 or more means no next time event; 5.0 reports an event at time 5.
  if (nextEvent < 1e37) {
    info->nextEventTimeDefined = fmi2True;
    info->nextEventTime = nextEvent;
  } else {
    info->nextEventTimeDefined = fmi2False;
  }
  c->inputsChanged = 0;
  c->jacobianOutdated = 1;
  logName(c, "%s completed", name);
  return fmi2OK;
}

// With the inline setting 0, an auxiliaries pass comes first; the event pass then runs with phase
// 4 while an event iteration is underway, else 0.
fmi2Status fmiEventUpdate(fmiInstance *c, int32_t *terminated) {
  int32_t converged = 0;
  int32_t qiErr = 0;
  if (c->iuser[kIuserInlineSetting] == 0) {
    qiErr = fmiEvaluate(c, kRequestAuxiliaries, nullptr, &converged);
    *terminated = 0;
  }
  if (qiErr == 0) {
    setEventPhase(c->runtime, c->eventIterationUnderway != 0 ? 4 : 0);
    c->computedLevel = 0;
    qiErr = fmiEvaluate(c, kRequestEvent, nullptr, &converged);
    *terminated = 0;
  }
  if (qiErr == kQiErrTerminated) {
    fmiLog(c, c->instanceName, fmi2OK, "", "event updating: simulation terminated by model");
    *terminated = 1;
    return fmi2OK;
  }
  if (qiErr != 0) {
    fmiLog(c, c->instanceName, fmi2Error, "", "event updating: dsblock_ failed, QiErr = %d",
           static_cast<int>(qiErr));
    return fmiTerminateOnError(c);
  }
  c->jacobianOutdated = 1;
  // The last event pass decides whether more discrete-state passes are needed.
  c->lastNewDiscreteStatesNeeded = converged != 0 ? 0 : 1;
  return fmi2OK;
}

fmi2Status fmiEnterContinuousTimeMode(fmiInstance *c) {
  const char *name = fmiFunctionName(fmiFunction::EnterContinuousTimeMode);
  logName(c, "%s...", name);
  if (!fmiCheckState(c, fmiFunction::EnterContinuousTimeMode)) return fmi2Warning;
  // The result is stored at the event point before the state changes.
  fmiResultStore(c, 1);
  c->state = fmiStateContinuousTimeMode;
  logName(c, "%s done", name);
  return fmi2OK;
}

fmi2Status fmiTerminateME(fmiInstance *c) {
  const char *name = fmiFunctionName(fmiFunction::Terminate);
  if (!fmiCheckState(c, fmiFunction::Terminate)) return fmi2Warning;
  fmiLog(c, c->instanceName, fmi2OK, "", "fmi2Terminate");
  // The state becomes terminated whatever the terminal section reports; its status is what the
  // call returns.
  const fmi2Status status = fmiTerminalSection(c, name);
  fmiProfilingReport(c);
  fmiResultFinish(c);
  c->state = fmiStateTerminated;
  return status;
}

// Model Exchange terminates through fmiTerminateME and has no integrator entry.
const fmiKindOperations fmiModelExchangeOperations{fmiTerminateME, nullptr};

// Dispatches through the instance's operations, so each kind ends in its own way.
fmi2Status fmiTerminate(fmiInstance *c) { return c->operations->terminate(c); }

fmi2Status fmiTerminalSection(fmiInstance *c, const char *name) {
  // An instance that is not initialized (never, or not since a reset) has no
  // simulation to end: its terminal section does not run.
  if (c->lastQiErr != 0 || c->terminatedByModel != 0 || c->state == fmiStateInstantiated) {
    return fmi2OK;
  }
  int32_t request = kRequestTerminal;
  (void)fmiCallDriver(c, &request);
  // Success codes count as success, and an end asked by the model is not a failure of the terminal
  // section.
  if (qiErrIsSuccess(c->lastQiErr)) c->lastQiErr = 0;
  if (c->lastQiErr != 0 && c->lastQiErr != kQiErrTerminated) {
    fmiLog(c, c->instanceName, fmi2Error, "",
           "%s: calling terminal section of dsblock_ failed, QiErr = %d", name,
           static_cast<int>(c->lastQiErr));
    return fmi2Error;
  }
  return fmi2OK;
}

fmi2Status fmiTerminateOnError(fmiInstance *c) {
  // A never-initialized instance is marked terminated directly; an initialized one first runs its
  // kind's terminate, and one already terminated is left alone.
  if (c->state == fmiStateInstantiated) {
    c->state = fmiStateTerminated;
  } else if (c->state != fmiStateTerminated) {
    (void)fmiTerminate(c);
    c->state = fmiStateTerminated;
  }
  return fmi2Error;
}

void fmiProfilingReport(fmiInstance *c) {
  int32_t count = 0;
  const ProfileBlock *table = getProfilingTable(c->runtime, &count);
  if (table == nullptr || count <= 0) return;
  // The overhead is the smallest minTime among the called blocks and is taken off each block's
  // times. Example: minimum 2 us, a block called 10 times with total 1e-4 s gives t = 8e-5 s and a
  // mean of 8 us.
  count = std::min(count, kModelProfileBlocks); // never beyond the model's table
  long long totalCalls = 0;
  double overhead = 0.0;
  bool first = true;
  size_t width = 14;
  for (int32_t i = 0; i < count; ++i) {
    const ProfileBlock &b = table[i];
    if (b.callCount <= 0) continue;
    totalCalls += b.callCount;
    overhead = first ? b.minTime : std::min(overhead, b.minTime);
    first = false;
    const size_t length = b.name != nullptr ? std::strlen(b.name) : 0;
    width = std::max(width, length);
  }
  if (totalCalls == 0) return;
  // The name column is at least 14 and at most 100 wide; the header pads "Name of block" (13
  // characters) with w-13 spaces, and longer names are cut to w characters.
  width = std::min<size_t>(width, 100);
  const int w = static_cast<int>(width);
  fmiLog(c, c->instanceName, fmi2OK, "",
         "\nProfiling information for the blocks.\n"
         "Estimated overhead per call %11.2f[us] total %12.3f[s]\n"
         "the estimated overhead has been subtracted below.\n"
         "Name of block%*s, Block, Total CPU[s], Mean[us]    ( Min[us]    to Max[us]    ),"
         "   Called\n",
         overhead * 1e6, static_cast<double>(totalCalls) * overhead, w - 13, "");
  for (int32_t i = 0; i < count; ++i) {
    const ProfileBlock &b = table[i];
    if (b.callCount <= 0) continue;
    const double t = b.totalTime - b.callCount * overhead;
    fmiLog(c, "", fmi2OK, "", "%-*.*s: %5d, %12.3f, %11.2f (%11.2f to %11.2f), %8d\n", w, w,
           b.name != nullptr ? b.name : "", static_cast<int>(i), t, t / b.callCount * 1e6,
           (b.minTime - overhead) * 1e6, (b.maxTime - overhead) * 1e6,
           static_cast<int>(b.callCount));
  }
}
