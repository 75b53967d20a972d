// Defaults of the system calls of the external functions, the matrix files and
// the serializer on Windows: msvcrt's calls where it has them, the Windows
// API's where it has none (mappings, replacing renames, the process id).
// Every descriptor and stream is opened in binary mode: the unit's files
// are bytes (images, matrix files, text files with LF line ends).
#include "platform/sys.h"

#include <direct.h>
#include <io.h>
#include <sys/timeb.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/path.h"
#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::failWithLastError;

// ---- files and directories ------------------------------------------------------

int mkdirDefault(const char *path, mode_t) { return _mkdir(path); }
int rmdirDefault(const char *path) { return _rmdir(path); }

// msvcrt's stat and fstat leave the file's identity out (st_ino is 0, and
// st_dev is the drive's number for a name but 0 for a descriptor), so that
// a file examined by name and by descriptor would look like two files, and
// two files of one drive like one.  Both take it from the file itself: the
// volume's serial number, and the file's index folded into st_ino's 16 bits
// (one file always gives one value; two files almost always two).
void addIdentity(HANDLE file, struct stat *info) {
  BY_HANDLE_FILE_INFORMATION about;
  if (GetFileInformationByHandle(file, &about) == 0) return;
  const std::uint64_t index =
      (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
  info->st_dev = static_cast<_dev_t>(about.dwVolumeSerialNumber);
  info->st_ino = static_cast<_ino_t>(index ^ (index >> 16) ^ (index >> 32) ^ (index >> 48));
}

// msvcrt's stat finds no folder by a name that ends in a separator
// (C:\dir\ , roots aside), which names the folder on Windows as "dir/"
// does on POSIX systems: such a name is the folder without its separators,
// and a file by such a name is no folder (ENOTDIR).
int statOfName(const char *path, struct stat *info) {
  if (stat(path, info) == 0) return 0;
  const int err = errno;
  std::size_t length = std::strlen(path);
  const std::size_t root = pathRootLength(path);
  if (length <= root || !isPathSeparator(path[length - 1])) return -1;
  while (length > root && length > 1 && isPathSeparator(path[length - 1])) --length;
  char folder[MAX_PATH + 1];
  if (length >= sizeof folder) return -1;
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  if (stat(folder, info) != 0) {
    errno = err;
    return -1;
  }
  if (!S_ISDIR(info->st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  return 0;
}

int statDefault(const char *path, struct stat *info) {
  if (statOfName(path, info) != 0) return -1;
  win32::WideName name(path);
  if (!name.ok()) return 0;
  // No access asked for: the file is examined, not opened for reading, and
  // a folder is opened as a folder.
  HANDLE file = CreateFileW(name.get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    addIdentity(file, info);
    CloseHandle(file);
  }
  return 0;
}

// msvcrt refuses to remove a folder as it refuses a file it may not touch
// (EACCES); a folder is no file to remove (EISDIR), as on POSIX systems.
int unlinkDefault(const char *path) {
  if (_unlink(path) == 0) return 0;
  const int err = errno;
  struct stat info;
  errno = err == EACCES && stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? EISDIR : err;
  return -1;
}

// MoveFileExW on the names as msvcrt reads them (the ANSI code page), so that
// a rename finds the files that fopen and stat find.
int moveFile(const char *oldName, const char *newName, DWORD flags) {
  win32::WideName from(oldName);
  win32::WideName to(newName);
  if (!from.ok() || !to.ok()) {
    errno = !from.ok() ? from.error() : to.error();
    return -1;
  }
  if (MoveFileExW(from.get(), to.get(), flags) == 0) return failWithLastError();
  return 0;
}

// Refuses an existing new name (EEXIST): MoveFileExW without the replace flag.
int renameNoReplaceDefault(const char *oldName, const char *newName) {
  return moveFile(oldName, newName, 0);
}

// Replaces the new name's file in one step.  A file that another handle
// maps cannot be replaced: that fails (EACCES) and leaves both files.
int renameDefault(const char *oldName, const char *newName) {
  return moveFile(oldName, newName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// A new folder named by pattern, whose last six characters "XXXXXX" become
// a name no folder has yet.
char *mkdtempDefault(char *pattern) {
  const std::size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static LONG counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned long long seed =
        (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ GetTickCount() ^
        (static_cast<unsigned long long>(InterlockedIncrement(&counter)) * 0x9E3779B97F4A7C15ull);
    for (std::size_t i = length - 6; i < length; ++i) {
      pattern[i] = kLetters[seed % (sizeof kLetters - 1)];
      seed /= sizeof kLetters - 1;
    }
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  errno = EEXIST;
  return nullptr;
}

DIR *opendirDefault(const char *path) { return opendir(path); }
dirent *readdirDefault(DIR *dir) { return readdir(dir); }
void rewinddirDefault(DIR *dir) { rewinddir(dir); }
int closedirDefault(DIR *dir) { return closedir(dir); }

// ---- streams ------------------------------------------------------------------------

// A descriptor of msvcrt on a file opened with _open's flags, as _open opens
// it but shared for removing and renaming too: while the unit holds a file
// open (the open-file cache keeps reading streams between calls), other
// programs, and the unit itself, may remove, rename or replace it, as on
// POSIX systems.  A new file without the owner's write bit in permissions
// is read-only.
int openShared(const char *path, int flags, int permissions) {
  win32::WideName name(path);
  if (!name.ok()) {
    errno = name.error();
    return -1;
  }
  DWORD access = GENERIC_READ;
  if ((flags & (_O_WRONLY | _O_RDWR)) == _O_WRONLY) access = GENERIC_WRITE;
  if ((flags & _O_RDWR) != 0) access = GENERIC_READ | GENERIC_WRITE;
  DWORD creation = OPEN_EXISTING;
  if ((flags & _O_CREAT) != 0) {
    if ((flags & _O_EXCL) != 0)
      creation = CREATE_NEW;
    else if ((flags & _O_TRUNC) != 0)
      creation = CREATE_ALWAYS;
    else
      creation = OPEN_ALWAYS;
  } else if ((flags & _O_TRUNC) != 0) {
    creation = TRUNCATE_EXISTING;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, (flags & _O_NOINHERIT) == 0 ? TRUE : FALSE};
  const DWORD attributes =
      (permissions & _S_IWRITE) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE file =
      CreateFileW(name.get(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  &inherit, creation, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder is no file to open (msvcrt says EACCES).
    const DWORD kind = GetFileAttributesW(name.get());
    const bool folder = kind != INVALID_FILE_ATTRIBUTES && (kind & FILE_ATTRIBUTE_DIRECTORY) != 0;
    errno = error == ERROR_ACCESS_DENIED && folder ? EISDIR : win32::errnoFromWindows(error);
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file),
                                 flags & (_O_APPEND | _O_RDONLY | _O_NOINHERIT));
  if (fd < 0) {
    CloseHandle(file);
    errno = EMFILE;
  }
  return fd;
}

// fopen's modes of the unit ("r", "w", "a", "+", "b", and glibc's "x":
// exclusive creation, "e": not inherited) on openShared and _fdopen, always
// in binary mode.
std::FILE *fopenDefault(const char *path, const char *mode) {
  int flags = _O_BINARY;
  char streamMode[4] = {};
  switch (mode[0]) {
  case 'r':
    flags |= _O_RDONLY;
    break;
  case 'w':
    flags |= _O_WRONLY | _O_CREAT | _O_TRUNC;
    break;
  case 'a':
    flags |= _O_WRONLY | _O_CREAT | _O_APPEND;
    break;
  default:
    errno = EINVAL;
    return nullptr;
  }
  streamMode[0] = mode[0];
  bool update = false;
  for (const char *m = mode + 1; *m != '\0'; ++m) {
    if (*m == '+')
      update = true;
    else if (*m == 'x')
      flags |= _O_EXCL;
    else if (*m == 'e')
      flags |= _O_NOINHERIT;
  }
  if (update) flags = (flags & ~(_O_RDONLY | _O_WRONLY)) | _O_RDWR;
  std::strcat(streamMode, update ? "+b" : "b");
  const int fd = openShared(path, flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE *stream = _fdopen(fd, streamMode);
  if (stream == nullptr) {
    const int err = errno;
    _close(fd);
    errno = err;
  }
  return stream;
}

int filenoDefault(std::FILE *stream) { return _fileno(stream); }
int fstatDefault(int fd, struct stat *info) {
  if (fstat(fd, info) != 0) return -1;
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK) {
    addIdentity(file, info);
  }
  return 0;
}
int getcDefault(std::FILE *stream) { return std::getc(stream); }
int ferrorDefault(std::FILE *stream) { return std::ferror(stream); }

// ---- descriptors and mappings -------------------------------------------------------

int openDefault(const char *path, int flags, mode_t mode) {
  const int permissions = (mode & 0400 ? _S_IREAD : 0) | (mode & 0200 ? _S_IWRITE : 0);
  return openShared(path, flags | _O_BINARY, permissions);
}

// A new file of the name, refused (EEXIST) when the name exists; mode's
// owner-write bit decides whether the file is read-only.
int createNewDefault(const char *path, mode_t mode) {
  const int permissions = _S_IREAD | (mode & 0200 ? _S_IWRITE : 0);
  return openShared(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, permissions);
}

int closeDefault(int fd) { return _close(fd); }
off_t lseekDefault(int fd, off_t offset, int whence) { return _lseeki64(fd, offset, whence); }
// Windows keeps no permission bits of a POSIX kind on a descriptor.
int fchmodDefault(int, mode_t) { return 0; }
char *realpathDefault(const char *path) { return _fullpath(nullptr, path, 0); }

// A descriptor of msvcrt never reports "would block": it is always ready.
int pollDefault(pollfd *fds, unsigned long count, int) {
  for (unsigned long i = 0; i < count; ++i) fds[i].revents = fds[i].events;
  return static_cast<int>(count);
}

// mmap on the file-mapping calls: the descriptor's file (or, with
// MAP_ANONYMOUS, the paging file) from offset 0, length bytes.  A private
// writable view of a file is a copy-on-write view.
void *mmapDefault(void *, std::size_t length, int protection, int flags, int fd, off_t) {
  DWORD pages;
  switch (protection) {
  case PROT_READ:
    pages = PAGE_READONLY;
    break;
  case PROT_WRITE:
  case PROT_READ | PROT_WRITE:
    pages = (flags & MAP_PRIVATE) != 0 && (flags & MAP_ANONYMOUS) == 0 ? PAGE_WRITECOPY
                                                                       : PAGE_READWRITE;
    break;
  case PROT_EXEC:
  case PROT_EXEC | PROT_READ:
    pages = PAGE_EXECUTE_READ;
    break;
  case PROT_EXEC | PROT_WRITE:
  case PROT_EXEC | PROT_READ | PROT_WRITE:
    pages = PAGE_EXECUTE_READWRITE;
    break;
  default:
    pages = static_cast<DWORD>(protection);
    break;
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  if ((flags & MAP_ANONYMOUS) == 0) {
    const intptr_t handle = _get_osfhandle(fd);
    if (handle == -1) {
      errno = EBADF;
      return MAP_FAILED;
    }
    file = reinterpret_cast<HANDLE>(handle);
  }
  const unsigned long long size = length;
  HANDLE mapping = CreateFileMappingA(file, nullptr, pages, static_cast<DWORD>(size >> 32),
                                      static_cast<DWORD>(size & 0xFFFFFFFFu), nullptr);
  if (mapping == nullptr) {
    failWithLastError();
    return MAP_FAILED;
  }
  DWORD access;
  if (pages == PAGE_READONLY)
    access = FILE_MAP_READ;
  else if (pages == PAGE_WRITECOPY)
    access = FILE_MAP_COPY;
  else if (pages == PAGE_READWRITE)
    access = FILE_MAP_WRITE;
  else
    access = static_cast<DWORD>(protection);
  void *view = MapViewOfFile(mapping, access, 0, 0, length);
  if (view == nullptr) {
    failWithLastError();
    CloseHandle(mapping);
    return MAP_FAILED;
  }
  // The view keeps the mapping object alive.
  CloseHandle(mapping);
  return view;
}

int msyncDefault(void *address, std::size_t length, int) {
  return FlushViewOfFile(address, length) != 0 ? 0 : failWithLastError();
}

int munmapDefault(void *address, std::size_t) {
  return UnmapViewOfFile(address) != 0 ? 0 : failWithLastError();
}

ssize_t readDefault(int fd, void *buffer, std::size_t count) {
  return _read(fd, buffer, static_cast<unsigned>(count > INT_MAX ? INT_MAX : count));
}

ssize_t writeDefault(int fd, const void *buffer, std::size_t count) {
  return _write(fd, buffer, static_cast<unsigned>(count > INT_MAX ? INT_MAX : count));
}

int ftruncateDefault(int fd, off_t length) {
  const errno_t err = _chsize_s(fd, length);
  if (err == 0) return 0;
  errno = err;
  return -1;
}

int fsyncDefault(int fd) { return _commit(fd); }

// ---- working directory and environment ---------------------------------------------

char *getcwdDefault(char *buffer, std::size_t size) {
  return _getcwd(buffer, static_cast<int>(size > INT_MAX ? INT_MAX : size));
}

int chdirDefault(const char *path) { return _chdir(path); }

int setenvDefault(const char *name, const char *value, int overwrite) {
  if (name == nullptr || name[0] == '\0' || std::strchr(name, '=') != nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
  const errno_t err = _putenv_s(name, value);
  if (err == 0) return 0;
  errno = err;
  return -1;
}

// An empty value removes the variable.
int unsetenvDefault(const char *name) { return setenvDefault(name, "", 1); }

// ---- clock and process -----------------------------------------------------------------

// The calendar time with its milliseconds, from one reading.
int clockGettimeDefault(clockid_t clock, struct timespec *now) {
  if (clock != CLOCK_REALTIME) {
    errno = EINVAL;
    return -1;
  }
  __timeb64 reading;
  if (_ftime64_s(&reading) != 0) return -1;
  now->tv_sec = static_cast<time_t>(reading.time);
  now->tv_nsec = static_cast<long>(reading.millitm) * 1000000L;
  return 0;
}

struct tm *localtimeDefault(const time_t *seconds, struct tm *result) {
  const errno_t err = localtime_s(result, seconds);
  if (err == 0) return result;
  errno = err;
  return nullptr;
}

pid_t getpidDefault() { return static_cast<pid_t>(GetCurrentProcessId()); }

// The streams msvcrt lets the process hold open at once.
std::size_t openFileLimitDefault() {
  const int most = _getmaxstdio();
  return most > 0 ? static_cast<std::size_t>(most) : SIZE_MAX;
}

const SystemCalls defaults = {
    .mkdir = mkdirDefault,
    .rmdir = rmdirDefault,
    .stat = statDefault,
    .renameNoReplace = renameNoReplaceDefault,
    .rename = renameDefault,
    .unlink = unlinkDefault,
    .createNew = createNewDefault,
    .mkdtemp = mkdtempDefault,
    .opendir = opendirDefault,
    .readdir = readdirDefault,
    .rewinddir = rewinddirDefault,
    .closedir = closedirDefault,
    .fopen = fopenDefault,
    .fclose = std::fclose,
    .fileno = filenoDefault,
    .fstat = fstatDefault,
    .getc = getcDefault,
    .ferror = ferrorDefault,
    .fread = std::fread,
    .fwrite = std::fwrite,
    .fseek = std::fseek,
    .fgetpos = std::fgetpos,
    .fsetpos = std::fsetpos,
    .fflush = std::fflush,
    .open = openDefault,
    .close = closeDefault,
    .lseek = lseekDefault,
    .fchmod = fchmodDefault,
    .realpath = realpathDefault,
    .poll = pollDefault,
    .mmap = mmapDefault,
    .msync = msyncDefault,
    .munmap = munmapDefault,
    .read = readDefault,
    .write = writeDefault,
    .ftruncate = ftruncateDefault,
    .fsync = fsyncDefault,
    .getcwd = getcwdDefault,
    .chdir = chdirDefault,
    .getenv = std::getenv,
    .setenv = setenvDefault,
    .unsetenv = unsetenvDefault,
    .clock_gettime = clockGettimeDefault,
    .localtime_r = localtimeDefault,
    .getpid = getpidDefault,
    .openFileLimit = openFileLimitDefault,
    .malloc = std::malloc,
    .free = std::free,
};

} // namespace

SystemCalls sys = defaults;

const SystemCalls &defaultSystemCalls() { return defaults; }

// Windows raises no signal for a pipe without a reader: the write fails
// with EPIPE.
ssize_t writeWithoutBrokenPipeSignal(int fd, const void *buffer, std::size_t count) {
  return sys.write(fd, buffer, count);
}

// The unit's names lead to files directly: links of the file system are
// followed by the system itself when a file is made or opened.
bool followFinalLinks(const char *name, std::string *target) {
  *target = name;
  return true;
}

timespec statModified(const struct stat &info) { return timespec{info.st_mtime, 0}; }
timespec statChanged(const struct stat &info) { return timespec{info.st_ctime, 0}; }

} // namespace platform
