#pragma once
// The POSIX side of the calling thread's area as ThreadBlock reaches it
// (platform/threadslot.h): one pointer of the compiler's thread-local
// storage, the thread's record once it has one, else the blank area.  The
// pointer is all the library keeps there, so that the C library can place
// the library's thread-local storage beside its own when it loads the
// library, and the pointer is read in a few instructions (compiled with the
// descriptor dialect of thread-local storage, where the compiler has one).
// The record itself comes from the heap (posix/threadslot.cpp).

namespace platform {

// Zero-filled, never written: every block's mark reads as not initialized.
extern unsigned char threadAreaBlank[];

// The calling thread's area, or threadAreaBlank while the thread has none.
extern constinit thread_local unsigned char *threadAreaCurrent;

inline unsigned char *threadAreaOrBlank() { return threadAreaCurrent; }

} // namespace platform
