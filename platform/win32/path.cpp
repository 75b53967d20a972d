// Windows file names: '\' and '/' separate; roots are "\", drives ("C:",
// "C:\") and shares ("\\server\share\").
#include "platform/path.h"
#include "platform/win32/errors.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace platform {

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

char pathSeparator() { return '\\'; }

std::size_t pathRootLength(const char *name) {
  if (name[0] != '\0' && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return isPathSeparator(name[2]) ? 3 : 2;
  }
  if (isPathSeparator(name[0]) && isPathSeparator(name[1])) {
    // \\server\share\ : the server's and the share's names and their
    // separators.
    std::size_t at = 2;
    for (int part = 0; part < 2; ++part) {
      while (name[at] != '\0' && !isPathSeparator(name[at])) ++at;
      if (name[at] == '\0') return at;
      ++at;
    }
    return at;
  }
  return isPathSeparator(name[0]) ? 1 : 0;
}

void toForwardSlashes(char *text) {
  for (; *text != '\0'; ++text) {
    if (*text == '\\') *text = '/';
  }
}

int fullPath(const char *name, std::string &path) {
  path.clear();
  // With backslashes only: Wine takes a name that starts with '/' for a
  // Unix one, on its drive of the Unix root, where Windows stays on the
  // current drive.
  std::string native;
  try {
    native = name;
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  for (char &c : native) {
    if (c == '/') c = '\\';
  }
  char *full = _fullpath(nullptr, native.c_str(), 0);
  if (full == nullptr) return errno != 0 ? errno : ENAMETOOLONG;
  int err = 0;
  try {
    path = full;
    // Not even a root keeps a separator at its end ("C:\" stays).
    while (path.size() > pathRootLength(path.c_str()) && isPathSeparator(path.back())) {
      path.pop_back();
    }
  } catch (const std::bad_alloc &) {
    err = ENOMEM;
  }
  std::free(full);
  return err;
}

bool fileUriStart(std::string_view authority, const char **path, std::string &start) {
  start.clear();
  if (!authority.empty() && authority != "localhost") {
    // Another host: its share.
    start = "//";
    start.append(authority);
    return true;
  }
  // "/C:/dir" and "/C:" are the drive's.
  const char *p = *path;
  if (p[0] == '/' && ((p[1] >= 'A' && p[1] <= 'Z') || (p[1] >= 'a' && p[1] <= 'z')) &&
      (p[2] == ':' || p[2] == '|') && (p[3] == '/' || p[3] == '\0')) {
    start.assign(1, p[1]);
    start += ':';
    *path = p + 3;
  }
  return true;
}

int temporaryFolder(std::string &folder) {
  folder.clear();
  char name[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof name, name);
  // A name longer than the buffer: its size is returned (Windows), or the
  // call fails with ERROR_FILENAME_EXCED_RANGE (Wine).
  if (n > MAX_PATH) return ENAMETOOLONG;
  if (n == 0) {
    const int err = win32::errnoFromWindows(GetLastError());
    return err != 0 ? err : ENOENT;
  }
  folder.assign(name, n);
  return 0;
}

} // namespace platform
