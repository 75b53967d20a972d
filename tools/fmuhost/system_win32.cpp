// The Windows side of system.h: DLLs through LoadLibraryEx, files through
// _wfopen, names in the system's code page ("ANSI", as the command line
// and the environment come to main) or UTF-8 (zip entries, libzip's names).
#include "tools/fmuhost/system.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include "tools/fmuhost/process.h"
#include "tools/fmuhost/system_win32.h"

namespace fmuhost {

namespace win32 {

// Sharing and lock violations map to EACCES, so a file that another process holds open reads as
// permission denied.
int errnoOf(DWORD code) {
  switch (code) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_DRIVE:
  case ERROR_BAD_NETPATH:
  case ERROR_BAD_PATHNAME:
  case ERROR_INVALID_NAME:
    return ENOENT;
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
    return EACCES;
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS:
    return EEXIST;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return ENOSPC;
  case ERROR_WRITE_PROTECT:
    return EROFS;
  case ERROR_FILE_TOO_LARGE:
    return EFBIG;
  case ERROR_FILENAME_EXCED_RANGE:
    return ENAMETOOLONG;
  case ERROR_DIRECTORY:
    return ENOTDIR;
  case ERROR_BROKEN_PIPE:
  case ERROR_NO_DATA:
  case ERROR_PIPE_NOT_CONNECTED:
    return EPIPE;
  case ERROR_INVALID_HANDLE:
    return EBADF;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:
    return ENOMEM;
  default:
    return EIO;
  }
}

std::string systemMessage(DWORD code, const std::string &name) {
  char buffer[1024];
  // Language 0 lets the system choose the language. FORMAT_MESSAGE_IGNORE_INSERTS leaves "%1" in
  // the text so it can be replaced below. n is the number of characters written, and 0 on failure.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, n);
  // Trailing line breaks and spaces are trimmed first, so only the inner breaks become spaces and
  // the text does not end in a stray blank.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  for (char &c : text)
    if (c == '\r' || c == '\n') c = ' ';
  for (std::size_t at; (at = text.find("%1")) != std::string::npos;) text.replace(at, 2, name);
  // When FormatMessageA fails, n is 0 and the fallback text still carries the code.
  if (text.empty()) text = "system error";
  return text + " (error " + std::to_string(code) + ")";
}

std::wstring wide(const std::string &text, UINT codePage) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // The first call, with no buffer, returns the number of UTF-16 units needed.
  // MB_ERR_INVALID_CHARS makes bytes that are invalid in the code page fail with 0 instead of
  // becoming replacement characters.
  const int units =
      MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (units <= 0) throw std::runtime_error(text + ": a name the system cannot read");
  // The second call fills exactly `units`. The explicit size means no terminating null is counted.
  std::wstring result(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, result.data(), units);
  return result;
}

std::string narrow(const std::wstring &text, UINT codePage) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // A character the code page lacks would become '?' or its look-alike: a
  // name that names another file.
  BOOL lossy = FALSE;
  // The best-fit flag and the lost-character pointer are passed only for other code pages, since
  // CP_UTF8 requires flags of 0 and a null pointer there.
  const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL *lost = codePage == CP_UTF8 ? nullptr : &lossy;
  const int bytes =
      WideCharToMultiByte(codePage, flags, text.data(), size, nullptr, 0, nullptr, lost);
  if (bytes <= 0 || lossy)
    throw std::runtime_error("a name outside the system's code page (" + narrow(text, CP_UTF8) +
                             " in UTF-8)");
  std::string result(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(codePage, flags, text.data(), size, result.data(), bytes, nullptr, nullptr);
  return result;
}

} // namespace win32

const char unitPlatform[] = "win32";
const char librarySuffix[] = ".dll";

// The DLLs a unit's DLL imports are looked for in its own folder first
// (LOAD_WITH_ALTERED_SEARCH_PATH), as beside a program.
UnitLibrary::UnitLibrary(const std::filesystem::path &file)
    : handle_(LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
  if (!handle_) {
    // The code is read at once, before pathText, whose own system calls could overwrite the last
    // error.
    const DWORD code = GetLastError();
    // pathText may itself throw when the file's name lies outside the system's code page.
    throw std::runtime_error(win32::systemMessage(code, pathText(file)));
  }
  rememberLoadedLibrary(handle_);
}

UnitLibrary::~UnitLibrary() {
  // The handle is forgotten while it is still loaded, the reverse of the constructor's order.
  forgetLoadedLibrary(handle_);
  FreeLibrary(static_cast<HMODULE>(handle_));
}

void *UnitLibrary::symbol(const char *name) const {
  // Returns null when the DLL exports no such name.
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::FILE *openFile(const std::filesystem::path &path, const char *mode) {
  // Widens the mode byte by byte, which holds for ASCII modes such as "rb".
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wideMode.c_str());
}

std::string pathText(const std::filesystem::path &path) {
  // The native path is UTF-16. It throws for any character the system's code page lacks.
  return win32::narrow(path.native(), CP_ACP);
}

std::string genericPathText(const std::filesystem::path &path) {
  // Same as pathText, but with '/' as the separator.
  return win32::narrow(path.generic_wstring(), CP_ACP);
}

std::string zipFileName(const std::string &name) {
  // The name arrives in the system's code page and leaves as UTF-8, passing through UTF-16.
  return win32::narrow(win32::wide(name, CP_ACP), CP_UTF8);
}

} // namespace fmuhost
