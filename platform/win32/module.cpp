// The module queries and the library loader on Windows.  The module that
// holds an address is found by a memory query (VirtualQuery: its allocation
// base is the module handle), its name by GetModuleFileNameA; libraries are
// loaded with LoadLibraryW, their own folder made the library search folder
// for the load (SetDllDirectoryW, the folder from PathRemoveFileSpecW) so
// that the libraries they need beside them are found, and released with
// FreeLibrary.
#include "platform/module.h"

#include <shlwapi.h>
#include <windows.h>

#include <cstring>

#include "platform/win32/wide.h"

namespace platform {

namespace {

HMODULE moduleOf(const void *codeAddress) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(codeAddress, &info, sizeof info) == 0 || info.AllocationBase == nullptr) {
    return nullptr;
  }
  return static_cast<HMODULE>(info.AllocationBase);
}

} // namespace

std::size_t moduleFileName(const void *codeAddress, char *buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  HMODULE module = moduleOf(codeAddress);
  // An address outside every module: the process's executable, as a null
  // handle names it.
  if (module == nullptr) module = GetModuleHandleA(nullptr);
  const DWORD capacity = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  const DWORD n = GetModuleFileNameA(module, buffer, capacity);
  // A name that fills the buffer was cut: it is not given at all.
  if (n == 0 || n >= capacity) {
    buffer[0] = '\0';
    return 0;
  }
  return n;
}

const void *moduleBase(const void *codeAddress) { return moduleOf(codeAddress); }

void *moduleLoad(const char *file) {
  if (file == nullptr || file[0] == '\0') return nullptr;
  // Library names are UTF-8.
  win32::WideName name(file, CP_UTF8);
  win32::WideName folder(file, CP_UTF8);
  if (!name.ok() || !folder.ok()) return nullptr;
  PathRemoveFileSpecW(folder.get());
  SetDllDirectoryW(folder.get());
  HMODULE module = LoadLibraryW(name.get());
  SetDllDirectoryA(nullptr);
  return reinterpret_cast<void *>(module);
}

void moduleRelease(void *handle) {
  if (handle != nullptr) FreeLibrary(static_cast<HMODULE>(handle));
}

} // namespace platform
