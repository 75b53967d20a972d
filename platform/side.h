#pragma once
// What each side of the platform layer (posix/, win32/) supplies to the code
// the two sides share.  Private to platform/.

#include <cstddef>

namespace platform::side {

// Zero-filled pages taken from the system directly, bytes > 0; null when the
// system has none.  Given back with unmapPages and the same size.
void *mapPages(std::size_t bytes);
void unmapPages(void *block, std::size_t bytes);

// The calling thread's area of per-thread blocks is platform::threadArea
// (platform/threadslot.h), which each side defines, and its inline look-up
// threadAreaOrBlank is in the side's threadarea.h.

// Takes record out of the doubly linked list (previous, next) that head
// starts: each side's list of the records of live threads.
template <typename Record> void unlist(Record *record, Record *&head) {
  if (record->previous != nullptr)
    record->previous->next = record->next;
  else
    head = record->next;
  if (record->next != nullptr) record->next->previous = record->previous;
}

} // namespace platform::side
