// The one path of every message to the host's logger.
//
// fmiLog composes pending text and the formatted text into one bounded
// buffer and hands it to the logger as the message, with no arguments.  The
// standard lets a host format the message with printf rules, so every '%' of
// the composed text is doubled: such a host prints exactly the composed text.
//
// The serializer and the integrator write their own reports to the process's
// standard output and error when they stand alone.  A host may use those
// streams for its own results, so inside the unit their reports go to the
// logger of the export under way on the calling thread instead.
#include "fmi/fmiLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bim/bim.h"
#include "fmi/fmiInstance.h"
#include "integrator/ode.h"
#include "platform/threadslot.h"
#include "source/clocale/clocale_io.h"
#include "source/runtime.h"

namespace {

constexpr size_t kComposeSize = 1023;     // composed text with its terminating zero
constexpr size_t kRuntimeCopySize = 4096; // runtime text after doubling '#'

fmiThreadState &thisThread() { return *fmiThisThread(); }

bool dropped(const fmiInstance *instance, fmi2Status status) {
  return !fmiLogDelivers(instance, status);
}

void emptyPending(fmiInstance *instance) {
  instance->pendingEnd = instance->pendingText;
  instance->pendingText[0] = '\0';
}

// The pending text as a view; a record whose pendingEnd does not point into
// its own area (zero-filled, or a copied record) counts as empty.
size_t pendingLength(const fmiInstance *instance) {
  const char *begin = instance->pendingText;
  const char *end = instance->pendingEnd;
  if (end < begin || end > begin + kFmiPendingSize - 1) return 0;
  return static_cast<size_t>(end - begin);
}

void deliver(fmiInstance *instance, fmi2String instanceName, fmi2Status status, fmi2String category,
             const char *composed) {
  const fmi2CallbackFunctions *functions = instance->functions;
  if (functions == nullptr || functions->logger == nullptr) return;
  char doubled[2 * kComposeSize];
  size_t n = 0;
  for (const char *s = composed; *s != '\0' && n + 2 < sizeof doubled; ++s) {
    doubled[n++] = *s;
    if (*s == '%') doubled[n++] = '%';
  }
  doubled[n] = '\0';
  // A host logger that throws (a C++ host's bug) has delivered nothing; the
  // exception must not unwind through the unit or change what the call does.
  // A logger may call back into the unit: whatever it evaluates on this
  // thread, an evaluation under way (whose runtime message this may be)
  // finds its temporaries and function-name stack as it left them.
  try {
    const EvaluationSetAside setAside;
    functions->logger(functions->componentEnvironment, instanceName != nullptr ? instanceName : "",
                      status, category != nullptr ? category : "", doubled);
  } catch (...) {}
}

void vlog(fmiInstance *instance, fmi2String instanceName, fmi2Status status, fmi2String category,
          const char *format, va_list args) {
  if (instance == nullptr || dropped(instance, status)) return;
  // A nested call's message leaves the pending text to the running call.
  const bool aside = thisThread().nested == instance;
  char composed[kComposeSize];
  const size_t pending = aside ? 0 : pendingLength(instance);
  std::memcpy(composed, instance->pendingText, pending);
  composed[pending] = '\0';
  // The whole holds at most kComposeSize - 1 = 1022 characters.
  if (vsnprintfFullC(composed + pending, kComposeSize - pending, format, args) < 0) {
    composed[pending] = '\0';
  }
  deliver(instance, instanceName, status, category, composed);
  if (!aside) emptyPending(instance);
}

// The serializer's report hook inside the unit.
int serializerReport(const char *format, ...) {
  char text[kComposeSize];
  va_list args;
  va_start(args, format);
  if (vsnprintfFullC(text, sizeof text, format, args) < 0) text[0] = '\0';
  va_end(args);
  fmiReportToCaller(fmi2Warning, text);
  return 0;
}

// The integrator's report function inside the unit: the words of its
// default handler, at the status of the handler that the unit installs
// later in the set-up.
void integratorReport(int errorCode, const char *module, const char *function,
                      const char *message) {
  char text[kComposeSize];
  snprintfC(text, sizeof text, "[%s %s]  %s\n  %s", module != nullptr ? module : "",
            errorCode == ODE_WARNING ? "WARNING" : "ERROR", function != nullptr ? function : "",
            message != nullptr ? message : "");
  fmiReportToCaller(fmi2Warning, text);
}

} // namespace

platform::ThreadBlock<fmiThreadState> fmiThreadStates;
fmiThreadState fmiSharedThreadState{{nullptr, nullptr}, nullptr, nullptr, nullptr};

void fmiLog(fmiInstance *instance, fmi2String instanceName, fmi2Status status, fmi2String category,
            const char *format, ...) {
  va_list args;
  va_start(args, format);
  vlog(instance, instanceName, status, category, format, args);
  va_end(args);
}

