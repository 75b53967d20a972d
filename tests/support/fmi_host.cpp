/*
 * Loads a unit's shared library, resolves its fmi2 functions, and supplies the callbacks a host
 * hands to fmi2Instantiate. Each HostCallbacks puts its address into a locked process-wide set
 * when constructed and takes it out when destroyed. The static logger and stepFinished look a
 * componentEnvironment up in that set before treating it as an object, and log calls with an
 * unknown environment go to a separate stray list. The allocator pair keeps one global state with
 * its own lock, counting calls, live blocks and bad frees, and can fail one chosen call.
 */
#include "tests/support/fmi_host.h"

#include "tests/support/library.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unordered_set>

namespace fmihost {

const std::vector<std::string> &fmi2FunctionNames() {
  // Built once from the FMI2_FUNCTIONS list, which expands FMIHOST_NAME for each function; the
  // macro turns the name into a string and ignores the use, so the names keep the list's order.
  static const std::vector<std::string> names = {
#define FMIHOST_NAME(name, use) #name,
      FMI2_FUNCTIONS(FMIHOST_NAME)
#undef FMIHOST_NAME
  };
  return names;
}

// ---- Loading ----------------------------------------------------------------
// Loaded as hosts load a unit (tests/support/library.h): the library is
// unmapped again when the last handle is closed, so whatever it fails to
// release at unload shows as lost.

Fmi2Library::Fmi2Library(const std::string &path) {
  std::string why;
  handle_ = testsupport::openLibrary(path, &why);
  if (!handle_) throw std::runtime_error("cannot load " + path + ": " + why);
  // The resolver reads each name from the open handle, and the predicate accepts every fmi2::Use,
  // so every function is required; the returned text names those not found and is empty when all
  // were found.
  const std::string missing = fmi2::lookUpFunctions(
      [this](const char *name) { return testsupport::librarySymbol(handle_, name); }, fmi,
      [](fmi2::Use) { return true; });
  if (!missing.empty()) {
    // A constructor that throws runs no destructor, so the handle is closed here before the error
    // leaves.
    testsupport::closeLibrary(handle_);
    handle_ = nullptr;
    throw std::runtime_error(path + " does not export: " + missing);
  }
}

Fmi2Library::~Fmi2Library() {
  if (handle_) testsupport::closeLibrary(handle_);
}

void *Fmi2Library::symbol(const char *name) const {
  return testsupport::librarySymbol(handle_, name);
}

// ---- Logger -----------------------------------------------------------------
// The live HostCallbacks objects, so that the logger only ever treats a
// componentEnvironment as a HostCallbacks when it really is one.

namespace {

platform::Lock registryMutex;
std::unordered_set<const HostCallbacks *> &registry() {
  static std::unordered_set<const HostCallbacks *> live;
  return live;
}

platform::Lock strayMutex;
std::vector<LogRecord> &strays() {
  static std::vector<LogRecord> list;
  return list;
}

std::string vformat(const char *format, va_list args) {
  // A null format gives an empty message.
  if (!format) return {};
  va_list copy;
  va_copy(copy, args);
  // A first pass over a copy of the arguments measures the length; a va_list cannot be read twice,
  // so the original is kept for the second pass.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative length means the format could not be applied, so the raw format is kept inside a
  // marker instead.
  if (n < 0) return std::string("<unformattable: ") + format + ">";
  // One extra byte for the terminator that vsnprintf writes, which resize then drops: "x=%d" with
  // 42 measures 4, writes "x=42" into 5 bytes and keeps 4.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

} // namespace

// The fields follow fmi2CallbackFunctions: the logger, the allocator pair, stepFinished or null,
// and this object's address as the componentEnvironment the unit passes back.
HostCallbacks::HostCallbacks(bool withStepFinished)
    : functions_{&HostCallbacks::logger, &fmihost::allocateMemory, &fmihost::freeMemory,
                 withStepFinished ? &HostCallbacks::stepFinished : nullptr, this} {
  // Registered only once the record is complete; from here on the logger accepts this address.
  std::lock_guard lock(registryMutex);
  registry().insert(this);
}

HostCallbacks::~HostCallbacks() {
  // Waiting for the registry lock means a logger call that is recording into this object finishes
  // before the object goes.
  std::lock_guard lock(registryMutex);
  registry().erase(this);
}

void HostCallbacks::logger(fmi2ComponentEnvironment env, fmi2String instanceName, fmi2Status status,
                           fmi2String category, fmi2String message, ...) {
  // Formatted before any lock is taken; a null instance name or category becomes an empty string.
  LogRecord r;
  r.componentEnvironment = env;
  r.instanceName = instanceName ? instanceName : "";
  r.status = status;
  r.category = category ? category : "";
  va_list args;
  va_start(args, message);
  r.message = vformat(message, args);
  va_end(args);

  // The registry lock stays held through record(), so the object found cannot be destroyed in the
  // meantime.
  std::lock_guard lock(registryMutex);
  // The cast only yields an address to look up; the object is used only after the set shows it is
  // a live HostCallbacks.
  auto *self = static_cast<HostCallbacks *>(env);
  if (registry().count(self)) {
    self->record(std::move(r));
  } else {
    std::lock_guard strayLock(strayMutex);
    strays().push_back(std::move(r));
  }
}

void HostCallbacks::stepFinished(fmi2ComponentEnvironment env, fmi2Status status) {
  std::lock_guard lock(registryMutex);
  auto *self = static_cast<HostCallbacks *>(env);
  // A stepFinished call with an unknown environment is dropped, not kept as a stray.
  if (registry().count(self)) {
    std::lock_guard own(self->mutex_);
    self->stepFinished_.push_back(status);
  }
}

void HostCallbacks::record(LogRecord r) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(r));
}

