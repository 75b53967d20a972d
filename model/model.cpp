// The generated vessel model: a liquid level that rises with the input
// inputRate and falls by outflow through a hole,
//   der(level) = (inputRate - holeSurface*sqrt(19.62*level)) / vornSurface.
//
// dsequations_ is one function for every purpose: a sequence of sections,
// each guarded by a test on the instance's event and demand state, serves
// the initial call, event passes and the demand levels 1 (outputs),
// 2 (derivatives) and 3 (auxiliaries).  Each test's result is kept in
// sectionFlag before its section runs, as generated code does.
//
// Most calls are neither initial nor follow a changed relation: then no
// test of the initial part holds, and none of them has an effect.  Such a
// call passes over the initial part with one test and decides its level
// sections once; the initial part keeps its sections and tests as they are
// written (initialPart).
#include "model/model.h"

#include <climits>
#include <cmath>

#include "source/runtime.h"

namespace {

// The model errors, apart from the sections' own code so that a plain
// evaluation carries none of their calls.
[[noreturn, gnu::cold, gnu::noinline]] void sqrtError(double e, const char *text) {
  modelFunctionError(text, e, "sqrt");
}

[[noreturn, gnu::cold, gnu::noinline]] void divisionError(double a, const char *aText, double b,
                                                          const char *bText) {
  modelDivisionError(aText, a, bText, b);
}

[[noreturn, gnu::cold, gnu::noinline]] void reciprocalError(double b, const char *bText) {
  modelReciprocalError(bText, b);
}

// sqrt(e) only for e >= 0; a negative or NaN argument is a model error.
double guardedSqrt(double e, const char *text) {
  if (!(e >= 0.0)) [[unlikely]]
    sqrtError(e, text);
  return std::sqrt(e);
}

double guardedDivide(double a, const char *aText, double b, const char *bText) {
  if (b == 0.0) [[unlikely]]
    divisionError(a, aText, b, bText);
  return a / b;
}

double guardedReciprocal(double b, const char *bText) {
  if (b == 0.0) [[unlikely]]
    reciprocalError(b, bText);
  return 1.0 / b;
}

// Test A: a relation changed or the call is initial, before the one-pass
// phases.  An initial call without changed relations asks for another pass.
bool testA(ModelInstanceData *d) {
  bool change = d->relationChanged != 0;
  if (!change && d->initial == 1) {
    d->needPass = 1;
    change = true;
  }
  return change && d->eventPhase < 3;
}

// Test B: initial sections (skipped while initial changes are counted).
bool testB(ModelInstanceData *d, const int32_t *IUSER) {
  if (d->relationChanged != 0) return d->relationChanged == 2;
  if (d->initial == 1 && IUSER[kIuserCountInitialChanges] == 0) {
    d->needPass = 1;
    return true;
  }
  return false;
}

// Test C: the end of the initial part.
bool testC(ModelInstanceData *d) {
  if (d->relationChanged != 0) return d->relationChanged == 2;
  if (d->initial == 1) {
    d->needPass = 1;
    return true;
  }
  return false;
}

// Whether a test of the initial part (A, B or C) can hold or act: with no
// changed relation and no initial call each of them fails and leaves the
// record as it is.
bool initialPartActs(const ModelInstanceData *d) {
  return d->relationChanged != 0 || d->initial == 1;
}

// Test H: no homotopy under way, or its simplified problem.
bool testH(const ModelInstanceData *d) { return d->inHomotopy == 0 || d->lambda <= 0.0; }

inline bool flag(ModelInstanceData *d, bool value) {
  d->sectionFlag = value ? 1 : 0;
  return value;
}

// The inline flag of the section hooks.
int32_t inlineStepOf(const ModelInstanceData *d, const int32_t *IUSER, const int32_t *request) {
  return (d->inlineIntegration != 0 && IUSER[kIuserIntegratorWord] != 0 && *request == 4) ? 1 : 0;
}

constexpr int32_t kEvaluationEnded = -1;

// The initial part: the sections before the level sections, with the
// section hook of section 0 between them.  Returns the inline flag of the
// section hooks, or kEvaluationEnded when a homotopy step ends the
// evaluation (QiErr then holds the status).  sectionFlag is 1 on return.
int32_t initialPart(const ModelHookArgs &args, int32_t *request, int32_t *computedLevel,
                    int32_t *QiErr) {
  ModelInstanceData *const d = args.instance;
  double *const X = args.X;
  double *const U = args.U;
  double *const DP = args.DP;
  double *const F = args.F;
  double *const Y = args.Y;
  double *const W = args.W;
  const int32_t *const IUSER = args.IUSER;
  const double &holeSurface = DP[1];
  const double &initialLevel = DP[2];

  if (flag(d, testA(d))) {
    *computedLevel = 0;
    W[0] = 9.81;
    if (d->inHomotopy == 0) args.restartHook(1);
  }
  // Parameter section (empty in this model).
  d->sectionFlag = (d->parametersChanged != 0 && (d->inHomotopy == 0 || d->lambda == 0.0)) ? 1 : 0;
  if (flag(d, testA(d))) *computedLevel = 0;
  if (flag(d, testA(d))) *computedLevel = 0;
  if (flag(d, testA(d) && testH(d))) *computedLevel = 0;
  // Initial values.
  if (flag(d, testB(d, IUSER) && testH(d) && d->eventPhase < 3)) {
    *computedLevel = 0;
    X[0] = initialLevel;
    Y[0] = initialLevel;
    const double r = guardedSqrt(initialLevel * 19.62, "19.62*initialLevel");
    Y[1] = holeSurface * r;
  }
  if (flag(d, testA(d))) {
    *computedLevel = 0;
    if (d->inHomotopy == 0) args.restartHook(1);
  }
  d->sectionFlag = 1;
  args.sectionHook(0, 0);
  if (flag(d, testA(d))) *computedLevel = 0;
  if (flag(d, testB(d, IUSER))) {
    *computedLevel = 0;
    X[0] = initialLevel;
  }
  if (flag(d, testA(d))) *computedLevel = 0;
  // Initial derivative and outputs.
  if (flag(d, testB(d, IUSER))) {
    *computedLevel = 0;
    double r = guardedSqrt(19.62 * X[0], "19.62*_StatesForOutputs.level");
    const double n = U[0] - DP[1] * r;
    F[0] = guardedDivide(n, "inputRate-holeSurface*sqrt(19.62*_StatesForOutputs.level)", DP[0],
                         "vornSurface");
    r = guardedSqrt(19.62 * X[0], "19.62*_StatesForOutputs.level");
    Y[1] = DP[1] * r;
    Y[0] = X[0];
  }
  if (flag(d, testA(d))) *computedLevel = 0;
  // End of the initial part.
  const int32_t inlineStep = inlineStepOf(d, IUSER, request);
  if (flag(d, testC(d))) {
    *computedLevel = 0;
    d->initial = 0;
    args.sectionHook(2, inlineStep);
    d->initial = 1;
    if (d->inHomotopy != 0) {
      if (d->lambda < 1.0) {
        // A homotopy step ends the evaluation here.
        if (d->status == 0) d->status = -996;
        *QiErr = d->status;
        return kEvaluationEnded;
      }
      d->inHomotopy = 0;
      d->lambda = 1.0;
    }
  }
  // The level sections that follow run with sectionFlag 1 (the results of
  // their tests that fail are not kept: nothing reads them before the
  // closing sectionFlag of 1).
  d->sectionFlag = 1;
  return inlineStep;
}

// The level sections and the end of the call, after the initial part (its
// inline flag of the section hooks: inlineStep).
//
// Lk holds when level k is demanded and not yet computed, or for an event
// call, or when everything is demanded; never with eventPhase -1.  The
// sections change none of what the tests read but computedLevel, so the
// tests are decided together.
[[gnu::always_inline]] inline void levelSections(const ModelHookArgs &args, int32_t *request,
                                                 int32_t *computedLevel, int32_t *QiErr,
                                                 int32_t inlineStep) {
  ModelInstanceData *const d = args.instance;
  const double *const X = args.X;
  const double *const U = args.U;
  double *const F = args.F;
  double *const Y = args.Y;
  double *const W = args.W;
  const double &vornSurface = args.DP[0];
  const double &holeSurface = args.DP[1];

  if (d->eventPhase != -1) {
    const int32_t demand = *request;
    const int32_t before = *computedLevel;
    // Section k runs when k <= demand and the level is still below k: the
    // level rises to the demand, at most 3.  All three run for an event call
    // and when everything is demanded.
    const int32_t reach = demand < 3 ? demand : 3;
    bool outputs = false;
    int32_t level = before;
    if (d->eventFlag != 0 || demand == 4) {
      outputs = true;
      level = 3;
    } else if (demand >= 1 && before < reach) {
      outputs = before < 1;
      level = reach;
    }
    // Outputs and derivative.
    if (outputs) {
      *computedLevel = 1;
      const double x = X[0];
      const double r = guardedSqrt(19.62 * x, "19.62*_StatesForOutputs.level");
      d->expressionCache[0] = r;
      Y[1] = holeSurface * r;
      Y[0] = x;
      if (d->parametersChanged != 0)
        d->expressionCache[1] = guardedReciprocal(vornSurface, "vornSurface");
      const double f = d->expressionCache[1] * (U[0] - holeSurface * r);
      F[0] = f;
      W[1] = f;
    }
    *computedLevel = level;
  }
  args.sectionHook(1, inlineStep);
  // The driver hands the equations the evaluating thread's record in the
  // fifth argument.
  endEvaluationIn(static_cast<ThreadContext *>(args.reserved));
  if (d->status != 0) *QiErr = d->status;
}

// A call whose initial part may act: the whole sequence of sections.  It
// takes the arguments as one record, made on this way only: a call that
// passed the eighteen arguments on from dsequations_ would make the
// compiler hold every one of them on the common way too.
[[gnu::noinline]] void equationsWithInitialPart(const ModelHookArgs args, int32_t *request,
                                                int32_t *computedLevel, int32_t *QiErr) {
  const int32_t inlineStep = initialPart(args, request, computedLevel, QiErr);
  if (inlineStep == kEvaluationEnded) return;
  levelSections(args, request, computedLevel, QiErr, inlineStep);
}

} // namespace

