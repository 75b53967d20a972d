// Injected model code for the test build of the unit: runtime calls as
// generated model code makes them, run before the vessel's equations.
#include "tests/fmi/injected/injected_model.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "source/ModelicaUtilities.h"
#include "source/dsblock5/model_interface.h"
#include "source/runtime.h"
#include "source/runtime_messages.h"

// Declared here and called by dsequations_ after the injected code, with every argument passed
// through unchanged, so an evaluation with nothing injected computes exactly the vessel's
// equations.
void vesselEquations_(int32_t *request, int32_t *computedLevel, double *time, double *X,
                      void *reserved, double *U, double *DP, int32_t *IP, int32_t *LP, double *F,
                      double *Y, double *W, double *Z, double *DUSER, int32_t *IUSER,
                      char **strings, ModelInstanceData *instance, int32_t *QiErr);

namespace {

// Written by injectModelCode and read at each evaluation, so the host can switch the injected code
// between calls without touching the instance.
std::atomic<int> injectedKind{kInjectNothing};
std::atomic<double> injectedFrom{0.0};

// Evaluations of kInjectHoldAcrossWarning under way on this thread.
thread_local int holding = 0;

void holdAcrossWarning() {
  // A nested evaluation on the same thread returns at once, for example one made by a logger
  // inside this warning, so only the outermost evaluation holds temporaries.
  if (holding > 0) return;
  ++holding;
  constexpr int kHeld = 64;
  constexpr int kLength = 31;
  double *held = allocRealbuffer(kHeld);
  for (int i = 0; i < kHeld; ++i) held[i] = i + 0.5;
  char *text = ModelicaAllocateString(kLength);
  std::memset(text, 'h', kLength);
  ThreadContext *context = getThreadContext();
  FunctionStackEntry *outer = context->functionStack;
  // The frame lives on this C++ stack and is linked in front of the thread's current stack, so it
  // must be unlinked before this function leaves.
  FunctionStackEntry frame{"heldFunction", outer};
  context->functionStack = &frame;
  runtimeAssertLevel(0, "held temporaries", "held temporaries", 1, nullptr);
  char changed[200] = "";
  const double *next = allocRealbuffer(1);
  // The next Real temporary is expected right after the 64 held ones; a nested evaluation that
  // left Reals allocated would shift it.
  if (next - held != kHeld) std::strcat(changed, " next Real");
  for (int i = 0; i < kHeld; ++i) {
    if (held[i] != i + 0.5) {
      std::strcat(changed, " Reals");
      break;
    }
  }
  if (std::strspn(text, "h") != kLength || text[kLength] != '\0') std::strcat(changed, " String");
  if (context->functionStack != &frame) std::strcat(changed, " stack");
  // The stack and counter are restored before the error, because ModelicaFormatError does not
  // return.
  context->functionStack = outer;
  --holding;
  if (changed[0] != '\0') ModelicaFormatError("held temporaries changed:%s", changed);
}

void runInjected(int kind, ModelInstanceData *d, int32_t *IUSER) {
  switch (kind) {
  // No break follows these errors because ModelicaError does not return.
  case kInjectRealsThenError:
    (void)allocRealbuffer(1000);
    ModelicaError("injected failure");
  case kInjectStringThenError:
    (void)ModelicaAllocateString(2000);
    ModelicaError("injected failure");
  case kInjectError:
    ModelicaError("injected failure");
  case kInjectFortyMessages:
    for (int i = 0; i < 40; ++i) ModelicaFormatMessage("message %02d of 40.\n", i);
    return;
  case kInjectWarningThenErrorInFrame: {
    ThreadContext *context = getThreadContext();
    FunctionStackEntry frame{"injectedFunction", context->functionStack};
    context->functionStack = &frame;
    runtimeAssertLevel(0, "injected warning condition", "injected warning", 1, nullptr);
    ModelicaError("injected failure in a frame");
  }
  case kInjectEndlessPasses:
    // Set at every evaluation, so each pass asks for another and the event iteration never
    // settles.
    d->needPass = 1;
    return;
  case kInjectTerminate:
    terminateModel("injected end of the run");
    return;
  case kInjectWarning:
    ModelicaMessage("pending before the warning\n");
    runtimeAssertLevel(0, "injected warning condition", "injected warning", 1, nullptr);
    return;
  case kInjectHoldAcrossWarning:
    holdAcrossWarning();
    return;
  case kInjectQuiet:
    // Only this evaluating instance's option word gets the bit; other instances keep their own.
    IUSER[kIuserOptions] |= kOptionQuiet;
    return;
  default:
    return;
  }
}

} // namespace

extern "C" __attribute__((visibility("default"))) void injectModelCode(int kind, double fromTime) {
  injectedFrom.store(fromTime);
  injectedKind.store(kind);
}

void dsequations_(int32_t *request, int32_t *computedLevel, double *time, double *X, void *reserved,
                  double *U, double *DP, int32_t *IP, int32_t *LP, double *F, double *Y, double *W,
                  double *Z, double *DUSER, int32_t *IUSER, char **strings, ModelInstanceData *d,
                  int32_t *QiErr) {
  // The comparison is inclusive: with fromTime 2.0 the code runs at time 2.0 and later, and the
  // default minus infinity makes it run at every evaluation.
  if (*time >= injectedFrom.load()) runInjected(injectedKind.load(), d, IUSER);
  vesselEquations_(request, computedLevel, time, X, reserved, U, DP, IP, LP, F, Y, W, Z, DUSER,
                   IUSER, strings, d, QiErr);
}
