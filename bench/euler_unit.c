/* A minimal FMI 2.0 unit of the vessel: the baseline that the step-cost
 * benchmark (cosim_bench) runs beside vornwin3264.
 *
 * The same model, parameters and start values:
 *   der(level) = (inputRate - holeSurface*sqrt(19.62*level)) / vornSurface,
 *   outflow    = holeSurface*sqrt(19.62*level),
 * vornSurface 2, holeSurface 0.1, initialLevel 3 (the level at the start),
 * inputRate 0, g the constant 9.81.  In Co-Simulation, fmi2DoStep integrates
 * the level by forward Euler with a fixed step of 1 ms (a communication step
 * that is not a whole number of milliseconds is cut into equal steps shorter
 * than that), and the outputs are computed at the communication point.
 *
 * It is written the way a small unit is written from the FMI 2.0 text, and
 * kept that plain on purpose: the model's Real variables in one array and its
 * equations in one function, evaluated when a value that depends on them is
 * read; the Model Exchange functions on top; and Co-Simulation as a
 * fixed-step solver that drives those same functions (the time, the states,
 * the derivatives, the completed step) as a Model Exchange host would, so
 * that every state and argument check runs in each step.  Only what the
 * benchmark needs besides: Real values by vornwin3264's value references, the
 * messages of refused calls and model errors.  Every other fmi2 function is
 * there, so that a host can load the unit, and returns fmi2Error with a
 * message. */
#include "bench/euler_unit.h"
#include "fmi/fmi2.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* ---- The model --------------------------------------------------------- */

/* The Real variables: indices into Unit.r. */
enum { VORN_SURFACE, HOLE_SURFACE, INITIAL_LEVEL, INPUT_RATE, LEVEL, OUTFLOW, DER_LEVEL, G, NR };

/* What a setter may change, and when (READ_ONLY: computed or constant). */
enum { READ_ONLY, FIXED, TUNABLE, INPUT };

/* Each value reference, the variable it names and how it is set. */
static const struct {
  fmi2ValueReference vr;
  int index;
  int kind;
} variables[] = {
    {0x01000000u, VORN_SURFACE, TUNABLE}, {0x01000001u, HOLE_SURFACE, TUNABLE},
    {0x01000002u, INITIAL_LEVEL, FIXED},  {0x05000000u, INPUT_RATE, INPUT},
    {0x14000000u, LEVEL, READ_ONLY},      {0x14000001u, OUTFLOW, READ_ONLY},
    {0x02000000u, LEVEL, READ_ONLY},      {0x13000000u, DER_LEVEL, READ_ONLY},
    {0x06000000u, G, READ_ONLY},          {0x16000001u, DER_LEVEL, READ_ONLY},
};
#define NV (sizeof variables / sizeof variables[0])

/* One state, the level; no event indicators. */
#define NX 1
#define NZ 0

/* The fixed step of the Co-Simulation solver, in seconds. */
#define FIXED_STEP 1e-3

/* The modes of an instance.  A Co-Simulation instance is in CONTINUOUS from
 * the end of initialization to fmi2Terminate. */
enum { INSTANTIATED, INITIALIZATION, EVENT, CONTINUOUS, TERMINATED, FAILED };

typedef struct {
  fmi2CallbackFunctions functions;
  char *name;    /* the instance name, from the host's allocateMemory */
  fmi2Type type; /* Model Exchange or Co-Simulation */
  int mode;      /* one of the enumeration above */
  int loggingOn; /* set by fmi2SetDebugLogging; nothing is logged at debug level */
  double time;
  int stopTimeDefined;
  double stopTime;
  double r[NR]; /* the Real variables */
  int dirty;    /* a value changed since the equations last ran */
} Unit;

static void say(Unit *u, fmi2Status status, const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  u->functions.logger(u->functions.componentEnvironment, u->name, status, "logStatusError", "%s",
                      text);
}

static fmi2Status refuse(Unit *u, const char *function, const char *why) {
  say(u, fmi2Error, "%s: %s", function, why);
  return fmi2Error;
}

static fmi2Status unsupported(fmi2Component c, const char *function) {
  if (c == NULL) return fmi2Error;
  return refuse((Unit *)c, function, "not supported by this unit");
}

