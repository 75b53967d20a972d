// What fmuhost needs of the operating system to load a unit and unpack its
// archive, besides how its process ends (process.h) and its output stream
// (output_stream.h): the library of the unit, as this system loads one, and
// files made by name.  system_posix.cpp and system_win32.cpp are its sides.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace fmuhost {

// The folder of binaries/ that holds this system's libraries ("linux64",
// "win32") and the ending of a library's name (".so", ".dll").
extern const char unitPlatform[];
extern const char librarySuffix[];

// A unit's library, loaded for as long as the object lives; the library is
// on process.h's list of loaded libraries meanwhile.
class UnitLibrary {
public:
  // Loads the library `file` (an absolute path) with every symbol resolved
  // now.  Throws std::runtime_error with the system's reason, which names
  // the file as the system does (`file` itself, a path in the unpacked
  // folder).
  explicit UnitLibrary(const std::filesystem::path &file);
  ~UnitLibrary();
  UnitLibrary(const UnitLibrary &) = delete;
  UnitLibrary &operator=(const UnitLibrary &) = delete;

  // The exported function `name`, or null.
  void *symbol(const char *name) const;

private:
  void *handle_;
};

// The file `path` opened as std::fopen opens a name with `mode` ("wb",
// "ab"), on every system's file names; null with errno set when it cannot.
std::FILE *openFile(const std::filesystem::path &path, const char *mode);

// `path` as text for messages and for the resource location, in the
// encoding of the command line (on Windows the system's code page, and a
// name outside it is refused with std::runtime_error).
std::string pathText(const std::filesystem::path &path);
// The same with '/' between the names, where Windows writes a backslash.
std::string genericPathText(const std::filesystem::path &path);

// A file name from the command line as libzip's zip_open takes it (on
// Windows UTF-8, where the command line has the system's code page).
std::string zipFileName(const std::string &name);

} // namespace fmuhost
