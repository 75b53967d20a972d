/*
 * Hands out zeroed memory, small blocks from calloc and large ones from mapped pages, with a test
 * seam that makes allocations fail from a chosen call on; releaseLarge must get the same byte
 * count takeLargeZeroed was given, so that it picks the same path.
 */
#include "platform/heap.h"

#include <atomic>
#include <cstdlib>

#include "platform/side.h"

namespace platform {
namespace {

// Calls left before failing starts; negative while failing is off.
std::atomic<int> callsBeforeFailing{-1};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// False when the test seam makes this call fail.
bool mayAllocate() {
  if (callsBeforeFailing.load(std::memory_order_relaxed) >= 0) {
    int left = callsBeforeFailing.load(std::memory_order_relaxed);
    // Once the count reaches zero it stays there, so every later call fails too.
    if (left == 0) return false;
    callsBeforeFailing.store(left - 1, std::memory_order_relaxed);
  }
  return true;
}

} // namespace

void *heapAllocZeroed(std::size_t count, std::size_t size) {
  if (!mayAllocate()) return nullptr;
  return std::calloc(count, size);
}

void heapFree(void *block) { std::free(block); }

void *takeLargeZeroed(std::size_t bytes) {
  if (!mayAllocate()) return nullptr;
  if (kSanitized || bytes == 0) return std::calloc(bytes == 0 ? 1 : bytes, 1);
  return side::mapPages(bytes);
}

void releaseLarge(void *block, std::size_t bytes) {
  if (block == nullptr) return;
  // Zero bytes and sanitized builds came from calloc, so they go back to free.
  if (kSanitized || bytes == 0) {
    std::free(block);
    return;
  }
  side::unmapPages(block, bytes);
}

void heapFailFrom(int n) {
  // With n = 3, two calls succeed and the third and every later one return null; n of 0 or less
  // turns failing off.
  callsBeforeFailing.store(n > 0 ? n - 1 : -1, std::memory_order_relaxed);
}

} // namespace platform
