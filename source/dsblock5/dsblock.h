// The evaluation driver: the one entry through which the model's equations
// are evaluated, with its event iteration, homotopy fallback, re-entrance
// guard and error recovery.  The operators that generated code calls and the
// accessors of the instance under evaluation are in runcontrol.h.
#pragma once

#include <cstdint>

#include "model/ModelInstanceData.h"
#include "source/dsblock5/model_interface.h"
#include "source/dsblock5/runcontrol.h"
#include "source/error_path.h"

// QiErr codes of the driver.
inline constexpr int32_t kQiErrOk = 0;
inline constexpr int32_t kQiErrError = 1;
inline constexpr int32_t kQiErrDelayAllocation = -500;
inline constexpr int32_t kQiErrHomotopyStep = -996;
inline constexpr int32_t kQiErrHomotopyStart = -997;
inline constexpr int32_t kQiErrRunControl = -998;
inline constexpr int32_t kQiErrTerminated = -999;

// The codes that count as success: 0 and -995 to -990.
constexpr bool qiErrIsSuccess(int32_t qiErr) {
  return qiErr == kQiErrOk || (qiErr >= -995 && qiErr <= -990);
}

// Request codes.
inline constexpr int32_t kRequestInitial = 0;
inline constexpr int32_t kRequestOutputs = 1;
inline constexpr int32_t kRequestDerivatives = 2;
inline constexpr int32_t kRequestAuxiliaries = 3;
inline constexpr int32_t kRequestEverything = 4;
inline constexpr int32_t kRequestEvent = 5;
inline constexpr int32_t kRequestTerminal = 7;

// Evaluates the equations of `instance` (not null) for *request.  The
// outcome is in *QiErr; the function always returns 0.  The arrays belong
// to the caller.  The calling thread's instance binding is the same after
// the call as before it.
int dsblockInstance_(int32_t *request, int32_t *computedLevel, double *time, double *X,
                     void *reserved, double *U, double *DP, int32_t *IP, int32_t *LP, double *F,
                     double *Y, double *W, double *Z, double *DUSER, int32_t *IUSER, char **strings,
                     ModelInstanceData *instance, int32_t *QiErr);

// dsblockInstance_ for a caller that holds the calling thread's record
// already (context: what getThreadContext gives the thread, null when it has
// none): the same evaluation without looking the record up again.  The
// equations and hooks receive context as their fifth argument (reserved is
// not used).
struct ThreadContext;
int dsblockInstanceIn(ThreadContext *context, int32_t *request, int32_t *computedLevel,
                      double *time, double *X, void *reserved, double *U, double *DP, int32_t *IP,
                      int32_t *LP, double *F, double *Y, double *W, double *Z, double *DUSER,
                      int32_t *IUSER, char **strings, ModelInstanceData *instance, int32_t *QiErr);

// The arguments of dsblockInstance_ as one record: those the equations share
// with the hooks (instance not null), then the request, the computed level
// and QiErr.  The fifth argument, which the callers of dsblockInstance_
// leave null, holds here the calling thread's record (context, null when it
// has none): the equations end their evaluation on it (endEvaluationIn)
// without looking it up again.
struct DsblockCall : ModelHookArgs {
  int32_t *request;
  int32_t *computedLevel;
  int32_t *QiErr;
};

// dsblockInstanceIn with the arguments in one record (reserved: context),
// for a caller that keeps them together.
int dsblockInstanceCall(ThreadContext *context, const DsblockCall &call);
// The same on the driver's general way for every call, a plain one too
// (where dsblockInstanceCall takes its short way): for the tests that
// compare the two ways.  reserved may be null: the equations then look the
// thread's record up themselves.
int dsblockInstanceCallGeneral(ThreadContext *context, const DsblockCall &call);

