// Windows test programs that link the platform layer: the end of every
// thread goes to the platform's per-thread records, as the DLL's entry
// passes it on (platform/win32/dllmain.cpp), so that a thread's record and
// the runtime's value in it are released when the thread ends, as on Linux.
// A program has no DllMain: the loader tells it of a thread's end through a
// callback in its thread-local storage directory (the C runtime's .CRT$XL*
// sections).  Linked into every test program of the Windows build.
#include <windows.h>

#include "platform/win32/attach.h"

namespace {

void NTAPI threadEnds(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_DETACH) platform::win32::threadDetach();
}

} // namespace

extern "C" {
// The loader calls the callbacks between .CRT$XLA and .CRT$XLZ.
__attribute__((section(".CRT$XLU"), used)) const PIMAGE_TLS_CALLBACK unitTestThreadEnds =
    threadEnds;
}
