/*
 * Thin wrappers over each platform's loader (open, look up, close) plus a query for whether a file
 * is already loaded; Library owns one handle and closes it once.
 */
#include "tests/support/library.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace testsupport {

#if defined(_WIN32)

void *openLibrary(const std::string &file, std::string *why) {
  HMODULE module = LoadLibraryA(file.c_str());
  if (module == nullptr && why != nullptr) {
    *why = "LoadLibraryA failed with error " + std::to_string(GetLastError());
  }
  return reinterpret_cast<void *>(module);
}

void *librarySymbol(void *handle, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void closeLibrary(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

bool Library::isLoaded(const std::string &file) {
  return GetModuleHandleA(file.c_str()) != nullptr;
}

#else

void *openLibrary(const std::string &file, std::string *why) {
  // RTLD_NOW resolves all symbols at load, so unresolved dependencies fail here; RTLD_LOCAL keeps
  // its symbols out of later lookups by other libraries.
  void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && why != nullptr) {
    const char *text = dlerror();
    *why = text != nullptr ? text : "unknown error";
  }
  return handle;
}

void *librarySymbol(void *handle, const char *name) { return dlsym(handle, name); }

void closeLibrary(void *handle) { dlclose(handle); }

bool Library::isLoaded(const std::string &file) {
  // RTLD_NOLOAD returns a handle only when the file is already loaded, and it adds a reference,
  // which the dlclose gives back.
  void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

#endif

Library::Library(const std::string &file) {
  std::string why;
  handle_ = openLibrary(file, &why);
  if (handle_ == nullptr) throw std::runtime_error("cannot load " + file + ": " + why);
}

Library::~Library() { close(); }

void *Library::symbol(const char *name) const {
  return handle_ != nullptr ? librarySymbol(handle_, name) : nullptr;
}

void Library::close() {
  if (handle_ != nullptr) closeLibrary(handle_);
  // Nulling the handle makes a second close, and the destructor after close(), do nothing.
  handle_ = nullptr;
}

} // namespace testsupport
