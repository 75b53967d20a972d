// The driver call of the FMI layer's evaluations, and the evaluation of a
// stepping Co-Simulation instance built on it inline: the step evaluates
// at its communication point at every step, and the call of fmiEvaluate
// with its tests of the state would cost as much as its own work.
// (fmi/fmiEvaluate.cpp holds fmiEvaluate, the way of every other evaluation.)
#pragma once

#include <cstdint>

#include "fmi/fmiEvaluate.h"
#include "fmi/fmiInstance.h"
#include "fmi/fmiLog.h"
#include "model/ModelInstanceData.h"
#include "source/runtime.h"

// Sets the evaluating instance of the calling thread for the duration of
// one driver call.
class fmiEvaluatingScope {
public:
  explicit fmiEvaluatingScope(fmiInstance *c)
      : thread_(fmiThreadOf(c)), previous_(thread_->evaluating) {
    thread_->evaluating = c;
  }
  ~fmiEvaluatingScope() { thread_->evaluating = previous_; }
  fmiEvaluatingScope(const fmiEvaluatingScope &) = delete;
  fmiEvaluatingScope &operator=(const fmiEvaluatingScope &) = delete;
  // The runtime's record of the thread, for the driver.
  ThreadContext *runtime() const { return fmiRuntimeRecord(thread_); }

private:
  fmiThreadState *thread_;
  fmiInstance *previous_;
};

// One driver call with the instance's arrays: the steps shared by every
// evaluation and the terminal section.  The outcome is in lastQiErr.  With
// Usual, the caller knows the instance not sent the general ways.  True
// when the driver ran the call as a plain call that ended plainly (QiErr 0,
// the event phase of the instance's record 0: dsblockEvaluate).
template <bool Usual = false>
[[gnu::always_inline]] inline bool fmiCallDriver(fmiInstance *c, int32_t *request) {
  c->lastQiErr = 0;
  copyExtraArraysIn(c->runtime, c->extra1, c->extra2);
  bool plainlyDone = false;
  {
    fmiEvaluatingScope scope(c);
    // c->evaluation.request is the address of evaluationRequest.
    const int32_t value = *request;
    c->evaluationRequest = value;
    if (!Usual && c->generalPaths != 0) [[unlikely]] {
      // The general way (tests): the thread's record looked up anew, the
      // equations looking it up once more to end their evaluation, the
      // driver's general way for a plain call too.
      c->evaluation.reserved = nullptr;
      (void)dsblockInstanceCallGeneral(getThreadContext(), c->evaluation);
    } else {
      ThreadContext *runtime = scope.runtime();
      c->evaluation.reserved = runtime;
      plainlyDone = dsblockEvaluate(runtime, c->evaluation, value);
    }
    *request = c->evaluationRequest;
  }
  copyExtraArraysOut(c->runtime, c->extra1, c->extra2);
  return plainlyDone;
}

// A value set on a stepping Co-Simulation instance stays pending for its
// next fmi2DoStep, which restarts the integrator with it, whatever was
// evaluated in between.
[[gnu::always_inline]] inline void fmiKeepValuesPending(fmiInstance *c) {
  if (c->valuesChanged != 0 && c->fmuType == fmi2CoSimulation &&
      c->state == fmiStateContinuousTimeMode) {
    c->inputsChanged = 1;
  }
  c->valuesChanged = 0;
}

// What fmiEvaluate does after its driver call: the event phase of data (the
// instance's runtime record when the evaluation began) cleared, a
// value set on a stepping Co-Simulation instance kept pending for its next
// step, the success codes turned into 0.  Returns the outcome (QiErr).
[[gnu::always_inline]] inline int32_t fmiEvaluationOutcome(fmiInstance *c, ModelInstanceData *data,
                                                           int32_t request) {
  setEventPhase(data, 0);
  fmiKeepValuesPending(c);
  c->noSolverReinit =
      request == kRequestEvent && (c->lastQiErr == -995 || c->lastQiErr == -993) ? 1 : 0;
  if (qiErrIsSuccess(c->lastQiErr)) c->lastQiErr = 0;
  // The outcome of this call, whatever a logger that calls back into the
  // unit evaluates meanwhile.
  return c->lastQiErr;
}

// fmiEvaluationOutcome after a driver call that ended plainly
// (fmiCallDriver): the event phase of the instance's record is 0 already
// (data is that record), lastQiErr is 0 and so is the outcome.
[[gnu::always_inline]] inline int32_t fmiPlainOutcome(fmiInstance *c) {
  fmiKeepValuesPending(c);
  c->noSolverReinit = 0;
  return 0;
}

// The reports of a failed evaluation (qiErr not 0) of the call name (null:
// none), data as for fmiEvaluationOutcome; returns qiErr.
int32_t fmiEvaluationFailed(fmiInstance *c, const ModelInstanceData *data, const char *name,
                            int32_t qiErr);

// fmiEvaluate(c, request, name, nullptr) for an instance in continuous-time
// mode (a stepping Co-Simulation instance), where it picks no event phase
// and keeps the request: the same steps, inline.  (An instance sent the
// general ways, generalPaths, takes fmiEvaluate.)
//
// With Known, the caller knows the instance in continuous-time mode and not
// sent the general ways (it has tested both itself, and nothing since could
// change them), and those tests are left out.
template <bool Known = false>
[[gnu::always_inline]] inline int32_t fmiEvaluateStepping(fmiInstance *c, int32_t request,
                                                          const char *name) {
  if (!Known && (c->state != fmiStateContinuousTimeMode || c->generalPaths != 0)) [[unlikely]] {
    return fmiEvaluate(c, request, name, nullptr);
  }
  if (fmiCallDriver<Known>(c, &request)) [[likely]]
    return fmiPlainOutcome(c);
  // The instance's record, the same as when the evaluation began: an
  // instance keeps its record for its life.
  ModelInstanceData *data = c->runtime;
  const int32_t qiErr = fmiEvaluationOutcome(c, data, request);
  if (qiErr == 0) [[likely]]
    return 0;
  return fmiEvaluationFailed(c, data, name, qiErr);
}
