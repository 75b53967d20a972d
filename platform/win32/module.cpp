// The module queries and the library loader on Windows.  The module that
// holds an address is found by a memory query (VirtualQuery: its allocation
// base is the module handle), its name by GetModuleFileNameA; libraries are
// loaded with LoadLibraryW, their own folder made the library search folder
// for the load (SetDllDirectoryW, the folder from PathRemoveFileSpecW) so
// that the libraries they need beside them are found, and released with
// FreeLibrary.
//
// The frame tables of a loaded library.  A model error raised in code that a
// loaded library calls (ModelicaFormatError) is a C++ exception that unwinds
// through the library's frames back into this module.  This module carries
// its own unwinder (the C++ runtime is linked statically), and that unwinder
// knows only the frame tables registered with it: this module's own, which
// its start code registers, and no other module's (each module has its own
// unwinder or none at all).  An exception that meets a frame the unwinder
// does not know ends the process.  So each library this module loads has its
// DWARF frame table (the .eh_frame section, which MinGW's gcc writes for C
// and C++ alike) registered with this module's unwinder after the load, once
// per library however often it is loaded, and deregistered before the last
// release, or when this module is freed with libraries still loaded
// (releaseModuleFrames, from DllMain).
//
// A library without such a table (one built by MSVC, whose functions are
// described by SEH unwind data that this unwinder does not read, or one built
// without unwind tables) cannot be unwound through: a model error raised in
// a call from it still ends the process, as it did before tables were
// registered.  Nor are the frames of the libraries such a library loads
// itself registered, and frames with clean-ups of their own (C++ destructors
// of a library that links its own unwinder) resume the unwinding in that
// library's unwinder, which knows nothing of this module's frames.
#include "platform/module.h"

#include <shlwapi.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/lock.h"
#include "platform/win32/attach.h"
#include "platform/win32/wide.h"

// The unwinder's registration of a frame table (the start of an .eh_frame
// section, ended by a zero length) with a record that it keeps until the
// table is deregistered.
extern "C" void __register_frame_info(const void *begin, void *object);
extern "C" void *__deregister_frame_info(const void *begin);

namespace platform {

namespace {

HMODULE moduleOf(const void *codeAddress) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(codeAddress, &info, sizeof info) == 0 || info.AllocationBase == nullptr) {
    return nullptr;
  }
  return static_cast<HMODULE>(info.AllocationBase);
}

// A loaded library whose frame table is registered: the loads of it not yet
// released, and the unwinder's record of the table (a few words; room and
// alignment to spare).
struct RegisteredLibrary {
  HMODULE module;
  const void *frames;
  std::size_t loads;
  RegisteredLibrary *next;
  alignas(8) unsigned char object[64];
};

Lock registryLock;
RegisteredLibrary *registered = nullptr;

// Whether the section name given as "/<decimal offset>" (a name longer than
// eight characters, kept in the string table after the symbol table, which
// is in the file but not in the loaded image) is ".eh_frame".
bool longNameIsFrameTable(HMODULE module, const IMAGE_FILE_HEADER &header, const char *name) {
  std::uint32_t offset = 0;
  for (int i = 1; i < IMAGE_SIZEOF_SHORT_NAME && name[i] != '\0'; ++i) {
    if (name[i] < '0' || name[i] > '9' || offset > 99999999) return false;
    offset = offset * 10 + static_cast<std::uint32_t>(name[i] - '0');
  }
  if (header.PointerToSymbolTable == 0) return false;
  const std::uint64_t table = std::uint64_t{header.PointerToSymbolTable} +
                              std::uint64_t{header.NumberOfSymbols} * IMAGE_SIZEOF_SYMBOL;

  constexpr DWORD kPathCapacity = 32768;
  wchar_t *path = new (std::nothrow) wchar_t[kPathCapacity];
  if (path == nullptr) return false;
  const DWORD n = GetModuleFileNameW(module, path, kPathCapacity);
  HANDLE file = n == 0 || n >= kPathCapacity
                    ? INVALID_HANDLE_VALUE
                    : CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  delete[] path;
  if (file == INVALID_HANDLE_VALUE) return false;
  // The table starts with its size in bytes (the size field included).
  const auto readAt = [file](std::uint64_t at, void *into, DWORD size) {
    OVERLAPPED place = {};
    place.Offset = static_cast<DWORD>(at);
    place.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    return ReadFile(file, into, size, &got, &place) && got == size;
  };
  static constexpr char kName[] = ".eh_frame";
  std::uint32_t tableSize = 0;
  char found[sizeof kName] = {};
  const bool same = readAt(table, &tableSize, sizeof tableSize) && offset >= sizeof tableSize &&
                    std::uint64_t{offset} + sizeof kName <= tableSize &&
                    readAt(table + offset, found, sizeof found) &&
                    std::memcmp(found, kName, sizeof kName) == 0;
  CloseHandle(file);
  return same;
}