static void startValues(Unit *u) {
  memset(u->r, 0, sizeof u->r);
  u->r[VORN_SURFACE] = 2.0;
  u->r[HOLE_SURFACE] = 0.1;
  u->r[INITIAL_LEVEL] = 3.0;
  u->r[G] = 9.81;
  u->dirty = 1;
}

/* The equations: the outflow and the rate of the level from the level.
 * Returns 0, or -1 after logging a model error. */
static int calculateValues(Unit *u) {
  double *r = u->r;
  const double a = 19.62 * r[LEVEL];
  if (!(a >= 0.0)) {
    say(u, fmi2Error, "model error at t = %g: sqrt(19.62*level) of level = %g", u->time, r[LEVEL]);
    return -1;
  }
  if (r[VORN_SURFACE] == 0.0) {
    say(u, fmi2Error, "model error at t = %g: division by vornSurface = 0", u->time);
    return -1;
  }
  r[OUTFLOW] = r[HOLE_SURFACE] * sqrt(a);
  r[DER_LEVEL] = (r[INPUT_RATE] - r[OUTFLOW]) / r[VORN_SURFACE];
  u->dirty = 0;
  return 0;
}

/* The equations, when a value changed since they last ran; a model error
 * leaves the instance failed.  Returns 0 or -1. */
static int update(Unit *u) {
  if (!u->dirty) return 0;
  if (calculateValues(u) == 0) return 0;
  u->mode = FAILED;
  return -1;
}

/* ---- Set-up, values and the end ----------------------------------------- */

const char *fmi2GetTypesPlatform(void) { return fmi2TypesPlatform; }
const char *fmi2GetVersion(void) { return fmi2Version; }

fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn, size_t nCategories,
                               const fmi2String categories[]) {
  (void)nCategories, (void)categories;
  if (c == NULL) return fmi2Error;
  ((Unit *)c)->loggingOn = loggingOn;
  return fmi2OK;
}

fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String fmuResourceLocation,
                              const fmi2CallbackFunctions *functions, fmi2Boolean visible,
                              fmi2Boolean loggingOn) {
  (void)fmuResourceLocation, (void)visible;
  if (functions == NULL || functions->logger == NULL || functions->allocateMemory == NULL ||
      functions->freeMemory == NULL)
    return NULL;
  const char *name = instanceName != NULL ? instanceName : "";
  const char *refusal = NULL;
  if (instanceName == NULL || instanceName[0] == '\0')
    refusal = "fmi2Instantiate: no instance name";
  else if (fmuType != fmi2ModelExchange && fmuType != fmi2CoSimulation)
    refusal = "fmi2Instantiate: unknown kind of instance";
  else if (fmuGUID == NULL || strcmp(fmuGUID, EULER_UNIT_GUID) != 0)
    refusal = "fmi2Instantiate: the GUID is not this unit's";
  if (refusal != NULL) {
    functions->logger(functions->componentEnvironment, name, fmi2Error, "logStatusError", "%s",
                      refusal);
    return NULL;
  }
  Unit *u = (Unit *)functions->allocateMemory(1, sizeof(Unit));
  char *copy = (char *)functions->allocateMemory(strlen(name) + 1, 1);
  if (u == NULL || copy == NULL) {
    if (u != NULL) functions->freeMemory(u);
    if (copy != NULL) functions->freeMemory(copy);
    functions->logger(functions->componentEnvironment, name, fmi2Error, "logStatusError", "%s",
                      "fmi2Instantiate: out of memory");
    return NULL;
  }
  memcpy((void *)&u->functions, functions, sizeof *functions);
  u->name = strcpy(copy, name);
  u->type = fmuType;
  u->mode = INSTANTIATED;
  u->loggingOn = loggingOn;
  startValues(u);
  return u;
}

void fmi2FreeInstance(fmi2Component c) {
  if (c == NULL) return;
  Unit *u = (Unit *)c;
  const fmi2CallbackFreeMemory freeMemory = u->functions.freeMemory;
  freeMemory(u->name);
  freeMemory(u);
}

fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                               fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
  (void)toleranceDefined, (void)tolerance;
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  if (u->mode != INSTANTIATED) return refuse(u, "fmi2SetupExperiment", "only once instantiated");
  if (stopTimeDefined && !(stopTime >= startTime))
    return refuse(u, "fmi2SetupExperiment", "the stop time is before the start time");
  u->time = startTime;
  u->stopTimeDefined = stopTimeDefined;
  u->stopTime = stopTime;
  return fmi2OK;
}

/* The initial equation, in Initialization Mode: the level starts at
 * initialLevel. */
fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  if (u->mode != INSTANTIATED)
    return refuse(u, "fmi2EnterInitializationMode", "only once instantiated");
  u->mode = INITIALIZATION;
  u->r[LEVEL] = u->r[INITIAL_LEVEL];
  u->dirty = 1;
  return fmi2OK;
}

fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  if (u->mode != INITIALIZATION)
    return refuse(u, "fmi2ExitInitializationMode", "only in Initialization Mode");
  if (update(u) != 0) return fmi2Error;
  u->mode = u->type == fmi2ModelExchange ? EVENT : CONTINUOUS;
  return fmi2OK;
}

fmi2Status fmi2Terminate(fmi2Component c) {
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  if (u->mode != EVENT && u->mode != CONTINUOUS)
    return refuse(u, "fmi2Terminate", "only once initialized");
  u->mode = TERMINATED;
  return fmi2OK;
}

fmi2Status fmi2Reset(fmi2Component c) {
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  u->mode = INSTANTIATED;
  u->time = 0.0;
  u->stopTimeDefined = fmi2False;
  startValues(u);
  return fmi2OK;
}

static int findVariable(fmi2ValueReference vr) {
  for (int i = 0; i < (int)NV; ++i) {
    if (variables[i].vr == vr) return i;
  }
  return -1;
}

fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                       fmi2Real value[]) {
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  if (nvr > 0 && (vr == NULL || value == NULL)) return refuse(u, "fmi2GetReal", "null array");
  if (u->mode != INSTANTIATED && u->mode != FAILED && update(u) != 0) return fmi2Error;
  for (size_t i = 0; i < nvr; ++i) {
    const int v = findVariable(vr[i]);
    if (v < 0) return refuse(u, "fmi2GetReal", "unknown value reference");
    value[i] = u->r[variables[v].index];
  }
  return fmi2OK;
}

fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                       const fmi2Real value[]) {
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  if (nvr > 0 && (vr == NULL || value == NULL)) return refuse(u, "fmi2SetReal", "null array");
  const int beforeEnd = u->mode == INSTANTIATED || u->mode == INITIALIZATION;
  if (!beforeEnd && u->mode != EVENT && u->mode != CONTINUOUS)
    return refuse(u, "fmi2SetReal", "not after termination or an error");
  for (size_t i = 0; i < nvr; ++i) {
    const int v = findVariable(vr[i]);
    if (v < 0) return refuse(u, "fmi2SetReal", "unknown value reference");
    if (variables[v].kind == READ_ONLY)
      return refuse(u, "fmi2SetReal", "the variable is computed or constant, not set");
    if (variables[v].kind == FIXED && !beforeEnd)
      return refuse(u, "fmi2SetReal", "a fixed parameter is set only before initialization ends");
  }
  for (size_t i = 0; i < nvr; ++i) u->r[variables[findVariable(vr[i])].index] = value[i];
  if (u->mode == INITIALIZATION) u->r[LEVEL] = u->r[INITIAL_LEVEL];
  u->dirty = 1;
  return fmi2OK;
}

/* ---- Model Exchange (Co-Simulation steps through these too) ------------ */

fmi2Status fmi2EnterEventMode(fmi2Component c) {
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  if (u->type != fmi2ModelExchange || u->mode != CONTINUOUS)
    return refuse(u, "fmi2EnterEventMode", "only in Model Exchange, in Continuous-Time Mode");
  u->mode = EVENT;
  return fmi2OK;
}

/* The model has no events: the iteration ends at once. */
fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo *info) {
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  if (u->mode != EVENT) return refuse(u, "fmi2NewDiscreteStates", "only in Event Mode");
  if (info == NULL) return refuse(u, "fmi2NewDiscreteStates", "null event record");
  memset(info, 0, sizeof *info);
  return fmi2OK;
}

fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) {
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  if (u->mode != EVENT) return refuse(u, "fmi2EnterContinuousTimeMode", "only in Event Mode");
  u->mode = CONTINUOUS;
  return fmi2OK;
}

fmi2Status fmi2CompletedIntegratorStep(fmi2Component c,
                                       fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                       fmi2Boolean *enterEventMode,
                                       fmi2Boolean *terminateSimulation) {
  (void)noSetFMUStatePriorToCurrentPoint;
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  if (u->mode != CONTINUOUS)
    return refuse(u, "fmi2CompletedIntegratorStep", "only in Continuous-Time Mode");
  if (enterEventMode == NULL || terminateSimulation == NULL)
    return refuse(u, "fmi2CompletedIntegratorStep", "null result");
  *enterEventMode = fmi2False;
  *terminateSimulation = fmi2False;
  return fmi2OK;
}

fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) {
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  if (u->mode != EVENT && u->mode != CONTINUOUS)
    return refuse(u, "fmi2SetTime", "only in Event or Continuous-Time Mode");
  u->time = time;
  u->dirty = 1;
  return fmi2OK;
}

fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  if (u->mode != CONTINUOUS)
    return refuse(u, "fmi2SetContinuousStates", "only in Continuous-Time Mode");
  if (nx != NX || x == NULL) return refuse(u, "fmi2SetContinuousStates", "not one state");
  u->r[LEVEL] = x[0];
  u->dirty = 1;
  return fmi2OK;
}

fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  if (u->mode == INSTANTIATED || u->mode == FAILED)
    return refuse(u, "fmi2GetContinuousStates", "only once initialization began");
  if (nx != NX || x == NULL) return refuse(u, "fmi2GetContinuousStates", "not one state");
  x[0] = u->r[LEVEL];
  return fmi2OK;
}

fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real dx[], size_t nx) {
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  if (u->mode == INSTANTIATED || u->mode == FAILED)
    return refuse(u, "fmi2GetDerivatives", "only once initialization began");
  if (nx != NX || dx == NULL) return refuse(u, "fmi2GetDerivatives", "not one state");
  if (update(u) != 0) return fmi2Error;
  dx[0] = u->r[DER_LEVEL];
  return fmi2OK;
}

fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real z[], size_t nz) {
  (void)z;
  if (c == NULL) return fmi2Error;
  if (nz != NZ) return refuse((Unit *)c, "fmi2GetEventIndicators", "the model has none");
  return fmi2OK;
}

fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  if (nx != NX || x == NULL) return refuse(u, "fmi2GetNominalsOfContinuousStates", "not one state");
  x[0] = 1.0;
  return fmi2OK;
}

/* ---- Co-Simulation: forward Euler over the functions above -------------- */

fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint,
                      fmi2Real communicationStepSize,
                      fmi2Boolean noSetFMUStatePriorToCurrentPoint) {
  (void)noSetFMUStatePriorToCurrentPoint;
  if (c == NULL) return fmi2Error;
  Unit *u = (Unit *)c;
  const double t = currentCommunicationPoint, h = communicationStepSize;
  if (u->type != fmi2CoSimulation || u->mode != CONTINUOUS)
    return refuse(u, "fmi2DoStep", "only once a Co-Simulation instance is initialized");
  if (!(h > 0.0)) return refuse(u, "fmi2DoStep", "the communication step size is not positive");
  if (fabs(t - u->time) > 1e-9 * (1.0 + fabs(u->time)))
    return refuse(u, "fmi2DoStep", "the communication point is not the instance's time");
  if (u->stopTimeDefined && t + h > u->stopTime + 1e-9 * (1.0 + fabs(u->stopTime)))
    return refuse(u, "fmi2DoStep", "the step ends after the stop time");
  /* Equal steps of at most FIXED_STEP (the slack lets 0.01 s be ten). */
  const double steps = ceil(h / FIXED_STEP - 1e-6);
  if (!(steps <= 1e9)) return refuse(u, "fmi2DoStep", "the communication step size is too large");
  const long n = steps < 1.0 ? 1 : (long)steps;
  const double dt = h / (double)n;
  double x[NX], dx[NX];
  fmi2Boolean enterEventMode, terminateSimulation;
  if (fmi2GetContinuousStates(c, x, NX) != fmi2OK) return fmi2Error;
  for (long k = 1; k <= n; ++k) {
    if (fmi2GetDerivatives(c, dx, NX) != fmi2OK) return fmi2Error;
    for (int i = 0; i < NX; ++i) x[i] += dt * dx[i];
    if (fmi2SetTime(c, k < n ? t + (double)k * dt : t + h) != fmi2OK ||
        fmi2SetContinuousStates(c, x, NX) != fmi2OK ||
        fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminateSimulation) != fmi2OK)
      return fmi2Error;
  }
  /* The outputs at the communication point. */
  return update(u) == 0 ? fmi2OK : fmi2Error;
}

