// A shared library loaded as hosts load one, on every platform: dlopen with
// RTLD_NOW | RTLD_LOCAL on Linux, LoadLibraryA on Windows; closing the last
// handle unloads it.
//
//   testsupport::Library probe(PROBE_MODULE);
//   auto run = probe.function<int (*)(int)>("probeRun");
//
// (fmihost::Fmi2Library, tests/support/fmi_host.h, loads a unit this way and
// looks up its 44 fmi2 functions.)
#pragma once

#include <string>

namespace testsupport {

class Library {
public:
  // Throws std::runtime_error with the file and the system's reason when the
  // library cannot be loaded.
  explicit Library(const std::string &file);
  ~Library();
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  // The loader's handle: dlopen's, or the module handle.
  void *handle() const { return handle_; }
  // The address of an exported name; null when the library has none.
  void *symbol(const char *name) const;
  template <class Function> Function function(const char *name) const {
    return reinterpret_cast<Function>(symbol(name));
  }
  // Unloads now (once; the destructor then does nothing).
  void close();

  // Whether the library file is loaded in this process.
  static bool isLoaded(const std::string &file);

private:
  void *handle_ = nullptr;
};

// The loader's handle for a library file (dlopen's, or LoadLibraryA's),
// null with *why set when it cannot be loaded; an exported name of a handle;
// closing a handle.  For code that keeps handles of its own.
void *openLibrary(const std::string &file, std::string *why);
void *librarySymbol(void *handle, const char *name);
void closeLibrary(void *handle);

} // namespace testsupport
