// The guards every fmi2 export runs its body under.
#pragma once

#include <cstdint>

#include "fmi/fmi2.h"
#include "fmi/fmiInstance.h"
#include "fmi/fmiLog.h"

// While it lives, the export's instance and name are the calling thread's
// call (fmiThreadState), to which the reports of the serializer and the
// integrator go, and the instance keeps the thread's record for the
// evaluations of the call (not with keep false: fmi2FreeInstance releases
// its instance).  Both are put back at the end; kept is what the instance's
// `thread` holds at the start (null outside a nested call), put back there.
class fmiCallScope {
public:
  fmiCallScope(fmiInstance *instance, const char *name, bool keep = true)
      : fmiCallScope(instance, name, keep, keep ? instance->thread : nullptr) {}
  fmiCallScope(fmiInstance *instance, const char *name, bool keep, fmiThreadState *kept)
      : thread_(fmiThisThread()), instance_(keep ? instance : nullptr), call_(thread_->call),
        kept_(kept) {
    thread_->call = {instance, name};
    if (instance_ != nullptr) instance_->thread = thread_;
  }
  ~fmiCallScope() {
    if (instance_ != nullptr) instance_->thread = kept_;
    // Two stores of a word each (joined, they cost a vector's shuffles).
    thread_->call.instance = call_.instance;
    asm("" ::: "memory");
    thread_->call.name = call_.name;
  }
  fmiCallScope(const fmiCallScope &) = delete;
  fmiCallScope &operator=(const fmiCallScope &) = delete;

private:
  fmiThreadState *thread_;
  fmiInstance *instance_;
  fmiCall call_;
  fmiThreadState *kept_;
};

// How an export answers a nested call: one made on an instance while a call
// of the same instance is under way, which is what a host's logger does
// when it calls back into the instance it logs for.  The running call is in
// the middle of its work on the instance, and its outcome must be the one it
// has with a logger that calls nothing: so a nested call that would change
// the instance, or read values the running call has half computed (or
// would have to evaluate the model inside its own evaluation), is refused.
// fmi2GetFMUstate is answered: it changes nothing, and a host that keeps the
// failing point takes it there.
enum class fmiNested : uint8_t {
  Refused,  // fmiRefuseNested: fmi2Error, nothing changes
  Answered, // runs (its messages leave the running call's pending text alone)
};

// A null component is answered with fmi2Error (it has no logger to report
// to); a nested call as Nested says; otherwise body(instance) runs and its
// status is returned.  No C++ exception leaves the guard: one from the body
// is logged as "<name>: internal error" and answered with fmi2Error.  (The
// host's logger cannot throw into the unit: fmiLog absorbs what it throws.)
// While an export runs, its instance's `thread` is set (fmiCallScope): that
// is the mark of a call under way.
template <fmiNested Nested = fmiNested::Refused, typename Body>
fmi2Status fmiGuarded(fmi2Component component, const char *name, Body &&body) {
  if (component == nullptr) return fmi2Error;
  auto *c = static_cast<fmiInstance *>(component);
  const auto run = [&](fmiThreadState *kept) {
    fmiCallScope call(c, name, true, kept);
    try {
      return body(c);
    } catch (...) {
      try {
        fmiLog(c, c->instanceName, fmi2Error, "", "%s: internal error", name);
      } catch (...) {}
      return fmi2Error;
    }
  };
  if (c->thread != nullptr) [[unlikely]] {
    if (Nested == fmiNested::Refused || fmiThisThread()->nested != nullptr) {
      return fmiRefuseNested(c, name);
    }
    const fmiNestedScope nested(c);
    return run(c->thread);
  }
  return run(nullptr);
}

// The guard of fmi2FreeInstance, which returns nothing: an exception from the
// body is logged as "<name>: internal error" while the instance can still be
// told, and goes no further.
template <typename Body>
void fmiGuardedRelease(fmi2Component component, const char *name, Body &&body) {
  if (component == nullptr) return;
  auto *c = static_cast<fmiInstance *>(component);
  fmiCallScope call(c, name, false);
  try {
    body(c);
  } catch (...) {
    try {
      fmiLog(c, c->instanceName, fmi2Error, "", "%s: internal error", name);
    } catch (...) {}
  }
}

// The guard of fmi2Instantiate: an exception from the body gives no instance.
template <typename Body> fmi2Component fmiGuardedCreate(Body &&body) {
  try {
    return body();
  } catch (...) {
    return nullptr;
  }
}