/* ---- What the benchmark does not need ---------------------------------- */
fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          fmi2Integer value[]) {
  (void)vr, (void)nvr, (void)value;
  return unsupported(c, "fmi2GetInteger");
}
fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          fmi2Boolean value[]) {
  (void)vr, (void)nvr, (void)value;
  return unsupported(c, "fmi2GetBoolean");
}
fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                         fmi2String value[]) {
  (void)vr, (void)nvr, (void)value;
  return unsupported(c, "fmi2GetString");
}
fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          const fmi2Integer value[]) {
  (void)vr, (void)nvr, (void)value;
  return unsupported(c, "fmi2SetInteger");
}
fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          const fmi2Boolean value[]) {
  (void)vr, (void)nvr, (void)value;
  return unsupported(c, "fmi2SetBoolean");
}
fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2String value[]) {
  (void)vr, (void)nvr, (void)value;
  return unsupported(c, "fmi2SetString");
}

fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate *state) {
  (void)state;
  return unsupported(c, "fmi2GetFMUstate");
}
fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate state) {
  (void)state;
  return unsupported(c, "fmi2SetFMUstate");
}
fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate *state) {
  (void)state;
  return unsupported(c, "fmi2FreeFMUstate");
}
fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate state, size_t *size) {
  (void)state, (void)size;
  return unsupported(c, "fmi2SerializedFMUstateSize");
}
fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate state, fmi2Byte bytes[],
                                 size_t size) {
  (void)state, (void)bytes, (void)size;
  return unsupported(c, "fmi2SerializeFMUstate");
}
fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte bytes[], size_t size,
                                   fmi2FMUstate *state) {
  (void)bytes, (void)size, (void)state;
  return unsupported(c, "fmi2DeSerializeFMUstate");
}
fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference vUnknown_ref[],
                                        size_t nUnknown, const fmi2ValueReference vKnown_ref[],
                                        size_t nKnown, const fmi2Real dvKnown[],
                                        fmi2Real dvUnknown[]) {
  (void)vUnknown_ref, (void)nUnknown, (void)vKnown_ref, (void)nKnown, (void)dvKnown,
      (void)dvUnknown;
  return unsupported(c, "fmi2GetDirectionalDerivative");
}

fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                       const fmi2Integer order[], const fmi2Real value[]) {
  (void)vr, (void)nvr, (void)order, (void)value;
  return unsupported(c, "fmi2SetRealInputDerivatives");
}
fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                        const fmi2Integer order[], fmi2Real value[]) {
  (void)vr, (void)nvr, (void)order, (void)value;
  return unsupported(c, "fmi2GetRealOutputDerivatives");
}
fmi2Status fmi2CancelStep(fmi2Component c) { return unsupported(c, "fmi2CancelStep"); }
fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind s, fmi2Status *value) {
  (void)s, (void)value;
  return unsupported(c, "fmi2GetStatus");
}
fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real *value) {
  (void)s, (void)value;
  return unsupported(c, "fmi2GetRealStatus");
}
fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s, fmi2Integer *value) {
  (void)s, (void)value;
  return unsupported(c, "fmi2GetIntegerStatus");
}
fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean *value) {
  (void)s, (void)value;
  return unsupported(c, "fmi2GetBooleanStatus");
}
fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind s, fmi2String *value) {
  (void)s, (void)value;
  return unsupported(c, "fmi2GetStringStatus");
}