// Whether the table of size bytes at frames is a chain of records ended by a
// zero length within the section, as the unwinder reads it, with at least
// one record.
bool wellEnded(const unsigned char *frames, std::size_t size) {
  std::size_t at = 0;
  while (size - at >= 4) {
    std::uint32_t length = 0;
    std::memcpy(&length, frames + at, sizeof length);
    if (length == 0) return at > 0;
    // 0xffffffff announces a 64-bit length, which a 32-bit image has not.
    if (length == 0xffffffffu || length > size - at - 4) return false;
    at += 4 + std::size_t{length};
  }
  return false;
}

// The start of the loaded module's frame table, or null when it has none.
// The section is named ".eh_frame" in the image's string table, or, in an
// image without one (stripped), by the name's first eight characters.
const void *frameTable(HMODULE module) {
  const auto *base = reinterpret_cast<const unsigned char *>(module);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0) return nullptr;
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
  const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    const char *name = reinterpret_cast<const char *>(section->Name);
    const bool named = std::memcmp(name, ".eh_fram", IMAGE_SIZEOF_SHORT_NAME) == 0 ||
                       (name[0] == '/' && longNameIsFrameTable(module, nt->FileHeader, name));
    if (!named) continue;
    // Past the file's data the section is zero-filled up to its size in memory.
    const std::size_t size =
        section->Misc.VirtualSize != 0 ? section->Misc.VirtualSize : section->SizeOfRawData;
    const unsigned char *frames = base + section->VirtualAddress;
    if (wellEnded(frames, size)) return frames;
  }
  return nullptr;
}

// Registers the frame table of a library just loaded, or counts one more
// load of a library registered before.  False when there is no room for the
// record (the library is then released).
bool registerFrames(HMODULE module) {
  // This module's own table is registered by its start code.
  if (module == moduleOf(reinterpret_cast<const void *>(&moduleLoad))) return true;
  std::lock_guard guard(registryLock);
  for (RegisteredLibrary *entry = registered; entry != nullptr; entry = entry->next) {
    if (entry->module == module) {
      ++entry->loads;
      return true;
    }
  }
  const void *frames = frameTable(module);
  if (frames == nullptr) return true;
  auto *entry = new (std::nothrow) RegisteredLibrary{module, frames, 1, registered, {}};
  if (entry == nullptr) return false;
  __register_frame_info(frames, entry->object);
  registered = entry;
  return true;
}

// Counts one release of a library; deregisters its table at its last.
void deregisterFrames(HMODULE module) {
  std::lock_guard guard(registryLock);
  for (RegisteredLibrary **place = &registered; *place != nullptr; place = &(*place)->next) {
    RegisteredLibrary *entry = *place;
    if (entry->module != module) continue;
    if (--entry->loads == 0) {
      __deregister_frame_info(entry->frames);
      *place = entry->next;
      delete entry;
    }
    return;
  }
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
  if (module != nullptr && !registerFrames(module)) {
    FreeLibrary(module);
    module = nullptr;
  }
  return reinterpret_cast<void *>(module);
}

void moduleRelease(void *handle) {
  if (handle == nullptr) return;
  // The table goes before the code it describes.
  deregisterFrames(static_cast<HMODULE>(handle));
  FreeLibrary(static_cast<HMODULE>(handle));
}

namespace win32 {

void releaseModuleFrames() {
  std::lock_guard guard(registryLock);
  while (registered != nullptr) {
    RegisteredLibrary *entry = registered;
    __deregister_frame_info(entry->frames);
    registered = entry->next;
    delete entry;
  }
}

} // namespace win32

} // namespace platform
