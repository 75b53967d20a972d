// The POSIX side of process.h: the list of folders to remove, their removal
// with system calls only, and the signals that end the process.
#include "tools/fmuhost/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fmuhost {

namespace fs = std::filesystem;

const int brokenPipeStatus = 128 + SIGPIPE;

const char temporaryFolderHelp[] =
    "         temporary folder (TMPDIR, else /tmp) that cannot take it is named with\n";
const char endingsHelp[] =
    "  128+N  ended by signal N, any that ends a process (SIGINT, SIGTERM, SIGHUP, SIGQUIT,\n"
    "         SIGUSR1, SIGALRM, SIGXCPU of a CPU-time limit, ...; SIGPIPE, without a message,\n"
    "         when the reader of stdout has gone; SIGXFSZ of a file-size limit gives 1),\n"
    "         also while the archive is unpacked, and the unit's crashes (SIGSEGV,\n"
    "         SIGABRT, ...); the unpacked archive is removed first, and stdout holds whole\n"
    "         rows only (see the README for a terminal)\n";

namespace {

// ---- The list of folders ------------------------------------------------------
// Fixed slots that a signal handler can read without a lock: a slot's path
// is written while its state is `filling` and read only while it is `live`.
enum SlotState : int { empty, filling, live };
struct FolderSlot {
  std::atomic<int> state{empty};
  char path[4096];
};
FolderSlot folderSlots[maxRememberedFolders];

// Held by FolderChange, and by the signal thread from the moment it starts
// removing until the process ends.  Never destroyed: the signal thread may
// hold it while the process exits.
std::mutex &foldersLock() {
  static std::mutex *lock = new std::mutex;
  return *lock;
}

// Held by OutputWrite, and by the signal thread from the moment it ends the
// process.  Never destroyed, for the same reason.
std::timed_mutex &outputLock() {
  static std::timed_mutex *lock = new std::timed_mutex;
  return *lock;
}

// For the thread that ends the process: waits until the write under way, if
// any, is done (at most a second: a write that waits for a reader who does
// not read is not waited for, and holds no part of a line) and keeps any
// other from starting until the process ends.
void holdOutputUntilExit() { (void)outputLock().try_lock_for(std::chrono::seconds(1)); }

// ---- Removal with system calls only --------------------------------------------
// `name` in the folder `dirfd` and, for a folder, everything in it, with no
// allocation and no lock, so that a crash handler can run it: each level
// reads its folder's entries into a buffer of its own on the stack.  Entries
// that cannot be removed are left; the caller has nothing better to do.
constexpr int maxFolderDepth = 64;

void removeEntry(int dirfd, const char *name, int depth) {
  if (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return;
  if (depth >= maxFolderDepth) return;
  const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // Entries removed while the folder is read may hide others from that
  // reading: read it again until it can be removed.
  for (int pass = 0; pass < 8; ++pass) {
    alignas(8) char entries[1024];
    ::lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = ::getdents64(fd, entries, sizeof entries)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto *entry = reinterpret_cast<const struct dirent64 *>(entries + at);
        at += entry->d_reclen;
        const char *child = entry->d_name;
        if (std::strcmp(child, ".") != 0 && std::strcmp(child, "..") != 0)
          removeEntry(fd, child, depth + 1);
      }
    }
    if (::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) break;
    if (errno != ENOTEMPTY && errno != EEXIST) break;
  }
  ::close(fd);
}

// The list's slot of `path`.
void rememberFolder(const std::string &path) {
  if (path.size() >= sizeof folderSlots[0].path)
    throw std::runtime_error(path + ": the folder's name is too long");
  for (FolderSlot &slot : folderSlots) {
    int expected = empty;
    if (!slot.state.compare_exchange_strong(expected, filling)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(live, std::memory_order_release);
    return;
  }
  throw std::runtime_error("more than " + std::to_string(maxRememberedFolders) +
                           " unpacked archives at a time");
}

void removeRememberedFolders() {
  for (FolderSlot &slot : folderSlots)
    if (slot.state.load(std::memory_order_acquire) == live) removeEntry(AT_FDCWD, slot.path, 0);
}

// ---- Signals ------------------------------------------------------------------
// Signals that a crash raises in the thread that crashes: blocking them
// would not keep them away (the kernel ends the process at once), so a
// handler serves them.
constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};

// The other signals whose default action ends the process; SIGPIPE is
// ignored instead (see process.h).
std::vector<int> endingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                              SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
  return signals;
}

