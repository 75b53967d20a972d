// A temporary folder of a test, on every platform:
//
//   testsupport::TempFolder folder("bim");       // <temp>/bim-XXXXXX, new and empty
//   writeBytes(folder.file("a.bin"), ...);       // <temp>/bim-XXXXXX/a.bin
//   // removed with everything in it when `folder` ends
//
// The folder is made under the system's folder for temporary files
// (TMPDIR, else /tmp on Linux; GetTempPath's folder on Windows) with a name
// no other folder has, and removed with everything in it when the object
// ends; what cannot be removed then (a file another handle still holds open
// on Windows) is left behind silently.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

class TempFolder {
public:
  // tag begins the folder's name (letters, digits, '-' and '_').  Throws
  // std::runtime_error when no folder can be made.
  explicit TempFolder(std::string_view tag = "unit-test");
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;

  // The folder's absolute name, with no separator at its end; its links
  // followed, so that it is the name the system gives back for it.
  const std::string &path() const { return path_; }
  // name inside the folder: path() + '/' + name ('/' is a separator on
  // Windows too).
  std::string file(std::string_view name) const;

  // Removes the folder's contents now (the folder stays).
  void clear() const;

private:
  std::string path_;
};

} // namespace testsupport
