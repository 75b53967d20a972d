#pragma once
// What each side of the platform layer (posix/, win32/) supplies to the code
// the two sides share.  Private to platform/.

#include <cstddef>

namespace platform::side {

// Zero-filled pages taken from the system directly, bytes > 0; null when the
// system has none.  Given back with unmapPages and the same size.
void *mapPages(std::size_t bytes);
void unmapPages(void *block, std::size_t bytes);

// The calling thread's area of per-thread blocks (threadblock.cpp): kThreadAreaBytes
// bytes, zero-filled when the thread first asks, then kept until the thread
// ends (or the library goes).  Null when no area can be had for the thread.
inline constexpr std::size_t kThreadAreaBytes = 4096;
unsigned char *threadArea();

} // namespace platform::side
