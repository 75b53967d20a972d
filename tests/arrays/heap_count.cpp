/*
 * Counts heap calls while any HeapCount lives. The replaced operator new forms and the
 * linker-wrapped malloc, calloc and realloc each call note, which bumps one shared counter only
 * while counting is above zero. A HeapCount saves the counter at construction, and calls() gives
 * the increase since then. The delete forms pair with allocate: plain blocks go to std::free, and
 * over-aligned blocks go to releaseAligned.
 */
#include "tests/arrays/heap_count.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

extern "C" {
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void *__real_realloc(void *block, std::size_t size);
}

namespace {

// Plain atomics, not thread_local: on Windows a thread-local variable lives
// in memory that its first use takes from malloc, which is counted here.
std::atomic<int> counting{0};
std::atomic<long> counted{0};

void note() {
  if (counting > 0) ++counted;
}

void *allocate(std::size_t size, std::size_t alignment) {
  note();
  // malloc(0) may return null, which would throw bad_alloc here, so a zero-size request asks for
  // one byte instead.
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) {
    void *block = __real_malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  // Over-aligned: a larger block, the aligned one inside it, and the larger
  // block's address in the word before the aligned one (releaseAligned).
  void *raw = __real_malloc(size + alignment + sizeof(void *));
  if (raw == nullptr) throw std::bad_alloc();
  // Rounds up past room for the back pointer; e.g. raw 0x1008, alignment 64: (0x1008+8+63)&~63 =
  // 0x1040, with raw stored at 0x1038, inside the block.
  const std::uintptr_t start =
      (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void *) + alignment - 1) & ~(alignment - 1);
  reinterpret_cast<void **>(start)[-1] = raw;
  return reinterpret_cast<void *>(start);
}

void releaseAligned(void *block) {
  // Frees the outer block saved in the word before the aligned address, because the aligned
  // address itself did not come from malloc.
  if (block != nullptr) std::free(static_cast<void **>(block)[-1]);
}

} // namespace

void noteHeapCall() { note(); }

HeapCount::HeapCount() : start_(counted) { ++counting; }
HeapCount::~HeapCount() { --counting; }
// Counts the calls of every thread, including those of any nested HeapCount.
long HeapCount::calls() const { return counted - start_; }

extern "C" {
void *__wrap_malloc(std::size_t size) {
  note();
  return __real_malloc(size);
}
void *__wrap_calloc(std::size_t count, std::size_t size) {
  note();
  return __real_calloc(count, size);
}
void *__wrap_realloc(void *block, std::size_t size) {
  note();
  return __real_realloc(block, size);
}
}

void *operator new(std::size_t size) { return allocate(size, 0); }
void *operator new[](std::size_t size) { return allocate(size, 0); }
void *operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void *block) noexcept { std::free(block); }
void operator delete[](void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
void operator delete[](void *block, std::size_t) noexcept { std::free(block); }
void operator delete(void *block, std::align_val_t) noexcept { releaseAligned(block); }
void operator delete[](void *block, std::align_val_t) noexcept { releaseAligned(block); }
void operator delete(void *block, std::size_t, std::align_val_t) noexcept { releaseAligned(block); }
void operator delete[](void *block, std::size_t, std::align_val_t) noexcept {
  releaseAligned(block);
}
