// The Model Exchange functions of continuous-time mode: time, states,
// derivatives, event indicators, nominals and the completed step
// (fmi/fmiContinuous.cpp).
#pragma once

#include <cstddef>

#include "fmi/fmi2.h"
#include "fmi/fmiInstance.h"

fmi2Status fmiCompletedIntegratorStep(fmiInstance *instance,
                                      fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                      fmi2Boolean *enterEventMode,
                                      fmi2Boolean *terminateSimulation);
// The body of fmi2SetTime: its state checks, then fmiMoveTime.
fmi2Status fmiSetTime(fmiInstance *instance, double time);
// Moves the instance's time as an accepted fmi2SetTime does (time := t,
// computedLevel := 0, jacobianOutdated := 1, the "fmi2SetTime to %g" trace).
// The Co-Simulation step moves its time through it in every state the step
// runs in.
void fmiTraceMoveTime(fmiInstance *instance, double time);
inline void fmiMoveTime(fmiInstance *instance, double time) {
  instance->time = time;
  instance->computedLevel = 0;
  instance->jacobianOutdated = 1;
  // The trace has status fmi2OK: delivered only with logging on.
  if (instance->loggingOn != 0) fmiTraceMoveTime(instance, time);
}
// fmiMoveTime for an instance with logging off, whose trace is not delivered.
inline void fmiMoveTimeUntraced(fmiInstance *instance, double time) {
  instance->time = time;
  instance->computedLevel = 0;
  instance->jacobianOutdated = 1;
}
fmi2Status fmiSetContinuousStates(fmiInstance *instance, const double x[], size_t nx);
fmi2Status fmiGetDerivatives(fmiInstance *instance, double derivatives[], size_t nx);
fmi2Status fmiGetEventIndicators(fmiInstance *instance, double indicators[], size_t ni);
fmi2Status fmiGetContinuousStates(fmiInstance *instance, double x[], size_t nx);
fmi2Status fmiGetNominalsOfContinuousStates(fmiInstance *instance, double nominals[], size_t nx);
