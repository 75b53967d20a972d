#pragma once
// The system calls of the external functions, the matrix files and the
// serializer (files, directories, streams, memory mappings and descriptors,
// working directory, environment, clock, process id and the heap of the
// open-file cache), behind one record so that tests can make any of them
// fail.  Defaults: the POSIX and C library calls of the same name, with these
// stand-ins: renameNoReplace renames only when the new name does not exist
// yet, createNew makes a file that does not exist yet, and openFileLimit
// tells how many files the process may hold open.
// Process-wide; tests swap a field and put it back (SystemCallOverride,
// tests/support/system_calls.h), never while other threads use the record.
//
// The record speaks POSIX on every platform: this header brings the POSIX
// names its callers use (O_RDONLY, S_ISREG, PROT_READ, MAP_FAILED, pollfd,
// ...), from the system's headers or, on Windows, from the Windows side's
// stand-ins (platform/win32/posix_names.h), and the Windows defaults are
// made of msvcrt's and the Windows API's calls.  Every file is a byte file
// there: a descriptor or stream opened through the record is in binary mode
// (O_BINARY, which is 0 on POSIX systems).

#if defined(_WIN32)
#include "platform/win32/posix_names.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifndef O_BINARY
#define O_BINARY 0
#endif
#endif

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

namespace platform {

struct SystemCalls {
  // Files and directories.
  int (*mkdir)(const char *path, mode_t mode);
  int (*rmdir)(const char *path);
  int (*stat)(const char *path, struct stat *info);
  int (*renameNoReplace)(const char *oldName, const char *newName);
  int (*rename)(const char *oldName, const char *newName); // replaces newName
  int (*unlink)(const char *path);
  // Creates path as a new file open for writing only, with the permission
  // bits mode (less the process's umask), a descriptor that programs the
  // process starts do not inherit; -1 with EEXIST when the name exists in any
  // form (a symbolic link included, dangling or not).
  int (*createNew)(const char *path, mode_t mode);
  char *(*mkdtemp)(char *pattern);
  DIR *(*opendir)(const char *path);
  struct dirent *(*readdir)(DIR *dir);
  void (*rewinddir)(DIR *dir);
  int (*closedir)(DIR *dir);
  // Streams.
  std::FILE *(*fopen)(const char *path, const char *mode);
  int (*fclose)(std::FILE *stream);
  int (*fileno)(std::FILE *stream);
  int (*fstat)(int fd, struct stat *info);
  int (*getc)(std::FILE *stream);
  int (*ferror)(std::FILE *stream);
  std::size_t (*fread)(void *buffer, std::size_t size, std::size_t count, std::FILE *stream);
  std::size_t (*fwrite)(const void *buffer, std::size_t size, std::size_t count, std::FILE *stream);
  int (*fseek)(std::FILE *stream, long offset, int whence);
  int (*fgetpos)(std::FILE *stream, fpos_t *position);
  int (*fsetpos)(std::FILE *stream, const fpos_t *position);
  int (*fflush)(std::FILE *stream);
  // Memory mappings and descriptors (the serializer's file and descriptor
  // modes).
  int (*open)(const char *path, int flags, mode_t mode);
  int (*close)(int fd);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fchmod)(int fd, mode_t mode);
  // The absolute name of an existing file (links followed where the system
  // has them), in a new block of the C heap; null with errno set.
  char *(*realpath)(const char *path);
  // Waits until fd is ready for events (POLLIN or POLLOUT); a descriptor of
  // a system without non-blocking descriptors is always ready.
  int (*poll)(pollfd *fds, unsigned long count, int timeout);
  void *(*mmap)(void *hint, std::size_t length, int protection, int flags, int fd, off_t offset);
  int (*msync)(void *address, std::size_t length, int flags);
  int (*munmap)(void *address, std::size_t length);
  ssize_t (*read)(int fd, void *buffer, std::size_t count);
  ssize_t (*write)(int fd, const void *buffer, std::size_t count);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  // Working directory and environment.
  char *(*getcwd)(char *buffer, std::size_t size);
  int (*chdir)(const char *path);
  char *(*getenv)(const char *name);
  int (*setenv)(const char *name, const char *value, int overwrite);
  int (*unsetenv)(const char *name);
  // Clock and process.
  int (*clock_gettime)(clockid_t clock, struct timespec *now);
  struct tm *(*localtime_r)(const time_t *seconds, struct tm *result);
  pid_t (*getpid)();
  // How many files the process may hold open at once (its soft limit of
  // descriptors); SIZE_MAX when there is no limit.
  std::size_t (*openFileLimit)();
  // Heap of the open-file cache.
  void *(*malloc)(std::size_t size);
  void (*free)(void *block);
};

extern SystemCalls sys;

// The record with every default (for putting a field back).
const SystemCalls &defaultSystemCalls();

// write through the record (sys.write) that never raises the broken-pipe
// signal: a pipe or socket whose reading end is closed fails the call with
// EPIPE, and the process goes on.  Only the calling thread is involved for
// the time of the call: the process's signal settings stay as they are, and
// a broken-pipe signal that was pending before the call stays pending.
ssize_t writeWithoutBrokenPipeSignal(int fd, const void *buffer, std::size_t count);

// The file that name leads to once every symbolic link at its end is
// followed, also a link whose target does not exist (yet): name itself when
// it is no link (or cannot be examined); a link's relative target is taken
// from the link's folder.  False with errno set when a link cannot be read,
// or ELOOP after 40 links.
bool followFinalLinks(const char *name, std::string *target);

// The times of a file's last modification and status change, as exact as
// the system keeps them.
timespec statModified(const struct stat &info);
timespec statChanged(const struct stat &info);

} // namespace platform