// request, computedLevel and QiErr are words of their own, apart from each
// other, the instance record and the value arrays; F, Y, W and the record's
// expressionCache do not overlap.
void dsequations_(int32_t *request, int32_t *computedLevel, double *time, double *X, void *reserved,
                  double *U, double *DP, int32_t *IP, int32_t *LP, double *F, double *Y, double *W,
                  double *Z, double *DUSER, int32_t *IUSER, char **strings, ModelInstanceData *d,
                  int32_t *QiErr) {
  // sectionFlag is 1 from here to the end wherever it can be read (a hook, a
  // model error, the record after the call): only the tests of the initial
  // part and failed level tests would set it otherwise, and those values
  // are overwritten before anything reads them.
  d->sectionFlag = 1;
  if (initialPartActs(d)) [[unlikely]] {
    equationsWithInitialPart(
        ModelHookArgs{time, X, reserved, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, strings, d},
        request, computedLevel, QiErr);
    return;
  }
  const ModelHookArgs args{time, X, reserved, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, strings, d};
  args.sectionHook(0, 0);
  levelSections(args, request, computedLevel, QiErr, inlineStepOf(d, IUSER, request));
}

// ---------------------------------------------------------------------------
// Sizes.
// ---------------------------------------------------------------------------
namespace {
constexpr ModelDimensions kDimensions{1, 0, 1, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0};

void put(int32_t *out, int32_t value) {
  if (out != nullptr) *out = value;
}
} // namespace