// ---- A plain call, inline for the driver's callers ------------------------------
// Most evaluations are plain: a request for outputs, derivatives or auxiliaries
// outside any event iteration, with no change pending.  Their driver call is
// little more than a run of the equations under the recovery point, and the
// call of the driver and its argument record would cost as much as that: so
// dsblockEvaluate runs a plain call inline, in its caller, and hands every
// other call, and whatever a plain call's equations ask for beyond a plain
// pass, to the driver's general way (dsblock.cpp).  Both take the same steps.
namespace dsblock {

// Puts the thread's binding (its binding without a record when its record
// could not be allocated) and the instance's guard back on every exit.
class BindingRestore {
public:
  BindingRestore(ThreadContext *context, ModelInstanceData *instance)
      : context_(context), instance_(instance),
        binding_(context != nullptr ? context->currentInstance : recordlessBinding().instance),
        busy_(instance->busy) {}
  ~BindingRestore() {
    instance_->busy = busy_;
    if (context_ != nullptr) {
      bindInstance(context_, binding_);
    } else {
      bindWithoutRecord(binding_);
    }
  }
  BindingRestore(const BindingRestore &) = delete;
  BindingRestore &operator=(const BindingRestore &) = delete;

private:
  ThreadContext *context_;
  ModelInstanceData *instance_;
  ModelInstanceData *binding_;
  int32_t busy_;
};

// BindingRestore for a thread with its record (callPlain) and an instance
// not under evaluation: the binding put back as it was, with no test, and
// the guard back to 0.
class RecordBindingRestore {
public:
  RecordBindingRestore(ThreadContext *context, ModelInstanceData *instance)
      : context_(context), instance_(instance), binding_(context->currentInstance) {}
  ~RecordBindingRestore() {
    instance_->busy = 0;
    context_->currentInstance = binding_;
  }
  RecordBindingRestore(const RecordBindingRestore &) = delete;
  RecordBindingRestore &operator=(const RecordBindingRestore &) = delete;

private:
  ThreadContext *context_;
  ModelInstanceData *instance_;
  ModelInstanceData *binding_;
};

// The evaluation memory of the thread at the entry of a call.  A completed
// evaluation releases its temporaries itself (endEvaluation); one that ends
// through the error path gives them back here, so that a failing model can
// never fill the buffers that later evaluations of the thread need.
class EvaluationMemory {
public:
  explicit EvaluationMemory(ThreadContext *context)
      : context_(context), mark_(context != nullptr ? context->currentMark : MemoryMark{}),
        stringmark_(context != nullptr ? context->stringmark : nullptr),
        area_(context != nullptr ? context->simplestring : nullptr) {}
  // Back to the positions at entry; to the buffer starts when the buffers
  // were allocated (or replaced) since.
  void giveBack() const {
    if (context_ == nullptr || context_->EndRealbuffer == nullptr) return;
    if (area_ != nullptr && context_->simplestring == area_) {
      context_->currentMark = mark_;
      context_->stringmark = stringmark_;
    } else {
      context_->currentMark = context_->startMark;
      context_->stringmark = context_->simplestring;
    }
  }

private:
  ThreadContext *context_;
  MemoryMark mark_;
  char *stringmark_;
  char *area_;
};

// A plain call: a request (its value) for outputs, derivatives or
// auxiliaries (1, 2 or 3) of an instance that is not under evaluation
// (busy 0), outside an event iteration (event phase 0), with no parameter or
// String change pending (the change count is the one last taken up).  It is
// no initial call and no event call, and its evaluation takes one pass: its
// prologue and pass preparation come down to a few flags, which callPlain
// writes out for it.
inline bool plainCall(const ModelInstanceData *d, int32_t request, int32_t changeCount) {
  return static_cast<uint32_t>(request) - 1u <= 2u && (d->eventPhase | d->busy) == 0 &&
         d->lastChangeCount == changeCount;
}

// The common outcome of a run of the equations: completed with QiErr 0 and
// no homotopy method under way (the driver's rules leave it as it is).
inline bool plainlyCompleted(const DsblockCall &c, bool completed) {
  return completed && *c.QiErr == 0 && c.instance->inHomotopy == 0;
}

// After the one pass of a plain call: true when the driver would go straight
// to the end of the passes and that would do no more than set the computed
// level (no further pass, no event, no failed iteration, nothing to log, no
// fixed-step mode).
inline bool plainPassEnds(const DsblockCall &c) {
  const ModelInstanceData *d = c.instance;
  return (d->repeatPass | d->eventPhase | d->needPass | d->relationChanged | d->initial |
          d->initialCallPending | d->eventFlag | c.IUSER[kIuserFixedStepMode]) == 0 &&
         d->iteration <= d->iterationLimit;
}

// The usual end of a plain call's run of the equations, tested at once:
// plainlyCompleted and plainPassEnds hold, and no status was set.  The call
// then ends with QiErr 0, its event phase 0.  d: c.instance.
inline bool plainlyDone(const DsblockCall &c, const ModelInstanceData *d) {
  return (*c.QiErr | d->inHomotopy | d->status | d->repeatPass | d->eventPhase | d->needPass |
          d->relationChanged | d->initial | d->initialCallPending | d->eventFlag |
          c.IUSER[kIuserFixedStepMode]) == 0 &&
         d->iteration <= d->iterationLimit;
}

// The rest of a plain call on the driver's general way: after a run of its
// equations that did not plainly complete, and after a pass that did not
// end as plain passes do.  The arguments come as a copy, so that the caller's
// own need not be laid out in memory.
void continuePlainRun(DsblockCall call, ErrorRecoveryScope &scope, const EvaluationMemory &memory,
                      bool completed);
void continuePlainPass(DsblockCall call, ErrorRecoveryScope &scope, const EvaluationMemory &memory);

// A plain call (plainCall) of a thread with its record (context): the steps
// of the driver's general way for it, in the same order.  True when it ended
// plainly (plainlyDone): QiErr 0, the event phase 0 and the computed level
// the request.
[[gnu::always_inline]] inline bool callPlain(ThreadContext *context, const DsblockCall &c) {
  ModelInstanceData *d = c.instance;
  int32_t *const IUSER = c.IUSER;
  RecordBindingRestore restore(context, d);
  context->currentInstance = d;
  d->busy = 1;
  ErrorRecoveryScope scope(context);
  const EvaluationMemory memory(context);
  d->time = *c.time;
  // No initial call, the change flags cleared (event phase 0), no parameter
  // change, no event call.  (Neighbours in the record are written together.)
  const int32_t changeCount = IUSER[kIuserChangeCount];
  d->eventThisCall = 0;
  d->initial = 0;
  d->needPass = 0;
  d->stringsChanged = 0;
  d->changeFlags[0] = d->changeFlags[1] = 0;
  d->keepParametersChanged = 0;
  d->parametersChanged = 0;
  d->eventFlag = 0;
  d->iteration = 1;
  d->homotopyStepReduced = 0;
  d->status = 0;
  d->repeatPass = 0;
  IUSER[kIuserEventFlag] = 0;
  IUSER[kIuserCallWord] = 0;
  // (Pass preparation: the pass counter restarts, event phase below 3,
  // nothing else for a call that is no event call; pass start: from 0 to 1,
  // neither an event pass nor pass 11 or 22, the pass flags cleared above.)
  const bool completed = scope.run([&] {
    dsequations_(c.request, c.computedLevel, c.time, c.X, c.reserved, c.U, c.DP, c.IP, c.LP, c.F,
                 c.Y, c.W, c.Z, c.DUSER, c.IUSER, c.strings, c.instance, c.QiErr);
  });
  if (completed && plainlyDone(c, d)) [[likely]] {
    // The end of the passes (event phase, initial and initialCallPending
    // are 0 already), the return of the pass loop (no status) and a
    // successful call.
    *c.computedLevel = *c.request;
    d->lastChangeCount = changeCount;
    return true;
  }
  if (!plainlyCompleted(c, completed)) {
    continuePlainRun(c, scope, memory, completed);
  } else if (!plainPassEnds(c)) {
    continuePlainPass(c, scope, memory);
  } else {
    *c.computedLevel = *c.request;
    if (d->status != 0 && *c.QiErr == 0) *c.QiErr = d->status;
  }
  if (qiErrIsSuccess(*c.QiErr) || *c.QiErr == kQiErrTerminated) {
    d->lastChangeCount = changeCount;
  } else {
    // A failed call computed nothing (and its change stays pending).
    *c.computedLevel = 0;
  }
  return false;
}

} // namespace dsblock

// dsblockInstanceCall with a plain call run inline; request: *c.request
// (which the caller has just written).  True when the call was plain and
// ended plainly (callPlain).
[[gnu::always_inline]] inline bool dsblockEvaluate(ThreadContext *context, const DsblockCall &c,
                                                   int32_t request) {
  if (context != nullptr && dsblock::plainCall(c.instance, request, c.IUSER[kIuserChangeCount]))
      [[likely]] {
    return dsblock::callPlain(context, c);
  }
  // A copy: the caller's record stays where its fields are (see continuePlainRun).
  (void)dsblockInstanceCall(context, DsblockCall{c});
  return false;
}

// dsblockInstance_ on defaultInstanceData.
int dsblock_(int32_t *request, int32_t *computedLevel, double *time, double *X, void *reserved,
             double *U, double *DP, int32_t *IP, int32_t *LP, double *F, double *Y, double *W,
             double *Z, double *DUSER, int32_t *IUSER, char **strings, int32_t *QiErr);

// Process-wide copies of the first eleven model counts, written once, by the
// first initial call in the process (numExtra1 and numExtra2 stay 0).
extern ModelDimensions kernelDimensions;
