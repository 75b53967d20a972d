#pragma once
// The POSIX side of the calling thread's area as ThreadBlock reaches it
// (platform/threadslot.h): one pointer of the compiler's thread-local
// storage, the thread's record once it has one, else the blank area, read
// inline.  The record itself comes from the heap (posix/threadslot.cpp), at
// the thread's first use of a block, so that a thread the unit never serves
// keeps nothing of it.

namespace platform {

// Zero-filled, never written: every block's mark reads as not initialized.
extern unsigned char threadAreaBlank[];

// The calling thread's area, or threadAreaBlank while the thread has none.
extern constinit thread_local unsigned char *threadAreaCurrent;

inline unsigned char *threadAreaOrBlank() { return threadAreaCurrent; }

} // namespace platform
