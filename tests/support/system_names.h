// Names that differ between the systems, for tests that run on both.
// Header only.
#pragma once

#include <string>

namespace testsupport {

#if defined(_WIN32)
// The device that reads as empty and takes every write.
inline const char *nullDevice() { return "NUL"; }
// The folder of an FMU's binaries for this platform ("binaries/<this>/"),
// and how a shared library's file name ends.
inline const char *binariesFolder() { return "win32"; }
inline const char *libraryEnding() { return ".dll"; }
// Whether a name such as "C:/x" starts at a drive's root folder.
inline constexpr bool kDriveLetters = true;
// Whether a file URI's host other than localhost names a share of that
// machine ("file://server/share/x" gives //server/share/x).
inline constexpr bool kNetworkShares = true;
// The variable that names the folder of temporary files (GetTempPath's
// first choice).
inline const char *temporaryFolderVariable() { return "TMP"; }
// The root of the file system that an absolute name such as `within`
// starts with, as the unit writes it: "/", or the drive "C:/".
inline std::string fileSystemRoot(const std::string &within) {
  return within.size() >= 2 && within[1] == ':' ? within.substr(0, 2) + "/" : "/";
}
// Whether files and folders have the permission bits of their owner, group
// and others (st_mode & 0777).
inline constexpr bool kPermissionBits = false;
// Whether another file can take the name of a file that a handle holds
// open (the old file removed, or replaced by a rename) at once.  Windows
// keeps the name until the last handle is closed (save with the POSIX
// semantics of Windows 10's NTFS, which Wine does not have: there a file
// made under the name goes with the old one when that is closed).
inline constexpr bool kOpenFilesGiveUpTheirName = false;
// Whether fopen opens a folder for reading (its first read then fails with
// EISDIR); Windows refuses to open it.
inline constexpr bool kFoldersOpenAsFiles = false;
#else
inline const char *nullDevice() { return "/dev/null"; }
inline const char *binariesFolder() { return "linux64"; }
inline const char *libraryEnding() { return ".so"; }
inline constexpr bool kDriveLetters = false;
inline constexpr bool kNetworkShares = false;
inline const char *temporaryFolderVariable() { return "TMPDIR"; }
inline std::string fileSystemRoot(const std::string &) { return "/"; }
inline constexpr bool kPermissionBits = true;
inline constexpr bool kOpenFilesGiveUpTheirName = true;
inline constexpr bool kFoldersOpenAsFiles = true;
#endif

} // namespace testsupport
