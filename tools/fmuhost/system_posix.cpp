// The POSIX side of system.h: shared objects through dlopen, files through
// fopen.
#include "tools/fmuhost/system.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "tools/fmuhost/process.h"

namespace fmuhost {

const char unitPlatform[] = "linux64";
const char librarySuffix[] = ".so";

// RTLD_NODELETE: a unit that carries its own static C++ runtime allocates
// memory at load time that only stays reachable while it is mapped.
UnitLibrary::UnitLibrary(const std::filesystem::path &file)
    : handle_(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
  if (!handle_) {
    const char *why = dlerror();
    throw std::runtime_error(why ? why : "unknown error");
  }
  rememberLoadedLibrary(handle_);
}

UnitLibrary::~UnitLibrary() {
  forgetLoadedLibrary(handle_);
  dlclose(handle_);
}

void *UnitLibrary::symbol(const char *name) const { return dlsym(handle_, name); }

std::FILE *openFile(const std::filesystem::path &path, const char *mode) {
  return std::fopen(path.c_str(), mode);
}

std::string pathText(const std::filesystem::path &path) { return path.string(); }
std::string genericPathText(const std::filesystem::path &path) { return path.generic_string(); }

std::string zipFileName(const std::string &name) { return name; }

} // namespace fmuhost