void dsvarsizes_(int32_t *nx, int32_t *dim2, int32_t *nu, int32_t *ny, int32_t *nw, int32_t *np,
                 int32_t *nstr, int32_t *nzpairs, int32_t *nrel) {
  put(nx, kDimensions.nx);
  put(dim2, kDimensions.dim2);
  put(nu, kDimensions.nu);
  put(ny, kDimensions.ny);
  put(nw, kDimensions.nw);
  put(np, kDimensions.np);
  put(nstr, kDimensions.nstr);
  put(nzpairs, kDimensions.nzpairs);
  put(nrel, kDimensions.nrel);
}

void dskernelsizes_(int32_t *nx, int32_t *dim2, int32_t *nu, int32_t *ny, int32_t *nw, int32_t *np,
                    int32_t *nstr, int32_t *nzpairs, int32_t *nrel, int32_t *dim10,
                    int32_t *dim11) {
  dsvarsizes_(nx, dim2, nu, ny, nw, np, nstr, nzpairs, nrel);
  put(dim10, kDimensions.dim10);
  put(dim11, kDimensions.dim11);
}

void dsinstancesizes_(int32_t *nx, int32_t *dim2, int32_t *nu, int32_t *ny, int32_t *nw,
                      int32_t *np, int32_t *nstr, int32_t *nzpairs, int32_t *nrel, int32_t *dim10,
                      int32_t *dim11, int32_t *numExtra1, int32_t *numExtra2) {
  dskernelsizes_(nx, dim2, nu, ny, nw, np, nstr, nzpairs, nrel, dim10, dim11);
  put(numExtra1, kDimensions.numExtra1);
  put(numExtra2, kDimensions.numExtra2);
}

void dsextrasizes_(int32_t *c1, int32_t *c2, int32_t *c3, int32_t *c4, int32_t *c5, int32_t *c6,
                   int32_t *c7, int32_t *c8, int32_t *c9, int32_t *c10) {
  put(c1, 0);
  put(c2, 0);
  put(c3, 0);
  put(c4, 0);
  put(c5, 0);
  put(c6, 2);
  put(c7, 0);
  put(c8, 0);
  put(c9, 0);
  put(c10, 0);
}

namespace {
// The clear-lists of the model are empty; the driver zeroes nothing.
int32_t clearList1[1];
int32_t clearList2[1];
int32_t clearList3[1];
} // namespace

