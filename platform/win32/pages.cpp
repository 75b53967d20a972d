// Large blocks as committed pages of their own (VirtualAlloc): zero-filled,
// and resident only where written.
#include <windows.h>

#include "platform/side.h"

namespace platform::side {

void *mapPages(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmapPages(void *block, std::size_t) { VirtualFree(block, 0, MEM_RELEASE); }

} // namespace platform::side
