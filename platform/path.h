#pragma once
// File names as the system writes them.  POSIX names have one separator, '/',
// and one root, "/"; a '\' is an ordinary character there.  Windows takes
// '\' and '/' alike, and its roots are drives ("C:", "C:\") and shares
// ("\\server\share\").  The external functions and the module path speak of
// names through these, so that each platform's rules hold.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Whether c separates the parts of a file name.
bool isPathSeparator(char c);

// The separator this system writes between the parts of a name it makes.
char pathSeparator();

// The length of the root at the start of name: 1 for "/..." (and "\..." on
// Windows), 2 for "C:" and 3 for "C:\" on Windows, the length of
// "\\server\share\" (or of its '/' form) for a share; 0 for a relative name.
std::size_t pathRootLength(const char *name);

// Turns every separator of text that is not '/' into '/', in place (nothing
// on POSIX systems).
void toForwardSlashes(char *text);

// The absolute form of name (which need not exist), without a separator at
// its end unless it is a root.  POSIX: the working folder before a relative
// name, then "." parts dropped and ".." parts taking back one part (never
// above "/").  Windows: _fullpath, which also resolves a drive's own working
// folder ("C:name").  Returns 0, or an errno value (the working folder
// cannot be read, no memory, a name the system refuses or that is too long).
int fullPath(const char *name, std::string &path);

// Where the local name of a "file:" URI begins.  authority is the host part
// (after "//", up to the path; empty when there is none) and *path the path
// with its leading '/'.  Returns false when the URI names no file this system
// can open by name; else start receives the text that goes before the path
// and *path may move past text the name does not keep.  POSIX: only an empty
// authority or "localhost" is this host, and the path is the name.  Windows:
// a path "/C:/..." is the drive's ("C:/..."), and another host's path is the
// share "//host/path".
bool fileUriStart(std::string_view authority, const char **path, std::string &start);

// The folder for temporary files, as the system names it (it may end in a
// separator), into folder: $TMPDIR, else /tmp (POSIX); on Windows
// GetTempPathA's folder (%TMP%, else %TEMP%, ...).  0, or the errno value
// of why the system names none (ENAMETOOLONG for a name longer than
// Windows takes); throws std::bad_alloc.
int temporaryFolder(std::string &folder);

} // namespace platform
