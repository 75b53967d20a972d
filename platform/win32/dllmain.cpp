// The DLL's entry: the loader's notifications of attach and detach, passed
// to the platform layer's per-thread records (win32/threadslot.cpp).  Runs
// under the loader's lock: it loads no library and waits for no thread.
// When the library is freed, the frame tables of the libraries it loaded
// and still holds leave its unwinder first (win32/module.cpp).  The C++
// runtime's own clean-up (its load-time pool), the runtime's records and
// the "C" locale object are released in the library's destructors, which
// the C runtime calls right after this entry's process detach.  Only the DLL
// links this file (with win32/cxxruntime.cpp), no program that links the
// platform layer.
#include <windows.h>

#include "platform/win32/attach.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  switch (reason) {
  case DLL_PROCESS_ATTACH:
    return platform::win32::processAttach() ? TRUE : FALSE;
  case DLL_THREAD_DETACH:
    platform::win32::threadDetach();
    break;
  case DLL_PROCESS_DETACH:
    if (reserved == nullptr) platform::win32::releaseModuleFrames();
    platform::win32::processDetach(reserved != nullptr);
    if (reserved == nullptr) platform::win32::closeRuntimeSemaphores();
    break;
  default:
    break;
  }
  return TRUE;
}
