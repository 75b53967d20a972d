// The .fmu archive: a zip file unpacked into a temporary folder that lives as
// long as the ExtractedArchive object, and no longer when the process ends
// otherwise (the folder is on the list of process.h).
#pragma once

#include <filesystem>
#include <string>

namespace fmuhost {

class ExtractedArchive {
public:
  // Unpacks `fmuPath` into a new folder under the temporary folder
  // (makeRememberedFolder in process.h).  Throws std::runtime_error naming
  // the temporary folder's variable and its value when no folder can be
  // made there, or else naming the archive
  // (and the entry, where one is at fault), with the reason: not a zip file,
  // an entry whose name is absolute or climbs out of the folder (".."), or a
  // failed read or write (with the system's reason: a full disk, a file-size
  // limit).  Nothing is left behind on failure.  Each change inside the
  // folder is one FolderChange of its own, so a signal ends the unpacking of
  // even a large entry at once.
  explicit ExtractedArchive(const std::string &fmuPath);
  ~ExtractedArchive();
  ExtractedArchive(const ExtractedArchive &) = delete;
  ExtractedArchive &operator=(const ExtractedArchive &) = delete;

  // The archive as the user named it, for messages.
  const std::string &name() const { return name_; }
  // The folder it is unpacked in: an absolute path.
  const std::filesystem::path &root() const { return root_; }
  // "file:///.../resources" ("file:///C:/.../resources" on Windows) with
  // every byte outside [A-Za-z0-9/._~:-] as %XX.
  std::string resourceLocation() const;
  // `text` with every mention of the folder replaced by the member's name
  // inside the archive ("/tmp/fmuhost.x/binaries/a.so: ..." becomes
  // "binaries/a.so: ..."; on Windows after a backslash too), for messages that
  // outlive the folder.
  std::string inArchiveTerms(std::string text) const;

private:
  void removeFolder();

  std::string name_;
  std::filesystem::path root_;
};

// True when a zip entry name may be unpacked below a folder on every system:
// relative, no component is "..", and no '\\' or ':' (a drive or a stream on
// Windows).
bool isSafeEntryName(const std::string &name);

} // namespace fmuhost