bool ignoredByTheParent(int sig) {
  struct sigaction current;
  return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Where a crash handler runs, also when the crash is a stack overflow of the
// main thread.
alignas(16) char crashStack[256 * 1024];

void onCrash(int sig) {
  const int savedErrno = errno;
  removeRememberedFolders();
  // The default action is back (SA_RESETHAND, and here once more for the
  // signals some systems do not reset); the signal raised again is blocked
  // until the handler returns and then ends the process, with the crash's
  // status.  A fault would come again from the same instruction anyway.
  struct sigaction byDefault;
  std::memset(&byDefault, 0, sizeof byDefault);
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(sig, &byDefault, nullptr);
  raise(sig);
  errno = savedErrno;
}

// The end on a signal other than a crash, in the signal thread.
[[noreturn]] void endBySignal(int sig) {
  foldersLock().lock(); // kept until the process ends
  removeRememberedFolders();
  // The output ends with a whole line: no write is cut off by the end.
  holdOutputUntilExit();
  if (sig == SIGXFSZ) {
    static const char text[] = "fmuhost: ended by SIGXFSZ (the file size limit)\n";
    (void)!::write(STDERR_FILENO, text, sizeof text - 1);
    ::_exit(1);
  }
  // End by the signal itself: default action, unblocked in this thread.
  std::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  ::_exit(128 + sig);
}

// SIGPIPE's disposition before takeOverEndingSignals ignored it: -1 not yet
// recorded, 1 it ended the process, 0 the parent had it ignored.
int brokenPipeWasFatal = -1;

} // namespace

void setUpStandardStreams() {}

fs::path makeRememberedFolder() {
  // An absolute folder: the resource location is a file URI, which a
  // relative path would turn into a host name.  The folder is made in
  // TMPDIR as the user gave it, else in /tmp; a failure names it.
  const char *tmpdir = std::getenv("TMPDIR");
  const bool fromEnvironment = tmpdir && *tmpdir;
  const std::string given = fromEnvironment ? tmpdir : "/tmp";
  const std::string where = fromEnvironment ? "TMPDIR=" + given : given;
  std::error_code ec;
  const fs::path base = fs::absolute(given, ec);
  if (ec) throw std::runtime_error(where + ": cannot make the path absolute: " + ec.message());
  const std::string pattern = (base / "fmuhost.XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  FolderChange change;
  if (!mkdtemp(buffer.data())) {
    const int error = errno;
    throw std::runtime_error(where + ": cannot create the temporary folder " + pattern + ": " +
                             std::strerror(error));
  }
  try {
    rememberFolder(buffer.data());
  } catch (...) {
    ::rmdir(buffer.data());
    throw;
  }
  return buffer.data();
}

void forgetFolder(const fs::path &path) {
  for (FolderSlot &slot : folderSlots)
    if (slot.state.load(std::memory_order_acquire) == live && path.native() == slot.path) {
      slot.state.store(empty, std::memory_order_release);
      return;
    }
}

// A loaded library's file can be removed here like any other.
void rememberLoadedLibrary(void *) {}
void forgetLoadedLibrary(void *) {}

void endAfterRemovingFolders(int status) {
  removeRememberedFolders();
  std::_Exit(status);
}

FolderChange::FolderChange() { foldersLock().lock(); }
FolderChange::~FolderChange() { foldersLock().unlock(); }

OutputWrite::OutputWrite() { outputLock().lock(); }
OutputWrite::~OutputWrite() { outputLock().unlock(); }

bool brokenPipeEndsTheProcess() {
  if (brokenPipeWasFatal >= 0) return brokenPipeWasFatal == 1;
  return !ignoredByTheParent(SIGPIPE);
}

void endByBrokenPipe() {
  if (!brokenPipeEndsTheProcess()) return;
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(SIGPIPE);
}

void takeOverEndingSignals() {
  // A write to a pipe whose reader has gone fails with EPIPE instead of
  // ending the process in the middle of the run with the folder left behind.
  brokenPipeWasFatal = brokenPipeEndsTheProcess() ? 1 : 0;
  std::signal(SIGPIPE, SIG_IGN);

  stack_t stack;
  stack.ss_sp = crashStack;
  stack.ss_size = sizeof crashStack;
  stack.ss_flags = 0;
  sigaltstack(&stack, nullptr);
  struct sigaction crash;
  std::memset(&crash, 0, sizeof crash);
  crash.sa_handler = onCrash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : crashSignals)
    if (!ignoredByTheParent(sig)) sigaction(sig, &crash, nullptr);

  // A signal the parent set to be ignored (SIGINT of a background job, SIGHUP
  // under nohup) stays ignored.
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : endingSignals())
    if (!ignoredByTheParent(sig)) sigaddset(&signals, sig);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    // A crash signal sent from outside (kill -SEGV) goes to a thread that
    // runs the unit or writes the output, never to this one: its handler
    // then ends the process between two writes, not in the middle of one.
    sigset_t crashes;
    sigemptyset(&crashes);
    for (int sig : crashSignals) sigaddset(&crashes, sig);
    pthread_sigmask(SIG_BLOCK, &crashes, nullptr);
    int sig = 0;
    if (sigwait(&signals, &sig) == 0) endBySignal(sig);
  }).detach();
}

} // namespace fmuhost
