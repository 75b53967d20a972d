// The per-thread slot on a thread-local storage index of Windows.
//
// Each thread that needs one gets a record, allocated with LocalAlloc
// (zero-filled) and reached with one TlsGetValue: it holds the runtime's
// value, the area of per-thread blocks and the C++ runtime's per-thread
// exception record.  The index is taken when the library is attached to the
// process (DllMain, win32/dllmain.cpp; a failure makes the load fail) and
// given back when it is detached; a thread's record is freed when the thread
// detaches, and the records of threads still alive when the library is
// freed.  Nothing here is a thread-local variable of the compiler's (an
// emulated one takes an index of its own at every load and never gives it
// back), and the lock is a slim reader/writer lock, which needs nothing made
// or released.
//
// A thread's record also holds the C++ runtime's per-thread exception record
// for the DLL's own definition of its look-up (win32/dllmain.cpp).
#include "platform/threadslot.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/side.h"
#include "platform/win32/attach.h"

namespace {

using platform::win32::CxxExceptionGlobals;

// One thread's record (the block from LocalAlloc; the area starts at the
// next 16-byte boundary after the fixed part).
struct ThreadRecord {
  ThreadRecord *previous; // the list of live records
  ThreadRecord *next;
  void *value; // the runtime's value, null when none
  CxxExceptionGlobals exceptions;
  unsigned char *area; // kThreadAreaBytes, 16-byte aligned, inside this block
};

constexpr std::size_t kRecordBytes = sizeof(ThreadRecord) + 15 + platform::kThreadAreaBytes;

enum SlotState : LONG { kNotOpen = 0, kOpen = 1, kClosed = 2 };

DWORD slotIndex = TLS_OUT_OF_INDEXES;
volatile LONG slotState = kNotOpen;
SRWLOCK listLock = SRWLOCK_INIT;
ThreadRecord *liveRecords = nullptr; // guarded by listLock
platform::ThreadValueRelease releaseValue = nullptr;
// Whether the runtime's values may still be released (until threadSlotClose).
bool valuesOpen = true;
// Set when the process ends: its other threads are gone and may have left
// any lock held, so nothing is freed any more.
bool processEnding = false;

CxxExceptionGlobals loaderExceptions; // before the index exists, and after

class Listed {
public:
  Listed() { AcquireSRWLockExclusive(&listLock); }
  ~Listed() { ReleaseSRWLockExclusive(&listLock); }
  Listed(const Listed &) = delete;
  Listed &operator=(const Listed &) = delete;
};

// Takes the index if nobody has yet (DllMain normally has).
bool ensureIndex() {
  if (slotState == kOpen) return true;
  Listed lock;
  if (slotState == kNotOpen) {
    slotIndex = TlsAlloc();
    if (slotIndex != TLS_OUT_OF_INDEXES) slotState = kOpen;
  }
  return slotState == kOpen;
}

ThreadRecord *findRecord() {
  if (slotState != kOpen) return nullptr;
  return static_cast<ThreadRecord *>(TlsGetValue(slotIndex));
}

// The calling thread's record, made when it has none; null without the
// index or memory.
ThreadRecord *ownRecord() {
  if (ThreadRecord *record = findRecord()) return record;
  if (!ensureIndex() || platform::threadRecordsRefused.load(std::memory_order_relaxed))
    return nullptr;
  void *block = LocalAlloc(LPTR, kRecordBytes);
  if (block == nullptr) return nullptr;
  auto *record = static_cast<ThreadRecord *>(block);
  const std::uintptr_t areaStart =
      (reinterpret_cast<std::uintptr_t>(record + 1) + 15) & ~std::uintptr_t{15};
  record->area = reinterpret_cast<unsigned char *>(areaStart);
  Listed lock;
  if (slotState != kOpen || TlsSetValue(slotIndex, record) == 0) {
    LocalFree(block);
    return nullptr;
  }
  record->next = liveRecords;
  if (liveRecords != nullptr) liveRecords->previous = record;
  liveRecords = record;
  return record;
}

// Releases the record's value (while values are open) and frees the
// record.  Lock held; the record is already out of the list.
void freeRecord(ThreadRecord *record) {
  if (record->value != nullptr && valuesOpen && releaseValue != nullptr) {
    releaseValue(record->value);
  }
  LocalFree(record);
}

} // namespace

namespace platform {

bool threadSlotOpen(ThreadValueRelease release) {
  {
    Listed lock;
    if (releaseValue == nullptr && valuesOpen) releaseValue = release;
  }
  return ensureIndex() && valuesOpen;
}

void *threadSlotGet() {
  ThreadRecord *record = findRecord();
  return record != nullptr && valuesOpen ? record->value : nullptr;
}

bool threadSlotSet(void *value) {
  if (!valuesOpen) return false;
  ThreadRecord *record = value != nullptr ? ownRecord() : findRecord();
  if (record == nullptr) return value == nullptr;
  Listed lock;
  if (!valuesOpen) return false;
  record->value = value;
  return true;
}

void threadSlotClose() {
  Listed lock;
  if (!valuesOpen) return;
  if (processEnding) {
    threadSlotShut.store(true, std::memory_order_release);
    valuesOpen = false;
    return;
  }
  threadSlotShut.store(true, std::memory_order_release);
  // The blocks go with the values: what a block kept of a value is gone.
  for (ThreadRecord *record = liveRecords; record != nullptr; record = record->next) {
    if (record->value != nullptr && releaseValue != nullptr) releaseValue(record->value);
    record->value = nullptr;
    std::memset(record->area, 0, platform::kThreadAreaBytes);
  }
  valuesOpen = false;
}

int threadSlotCount() {
  Listed lock;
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

unsigned char *threadAreaOrBlank() {
  alignas(16) static unsigned char blank[kThreadAreaBytes];
  ThreadRecord *record = findRecord();
  return record != nullptr ? record->area : blank;
}

namespace win32 {

CxxExceptionGlobals *threadExceptions() {
  ThreadRecord *record = ownRecord();
  return record != nullptr ? &record->exceptions : &loaderExceptions;
}

bool processAttach() { return ensureIndex(); }

void threadDetach() {
  ThreadRecord *record = findRecord();
  if (record == nullptr) return;
  Listed lock;
  side::unlist(record, liveRecords);
  TlsSetValue(slotIndex, nullptr);
  freeRecord(record);
}

void processDetach(bool processEnds) {
  // When the whole process ends, its other threads are gone already and may
  // have left any lock held: nothing is freed then.
  if (processEnds) {
    processEnding = true;
    return;
  }
  if (slotState != kOpen) return;
  Listed lock;
  while (liveRecords != nullptr) {
    ThreadRecord *record = liveRecords;
    side::unlist(record, liveRecords);
    freeRecord(record);
  }
  threadSlotShut.store(true, std::memory_order_release);
  valuesOpen = false;
  TlsFree(slotIndex);
  slotIndex = TLS_OUT_OF_INDEXES;
  slotState = kClosed;
}

} // namespace win32
} // namespace platform
