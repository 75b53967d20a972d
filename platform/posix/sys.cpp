// Defaults of the system calls of the external functions, the matrix files and
// the serializer.

#include "platform/sys.h"

#include <pthread.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

// rename that refuses an existing new name (EEXIST) instead of replacing it.
// The atomic form is used where the file system has it; elsewhere the name is
// examined first (a target created in between is then replaced).
int renameNoReplaceDefault(const char *oldName, const char *newName) {
  if (::renameat2(AT_FDCWD, oldName, AT_FDCWD, newName, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat info;
  if (::lstat(newName, &info) == 0) {
    errno = EEXIST;
    return -1;
  }
  return std::rename(oldName, newName);
}

// O_EXCL|O_CREAT refuses every existing name, a symbolic link included.
int createNewDefault(const char *path, mode_t mode) {
  return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

std::size_t openFileLimitDefault() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return limit.rlim_cur < SIZE_MAX ? std::size_t(limit.rlim_cur) : SIZE_MAX;
}

int statDefault(const char *path, struct stat *info) { return ::stat(path, info); }
int fstatDefault(int fd, struct stat *info) { return ::fstat(fd, info); }
int getcDefault(std::FILE *stream) { return std::getc(stream); }
int filenoDefault(std::FILE *stream) { return ::fileno(stream); }
int ferrorDefault(std::FILE *stream) { return std::ferror(stream); }
pid_t getpidDefault() { return ::getpid(); }
int openDefault(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
char *realpathDefault(const char *path) { return ::realpath(path, nullptr); }
int pollDefault(pollfd *fds, unsigned long count, int timeout) {
  return ::poll(fds, static_cast<nfds_t>(count), timeout);
}

constexpr SystemCalls defaults = {
    .mkdir = ::mkdir,
    .rmdir = ::rmdir,
    .stat = statDefault,
    .renameNoReplace = renameNoReplaceDefault,
    .rename = std::rename,
    .unlink = ::unlink,
    .createNew = createNewDefault,
    .mkdtemp = ::mkdtemp,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .rewinddir = ::rewinddir,
    .closedir = ::closedir,
    .fopen = std::fopen,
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
    .close = ::close,
    .lseek = ::lseek,
    .fchmod = ::fchmod,
    .realpath = realpathDefault,
    .poll = pollDefault,
    .mmap = ::mmap,
    .msync = ::msync,
    .munmap = ::munmap,
    .read = ::read,
    .write = ::write,
    .ftruncate = ::ftruncate,
    .fsync = ::fsync,
    .getcwd = ::getcwd,
    .chdir = ::chdir,
    .getenv = std::getenv,
    .setenv = ::setenv,
    .unsetenv = ::unsetenv,
    .clock_gettime = ::clock_gettime,
    .localtime_r = ::localtime_r,
    .getpid = getpidDefault,
    .openFileLimit = openFileLimitDefault,
    .malloc = std::malloc,
    .free = std::free,
};

} // namespace

SystemCalls sys = defaults;

const SystemCalls &defaultSystemCalls() { return defaults; }

// The signal that a write into a broken pipe raises goes to the writing
// thread.  Blocked in that thread for the call, it stays pending instead of
// ending the process, and is taken back before the old mask returns, unless
// one was pending already (signals of one kind do not queue: that one may be
// another's, and stays).
ssize_t writeWithoutBrokenPipeSignal(int fd, const void *buffer, std::size_t count) {
  sigset_t brokenPipe;
  sigset_t previous;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous);
  sigset_t pending;
  const bool pendingBefore = ::sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) == 1;
  const ssize_t n = sys.write(fd, buffer, count);
  const int err = errno;
  if (n < 0 && err == EPIPE && !pendingBefore) {
    const timespec now{0, 0};
    while (::sigtimedwait(&brokenPipe, nullptr, &now) < 0 && errno == EINTR) {}
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = err;
  return n;
}

bool followFinalLinks(const char *name, std::string *target) {
  std::string at = name;
  for (int links = 0;; ++links) {
    struct stat info;
    if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    if (links == 40) {
      errno = ELOOP;
      return false;
    }
    std::string stored(std::size_t(info.st_size > 0 ? info.st_size : 0) + 1, '\0');
    ssize_t n;
    // A link may change between lstat and readlink: read until it fits.
    while ((n = ::readlink(at.c_str(), stored.data(), stored.size())) >= ssize_t(stored.size()))
      stored.resize(stored.size() * 2);
    if (n < 0) return false;
    stored.resize(std::size_t(n));
    const std::size_t slash = at.rfind('/');
    if (stored.empty() || stored[0] == '/' || slash == std::string::npos)
      at = stored;
    else
      at = at.substr(0, slash + 1) + stored;
  }
  *target = at;
  return true;
}

timespec statModified(const struct stat &info) { return info.st_mtim; }
timespec statChanged(const struct stat &info) { return info.st_ctim; }

} // namespace platform
