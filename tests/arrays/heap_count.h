#pragma once
// Counts the heap allocations while a HeapCount lives (of every thread: the
// tests that count start none):
// every operator new of the test binary (replaced in heap_count.cpp) and every
// call of the malloc family from the statically linked code (the library, the
// runtime and the tests; wrapped at link time with --wrap).  Allocations made
// inside the C library itself are not seen.
class HeapCount {
public:
  HeapCount();
  ~HeapCount();
  HeapCount(const HeapCount &) = delete;
  HeapCount &operator=(const HeapCount &) = delete;
  long calls() const;

private:
  long start_;
};

// Counts one heap call of the calling thread (for the wrappers of
// heap_count_linux_test.cpp).
void noteHeapCall();
