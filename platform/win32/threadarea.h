#pragma once
// The Windows side of the calling thread's area as ThreadBlock reaches it
// (platform/threadslot.h): the area of the thread's record, found with one
// TlsGetValue (win32/threadslot.cpp); nothing of it is a thread-local
// variable of the compiler's.

namespace platform {

// The calling thread's area, or a zero-filled area that is never written
// (every block's mark reads as not initialized) while the thread has none.
unsigned char *threadAreaOrBlank();

} // namespace platform
