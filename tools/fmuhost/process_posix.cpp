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
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tools/fmuhost/output.h"

namespace fmuhost {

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

void forgetFolder(const std::string &path) {
  for (FolderSlot &slot : folderSlots)
    if (slot.state.load(std::memory_order_acquire) == live && path == slot.path) {
      slot.state.store(empty, std::memory_order_release);
      return;
    }
}

void removeRememberedFolders() {
  for (FolderSlot &slot : folderSlots)
    if (slot.state.load(std::memory_order_acquire) == live) removeEntry(AT_FDCWD, slot.path, 0);
}

FolderChange::FolderChange() { foldersLock().lock(); }
FolderChange::~FolderChange() { foldersLock().unlock(); }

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