void fmiAppendPending(fmiInstance *instance, fmi2String instanceName, fmi2Status status,
                      fmi2String category, const char *format, ...) {
  if (instance == nullptr || dropped(instance, status)) return;
  size_t pending = pendingLength(instance);
  char *end = instance->pendingText + pending;
  // The area's last byte is never used: the text and its zero fit in 255 bytes.
  const size_t room = kFmiPendingSize - 1 - pending;
  char text[kComposeSize];
  va_list args;
  va_start(args, format);
  const int n = vsnprintfFullC(text, sizeof text, format, args);
  va_end(args);
  if (n <= 0) return;
  const size_t length = std::strlen(text);
  if (length < room) {
    std::memcpy(end, text, length + 1);
    instance->pendingEnd = end + length;
    return;
  }
  // No text is lost: what is pending goes to the host first, at the status
  // of the text that does not fit, and a text longer than the whole area
  // goes out on its own.
  if (pending > 0) {
    char flushed[kFmiPendingSize];
    std::memcpy(flushed, instance->pendingText, pending);
    flushed[pending] = '\0';
    emptyPending(instance);
    deliver(instance, instanceName, status, category, flushed);
  }
  if (length < kFmiPendingSize - 1) {
    std::memcpy(instance->pendingText, text, length + 1);
    instance->pendingEnd = instance->pendingText + length;
    return;
  }
  deliver(instance, instanceName, status, category, text);
}

void fmiRuntimeMessage(const char *text, int emit, int level) {
  fmiInstance *target = thisThread().evaluating;
  if (target == nullptr) return;
  // The text is cut where the message would be cut: an emitted text follows
  // the pending text in one message of at most kComposeSize - 1 characters,
  // and a kept one is at most that long.  Every '#' is doubled, and the cut
  // falls before a pair that does not fit, never inside one, so that the
  // host reads one '#' for every pair and never a broken reference.
  const size_t room =
      std::min(kComposeSize - 1 - (emit != 0 ? pendingLength(target) : 0), kRuntimeCopySize - 1);
  char copy[kRuntimeCopySize];
  size_t n = 0;
  if (text != nullptr) {
    for (const char *s = text; *s != '\0' && n < room; ++s) {
      if (*s != '#') {
        copy[n++] = *s;
      } else if (n + 2 <= room) {
        copy[n++] = '#';
        copy[n++] = '#';
      } else {
        break;
      }
    }
  }
  copy[n] = '\0';
  const fmi2Status status = level == 0 ? fmi2OK : level == 1 ? fmi2Warning : fmi2Error;
  if (emit != 0) {
    fmiLog(target, target->instanceName, status, "", "%s", copy);
  } else {
    fmiAppendPending(target, target->instanceName, status, "", "%s", copy);
  }
}

ThreadContext *fmiLookUpRuntimeRecord(fmiThreadState *state) {
  // The state shared by threads without blocks of their own keeps none.
  ThreadContext *context = getThreadContext();
  if (state != &fmiSharedThreadState && !platform::threadSlotClosed()) state->runtime = context;
  return context;
}

fmiInstance *fmiGetEvaluatingInstance() { return thisThread().evaluating; }

fmi2Status fmiRefuseNested(fmiInstance *instance, const char *name) {
  if (thisThread().nested != nullptr) return fmi2Error;
  const fmiNestedScope nested(instance);
  fmiLog(instance, instance->instanceName, fmi2Error, "",
         "%s: nested call inside a running call of the same instance, ignoring call", name);
  return fmi2Error;
}

void fmiSetEvaluatingInstance(fmiInstance *instance) { thisThread().evaluating = instance; }

void fmiReportToCaller(fmi2Status status, const char *text) {
  const fmiCall call = thisThread().call;
  if (call.instance == nullptr || text == nullptr) return;
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == '\n') --length;
  fmiLog(call.instance, call.instance->instanceName, status, "", "%s: %.*s",
         call.name != nullptr ? call.name : "", static_cast<int>(length), text);
}

void fmiInstallReportHooks() {
  // Once per process, before the first instance exists; the serializer's
  // hooks record and the integrator's report function are only read later.
  static const bool installed = [] {
    bim_active_hooks.report = serializerReport;
    OdeSetReportFn(integratorReport);
    return true;
  }();
  (void)installed;
}

void fmiLogWithoutInstance(const fmi2CallbackFunctions *functions, fmi2String instanceName,
                           fmi2Status status, const char *format, ...) {
  if (functions == nullptr || functions->logger == nullptr) return;
  // A record of its own carries the host's callbacks to the one logger path.
  fmiInstance scratch{};
  scratch.functions = functions;
  scratch.pendingEnd = scratch.pendingText;
  scratch.loggingOn = 1;
  va_list args;
  va_start(args, format);
  vlog(&scratch, instanceName, status, "", format, args);
  va_end(args);
}
