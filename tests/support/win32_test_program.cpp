// What every test program of the Windows build carries (linked in by
// unit_test, cmake/Unit.cmake):
// - the end of every thread goes to the platform's per-thread records, as
//   the DLL's entry passes it on (platform/win32/dllmain.cpp), so that a
//   thread's record and the runtime's value in it are released when the
//   thread ends, as on Linux.  A program has no DllMain: the loader tells it
//   of a thread's end through a callback in its thread-local storage
//   directory (the C runtime's .CRT$XL* sections);
// - a crash ends the program at once with its exception code, instead of
//   starting a debugger (which under Wine waits for ever).
#include <windows.h>

#include "platform/win32/attach.h"

namespace {

void NTAPI threadEnds(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_DETACH) platform::win32::threadDetach();
}

const UINT noDebugger = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

} // namespace

extern "C" {
// The loader calls the callbacks between .CRT$XLA and .CRT$XLZ.
__attribute__((section(".CRT$XLU"), used)) const PIMAGE_TLS_CALLBACK unitTestThreadEnds =
    threadEnds;
}
