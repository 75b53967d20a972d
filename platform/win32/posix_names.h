#pragma once
// The POSIX names of the system-call record (platform/sys.h) on Windows.
// msvcrt's headers (as mingw-w64 gives them) have most: descriptors and
// their flags, file status, directory streams (emulated over _findfirst),
// the clock ids.  The names of memory mappings and of poll, which Windows
// calls otherwise, stand here with their Linux values; the Windows defaults
// of the record (win32/sys.cpp) take them.  O_CLOEXEC is msvcrt's
// "not inherited"; a descriptor never blocks, so O_NONBLOCK is 0.

#include <dirent.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <ctime>

#define PROT_NONE 0
#define PROT_READ 1
#define PROT_WRITE 2
#define PROT_EXEC 4
#define MAP_SHARED 1
#define MAP_PRIVATE 2
#define MAP_ANONYMOUS 0x20
#define MAP_FAILED (reinterpret_cast<void *>(-1))
#define MS_ASYNC 1
#define MS_SYNC 4

// The longest name of one folder entry (NTFS and FAT32 take 255 characters).
#ifndef NAME_MAX
#define NAME_MAX 255
#endif

#define O_CLOEXEC _O_NOINHERIT
#define O_NONBLOCK 0

#define POLLIN 0x001
#define POLLOUT 0x004

struct pollfd {
  int fd;
  short events;
  short revents;
};