void dsclearlists_(int32_t *count, int32_t **list1, int32_t **list2, int32_t **list3,
                   int32_t *zero) {
  put(count, 0);
  if (list1 != nullptr) *list1 = clearList1;
  if (list2 != nullptr) *list2 = clearList2;
  if (list3 != nullptr) *list3 = clearList3;
  put(zero, 0);
}

int32_t dsstructcount_(int32_t kind) {
  switch (kind) {
  case 2:
  case 3:
    return 1;
  case 6:
    return 15;
  default:
    return 0;
  }
}

double dszerovalue_(void *) { return 0.0; }

// ---------------------------------------------------------------------------
// Start values and settings.
// ---------------------------------------------------------------------------
void declare_(double *states, double *parameters, double *inputs, double *nominals, char **,
              int32_t *, int32_t, void *) {
  if (parameters != nullptr) {
    parameters[0] = 2.0; // vornSurface
    parameters[1] = 0.1; // holeSurface
    parameters[2] = 3.0; // initialLevel
  }
  if (states != nullptr) states[0] = 0.0;
  if (inputs != nullptr) inputs[0] = 0.0;
  if (nominals != nullptr) nominals[0] = 0.0;
}

void declareVariables_(double *states, double *parameters, double *inputs, char **stringStarts,
                       int32_t *QiErr, int32_t mode, void *resultContext) {
  declare_(states, parameters, inputs, nullptr, stringStarts, QiErr, mode, resultContext);
}

void declareStart_(double *states, double *parameters, double *inputs, char **stringStarts,
                   int32_t *QiErr) {
  declare_(states, parameters, inputs, nullptr, stringStarts, QiErr, 0, nullptr);
}

void dssettings_(double *DUSER, int32_t *IUSER) {
  DUSER[kDuserFixedStep] = 0.0;
  DUSER[kDuserStepScale] = 1.0;
  DUSER[kDuserTimeScale] = 0.0;
  DUSER[kDuserOutputInterval] = 0.0;
  IUSER[kIuserInlineSetting] = 0;
}

// ---------------------------------------------------------------------------
// Hooks.
// ---------------------------------------------------------------------------
void dsrestarthook_(double *, double *, void *, double *, double *, int32_t *, int32_t *, double *,
                    double *, double *, double *, double *, int32_t *, char **, ModelInstanceData *,
                    int32_t) {}

void dssectionhook_(double *, double *, void *, double *, double *, int32_t *, int32_t *, double *,
                    double *, double *, double *, double *, int32_t *, char **, ModelInstanceData *,
                    int32_t, int32_t) {}

void dsdefaultsectionhook_(double *time, double *X, void *reserved, double *U, double *DP,
                           int32_t *IP, int32_t *LP, double *F, double *Y, double *W, double *Z,
                           double *DUSER, int32_t *IUSER, char **strings, int32_t section,
                           int32_t initialValue, int32_t eventFlagValue, int32_t inlineStep) {
  // The most negative word has no positive counterpart; it becomes the
  // largest one.
  int32_t &callWord = IUSER[kIuserCallWord];
  if (callWord < 0) callWord = callWord == INT32_MIN ? INT32_MAX : -callWord;
  defaultInstanceData.initial = initialValue;
  defaultInstanceData.eventFlag = eventFlagValue;
  dssectionhook_(time, X, reserved, U, DP, IP, LP, F, Y, W, Z, DUSER, IUSER, strings,
                 &defaultInstanceData, section, inlineStep);
}

void dsemptyhook_() {}
int32_t dszerohook_() { return 0; }

// ---------------------------------------------------------------------------
// Sparse solver stubs and constant functions.
// ---------------------------------------------------------------------------
int32_t OdeSlsSetSparseJacFn(void *, ...) { return -1; }
int32_t OdeSlsGetNumJacEvals(void *, ...) { return -1; }
int32_t OdeSparse(void *, ...) { return -1; }

int32_t dsconst01_() { return 0; }
int32_t dsconst02_() { return 1; }
int32_t dsconst03_() { return 0; }
int32_t dsconst04_() { return 0; }
int32_t dsconst05_() { return 0; }
int32_t dsconst06_() { return 0; }
int32_t dsconst07_() { return 1; }
double dsconst08_() { return -1.0; }
int32_t dsconst09_() { return 1; }
int32_t dsconst10_() { return 1; }
int32_t dsconst11_() { return 1; }
int32_t dsconst12_() { return 1; }
int32_t dsconst13_() { return 1; }
int32_t dsconst14_() { return 1; }
int32_t dsconst15_() { return 1; }
int32_t dsconst16_() { return 1; }
void dsprocedure1_() {}
void dsprocedure2_() {}
