// The aligned members of the malloc family, counted as heap_count.cpp counts
// the others (wrapped at link time); Windows' C runtime has neither.

#include <cstddef>

#include "tests/arrays/heap_count.h"

extern "C" {
void *__real_aligned_alloc(std::size_t alignment, std::size_t size);
int __real_posix_memalign(void **out, std::size_t alignment, std::size_t size);

void *__wrap_aligned_alloc(std::size_t alignment, std::size_t size) {
  noteHeapCall();
  return __real_aligned_alloc(alignment, size);
}
int __wrap_posix_memalign(void **out, std::size_t alignment, std::size_t size) {
  noteHeapCall();
  return __real_posix_memalign(out, alignment, size);
}
}
