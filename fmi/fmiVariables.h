// Variable access by value reference, and the evaluation of the
// initialization again after a value was set in Initialization Mode
// (fmi/fmiVariables.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "fmi/fmi2.h"
#include "fmi/fmiInstance.h"
#include "fmi/fmiStateMachine.h"
#include "fmi/fmiValueReference.h"

// The value array a numeric reference of each category addresses: the
// instance's array and its count, as members of the instance; both null for
// a category without one (Strings, time, the numbers no category has).
struct fmiNumericArray {
  double *fmiInstance::*data;   // the array, or null
  uint32_t fmiInstance::*count; // the number of values it has for references
};
inline constexpr std::array<fmiNumericArray, 16> fmiNumericArrays = [] {
  std::array<fmiNumericArray, 16> arrays{};
  const auto add = [&](fmiCategory category, double *fmiInstance::*data,
                       uint32_t fmiInstance::*count) {
    arrays[static_cast<size_t>(category)] = {data, count};
  };
  add(fmiCategory::Parameter, &fmiInstance::p, &fmiInstance::np);
  add(fmiCategory::ParameterReadOnly, &fmiInstance::p, &fmiInstance::np);
  add(fmiCategory::State, &fmiInstance::x, &fmiInstance::nx);
  add(fmiCategory::StateDerivative, &fmiInstance::xdot, &fmiInstance::nx);
  add(fmiCategory::Output, &fmiInstance::y, &fmiInstance::ny);
  add(fmiCategory::Input, &fmiInstance::u, &fmiInstance::nu);
  add(fmiCategory::InputReadOnly, &fmiInstance::u, &fmiInstance::nu);
  add(fmiCategory::Auxiliary, &fmiInstance::w, &fmiInstance::nw);
  add(fmiCategory::Extra11, &fmiInstance::extra1, &fmiInstance::nExtra1);
  add(fmiCategory::Extra12, &fmiInstance::extra1, &fmiInstance::nExtra1);
  return arrays;
}();

// The read of Real values that is a copy and nothing else, which is what a
// host's read after a step is: the step evaluated the model at its end, so
// the values are there.  It answers the whole call, with fmi2OK, only where
// the general read (fmi2GetReal's guard, its argument and state checks and
// fmiGetReal) would do nothing but copy: an instance with no call under way
// on it (a logger's call back into it goes the general way, which refuses
// it), logging off (no trace), a state that reads without evaluating the
// initialization, no forced evaluation, the computed level reaching every
// reference's level, at least one reference, both arrays given and every
// reference one of a numeric array.  It sends no message and calls nothing
// that could, so it needs neither the thread's call record nor the guard's
// catch.  Otherwise it returns false, having copied the first `copied`
// values (those before the first reference that is not a plain copy, or
// none), and the general read takes the rest of the call: for that rest it
// does what it would have done for the whole call after those values.  An
// instance on the general ways (generalPaths) always reads the general way.
[[nodiscard]] inline bool fmiCopyReals(fmi2Component component, const fmi2ValueReference vr[],
                                       size_t nvr, fmi2Real value[], size_t &copied) {
  // The states that read what is there: those the read is accepted in, but
  // Initialization Mode, where a read may evaluate the initialization.  They
  // are the states from fmiStateReserved on.
  static_assert((fmiRule(fmiFunction::GetReal).accepted & ~(1u << fmiStateInitializationMode)) ==
                fmiStates({2, 3, 4, 5, 6, 7}));
  copied = 0;
  const auto *c = static_cast<const fmiInstance *>(component);
  if (c == nullptr || c->thread != nullptr) return false;
  constexpr uint32_t kFirst = fmiStateReserved;
  constexpr uint32_t kLast = fmiStateTerminated;
  if ((c->loggingOn | c->forceEvaluation | c->generalPaths) != 0 ||
      static_cast<uint32_t>(c->state) - kFirst > kLast - kFirst) {
    return false;
  }
  if (nvr == 0 || vr == nullptr || value == nullptr) return false;
  // Every level is checked before any value is copied: a read that
  // evaluates copies nothing before it has evaluated.
  for (size_t i = 0; i < nvr; ++i) {
    if (static_cast<int32_t>(fmiReferenceLevel(vr[i])) > c->computedLevel) return false;
  }
  for (size_t i = 0; i < nvr; ++i) {
    const fmiNumericArray &a = fmiNumericArrays[static_cast<size_t>(fmiReferenceCategory(vr[i]))];
    const uint32_t index = fmiReferenceIndex(vr[i]);
    if (a.data == nullptr || index >= c->*a.count) [[unlikely]] {
      copied = i;
      return false;
    }
    value[i] = (c->*a.data)[index];
  }
  return true;
}

// In Initialization Mode after a value was set since the last evaluation:
// fmiEvaluateInitialization, after which the values follow what was set;
// a failure is logged as "<name>: dsblock_ failed, QiErr = %d" when name is
// given.  Otherwise nothing; 0.
[[nodiscard]] int32_t fmiRefreshInitialization(fmiInstance *instance, const char *name);
// Arrays may be null only when their count is 0 (the exports check).
fmi2Status fmiGetReal(fmiInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                      fmi2Real value[]);
fmi2Status fmiGetInteger(fmiInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                         fmi2Integer value[]);
fmi2Status fmiGetBoolean(fmiInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                         fmi2Boolean value[]);
fmi2Status fmiGetString(fmiInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                        fmi2String value[]);
fmi2Status fmiSetReal(fmiInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                      const fmi2Real value[]);
fmi2Status fmiSetInteger(fmiInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2Integer value[]);
fmi2Status fmiSetBoolean(fmiInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2Boolean value[]);
fmi2Status fmiSetString(fmiInstance *instance, const fmi2ValueReference vr[], size_t nvr,
                        const fmi2String value[]);
