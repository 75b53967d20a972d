// The per-thread slot on a POSIX thread-specific data key.
//
// Each thread that needs one gets a record from calloc (zero-filled): the
// area of per-thread blocks, then the runtime's value.  The thread reaches
// its record through one pointer of the compiler's thread-local storage
// (posix/threadarea.h); the key holds the same record, so that its
// destructor frees it when the thread ends, the runtime's value released
// first.  A list of the live records lets threadSlotClose release the values
// of threads that are still alive when the library goes away and free their
// records.  Only trivially destructible statics are used: the slot must
// still work while the process runs its exit-time destructors.
//
// The library keeps nothing else in thread-local storage of the compiler's:
// a library's own storage that small can be placed by the C library beside
// its own when the library is loaded, where a thread reaches it in a few
// instructions, and a library unload loses nothing with it.
#include "platform/threadslot.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "platform/side.h"

namespace platform {

alignas(16) unsigned char threadAreaBlank[kThreadAreaBytes];
constinit thread_local unsigned char *threadAreaCurrent = threadAreaBlank;

namespace {

// One thread's record: the area first, so that the pointer to the area is
// the pointer to the record.
struct ThreadRecord {
  alignas(16) unsigned char area[kThreadAreaBytes];
  void *value;             // the runtime's value, null when none
  void *block;             // what the heap gave (the record starts at the next 16-byte boundary)
  unsigned char **current; // the thread's threadAreaCurrent
  ThreadRecord *previous;  // the list of live records (guarded by slotLock)
  ThreadRecord *next;
};

enum SlotState : int { kNotCreated = 0, kOpen = 1, kClosed = 2, kFailed = 3 };

pthread_mutex_t slotLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> slotState{kNotCreated};
pthread_key_t slotKey;
ThreadValueRelease releaseValue = nullptr; // guarded by slotLock
ThreadRecord *liveRecords = nullptr;       // guarded by slotLock

class Locked {
public:
  Locked() { pthread_mutex_lock(&slotLock); }
  ~Locked() { pthread_mutex_unlock(&slotLock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

// The calling thread's record, or null while it has none.
ThreadRecord *findRecord() {
  unsigned char *area = threadAreaCurrent;
  return area != threadAreaBlank ? reinterpret_cast<ThreadRecord *>(area) : nullptr;
}

// Called by the thread library when a thread with a record ends.  Once the
// slot is closed, every record is freed (a thread that ends while the slot
// closes may still be handed its record).  The thread's per-thread blocks go
// with its value: a later destructor of the same thread that calls into the
// library again starts from a new, zero-filled record, which the thread
// library's next round of destructors frees.
void onThreadEnd(void *data) {
  auto *record = static_cast<ThreadRecord *>(data);
  {
    Locked lock;
    if (slotState.load(std::memory_order_relaxed) != kOpen) return;
    side::unlist(record, liveRecords);
    if (record->value != nullptr && releaseValue != nullptr) releaseValue(record->value);
  }
  threadAreaCurrent = threadAreaBlank;
  std::free(record->block);
}

bool ensureOpen() {
  int state = slotState.load(std::memory_order_acquire);
  if (state != kNotCreated) return state == kOpen;
  Locked lock;
  state = slotState.load(std::memory_order_relaxed);
  if (state == kNotCreated) {
    state = pthread_key_create(&slotKey, onThreadEnd) == 0 ? kOpen : kFailed;
    slotState.store(state, std::memory_order_release);
  }
  return state == kOpen;
}

// The calling thread's record, made when it has none; null when the slot is
// closed or could not be created, or without memory.
ThreadRecord *ownRecord() {
  if (ThreadRecord *record = findRecord()) return record;
  if (!ensureOpen() || threadRecordsRefused.load(std::memory_order_relaxed)) return nullptr;
  void *block = std::calloc(1, sizeof(ThreadRecord) + 15);
  if (block == nullptr) return nullptr;
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block) + 15) & ~std::uintptr_t{15};
  auto *record = reinterpret_cast<ThreadRecord *>(start);
  record->block = block;
  record->current = &threadAreaCurrent;
  Locked lock;
  if (slotState.load(std::memory_order_relaxed) != kOpen ||
      pthread_setspecific(slotKey, record) != 0) {
    std::free(block);
    return nullptr;
  }
  record->next = liveRecords;
  if (liveRecords != nullptr) liveRecords->previous = record;
  liveRecords = record;
  threadAreaCurrent = record->area;
  return record;
}

} // namespace

bool threadSlotOpen(ThreadValueRelease release) {
  {
    Locked lock;
    if (releaseValue == nullptr && slotState.load(std::memory_order_relaxed) != kClosed)
      releaseValue = release;
  }
  return ensureOpen();
}

void *threadSlotGet() {
  if (slotState.load(std::memory_order_acquire) != kOpen) return nullptr;
  ThreadRecord *record = findRecord();
  return record != nullptr ? record->value : nullptr;
}

bool threadSlotSet(void *value) {
  ThreadRecord *record = value != nullptr ? ownRecord() : findRecord();
  if (record == nullptr) return value == nullptr && ensureOpen();
  Locked lock;
  if (slotState.load(std::memory_order_relaxed) != kOpen) return false;
  record->value = value;
  return true;
}

void threadSlotClose() {
  Locked lock;
  if (slotState.load(std::memory_order_relaxed) != kOpen) return;
  pthread_key_delete(slotKey);
  slotState.store(kClosed, std::memory_order_release);
  threadSlotShut.store(true, std::memory_order_release);
  while (liveRecords != nullptr) {
    ThreadRecord *record = liveRecords;
    side::unlist(record, liveRecords);
    if (record->value != nullptr && releaseValue != nullptr) releaseValue(record->value);
    *record->current = threadAreaBlank;
    std::free(record->block);
  }
}

int threadSlotCount() {
  Locked lock;
  int count = 0;
  for (ThreadRecord *record = liveRecords; record != nullptr; record = record->next) {
    if (record->value != nullptr) ++count;
  }
  return count;
}

unsigned char *threadArea() {
  ThreadRecord *record = ownRecord();
  return record != nullptr ? record->area : nullptr;
}

} // namespace platform