std::vector<LogRecord> HostCallbacks::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

void HostCallbacks::clearMessages() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

bool HostCallbacks::hasMessage(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const LogRecord &r : messages_)
    if (r.message.find(text) != std::string::npos) return true;
  return false;
}

bool HostCallbacks::hasMessage(std::string_view text, fmi2Status status) const {
  std::lock_guard lock(mutex_);
  for (const LogRecord &r : messages_)
    if (r.status == status && r.message.find(text) != std::string::npos) return true;
  return false;
}

std::string HostCallbacks::dump() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const LogRecord &r : messages_)
    out += statusName(r.status) + "|" + r.category + "|" + r.message + "\n";
  return out;
}

std::vector<fmi2Status> HostCallbacks::stepFinishedCalls() const {
  std::lock_guard lock(mutex_);
  return stepFinished_;
}

std::vector<LogRecord> strayMessages() {
  std::lock_guard lock(strayMutex);
  return strays();
}

void clearStrayMessages() {
  std::lock_guard lock(strayMutex);
  strays().clear();
}

// ---- Allocator ----------------------------------------------------------------

namespace {

struct AllocatorState {
  platform::Lock mutex;
  std::unordered_set<void *> live;
  std::size_t calls = 0;
  std::size_t badFrees = 0;
  std::size_t failIn = 0; // 0: never; else the calls left until the one that fails
};

AllocatorState &allocator() {
  static AllocatorState *state = new AllocatorState; // never destroyed: usable at exit
  return *state;
}

} // namespace

void *allocateMemory(std::size_t nobj, std::size_t size) {
  AllocatorState &a = allocator();
  std::lock_guard lock(a.mutex);
  ++a.calls;
  // failIn counts down and fails the call at which it reaches zero, then stays at zero:
  // failAllocation(3) lets two calls through and the third returns null. The failed call is still
  // counted in calls.
  if (a.failIn != 0 && --a.failIn == 0) return nullptr;
  // Refuses a product that would wrap: with size 8, any nobj above SIZE_MAX/8 returns null.
  if (size != 0 && nobj > static_cast<std::size_t>(-1) / size) return nullptr;
  std::size_t bytes = nobj * size;
  // A zero-byte request gets one byte, so it is still a distinct block that can be freed.
  void *p = std::calloc(bytes ? bytes : 1, 1);
  if (p) a.live.insert(p);
  return p;
}

void freeMemory(void *obj) {
  if (!obj) return;
  AllocatorState &a = allocator();
  std::lock_guard lock(a.mutex);
  // Only pointers in the live set are freed; unknown or already freed pointers are counted and
  // left alone.
  if (a.live.erase(obj) == 0) {
    ++a.badFrees;
    return;
  }
  std::free(obj);
}

std::size_t liveBlocks() {
  AllocatorState &a = allocator();
  std::lock_guard lock(a.mutex);
  return a.live.size();
}

std::size_t allocationCalls() {
  AllocatorState &a = allocator();
  std::lock_guard lock(a.mutex);
  return a.calls;
}

std::size_t badFrees() {
  AllocatorState &a = allocator();
  std::lock_guard lock(a.mutex);
  return a.badFrees;
}

void resetAllocationCounts() {
  AllocatorState &a = allocator();
  std::lock_guard lock(a.mutex);
  a.calls = 0;
  // The live set is kept, so liveBlocks() still counts blocks handed out before the reset.
  a.badFrees = 0;
}

void failAllocation(std::size_t n) {
  AllocatorState &a = allocator();
  std::lock_guard lock(a.mutex);
  a.failIn = n;
}

} // namespace fmihost
