// POSIX file names: '/' alone separates, "/" is the one root.
#include "platform/path.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/sys.h"

namespace platform {

bool isPathSeparator(char c) { return c == '/'; }

char pathSeparator() { return '/'; }

std::size_t pathRootLength(const char *name) { return name[0] == '/' ? 1 : 0; }

void toForwardSlashes(char *) {}

int fullPath(const char *name, std::string &path) {
  // The absolute form by text, as the name need not exist: the working
  // directory (already free of "." and ".." and of links) followed by name,
  // then "." dropped and ".." taking back one component (never above "/").
  path.clear();
  try {
    std::vector<std::string> parts;
    if (name[0] != '/') {
      char cwd[1024];
      if (sys.getcwd(cwd, sizeof cwd) == nullptr) return errno;
      path = cwd;
      path += '/';
    }
    path += name;
    std::size_t at = 0;
    while (at <= path.size()) {
      std::size_t end = path.find('/', at);
      if (end == std::string::npos) end = path.size();
      const std::string part = path.substr(at, end - at);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      at = end + 1;
    }
    path.clear();
    for (const std::string &part : parts) {
      path += '/';
      path += part;
    }
    if (path.empty()) path.push_back('/');
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  return 0;
}

bool fileUriStart(std::string_view authority, const char **, std::string &start) {
  start.clear();
  return authority.empty() || authority == "localhost";
}

int temporaryFolder(std::string &folder) {
  const char *base = sys.getenv("TMPDIR");
  folder = base != nullptr && base[0] != '\0' ? base : "/tmp";
  return 0;
}

} // namespace platform
