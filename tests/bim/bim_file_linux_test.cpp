// File and descriptor modes that only Linux has: fifos, umask and permission
// bits, symbolic links, tmpfs mounts, file-size limits, fork, files removed
// while mapped, sparse files of gigabytes, and names of 255 characters in a
// folder (Windows takes at most 260 for the whole name).  bim_file_test.cpp
// holds the tests that both builds run.
#include "tests/bim/bim_file_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <functional>

namespace {

using namespace bimtest;

// Runs body in a child process, so that nothing body does can end the test
// (a signal ends only the child), and gives what went wrong: body's
// complaint ("" when all was well) and how the child ended when that was not
// normally.  A child still running after seconds is ended by SIGALRM.
std::string inChild(const std::function<std::string()> &body, unsigned seconds = 60) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(seconds);
    const std::string complaint = body();
    if (!complaint.empty() && ::write(fds[1], complaint.data(), complaint.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string complaint;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) complaint.append(buffer, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status))
    complaint += std::string("[child ended by ") + ::strsignal(WTERMSIG(status)) + "]";
  else if (WEXITSTATUS(status) != 0)
    complaint += "[child exit status " + std::to_string(WEXITSTATUS(status)) + "]";
  return complaint;
}

TEST_F(BimFile, DumpCreatesTheFileWith0666LessTheUmaskAndCutsALongerOne) {
  for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
    SCOPED_TRACE(mask);
    ::unlink(path_.c_str());
    mode_t old = ::umask(mask);
    int r = bim_dump(map_, BIM_TO_FILE, path_.c_str());
    ::umask(old);
    ASSERT_EQ(r, 0);
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
  writeFile(path_, std::string(1000, 'x'));
  ASSERT_EQ(bim_dump(map_, BIM_TO_FILE, path_.c_str()), 0);
  EXPECT_EQ(fileSize(path_), off_t(size_));
  // An existing file keeps its permissions; a symbolic link stays and the
  // file it names gets the image.
  writeFile(path_, std::string(1000, 'x'));
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  const std::string link = tempPath("link.bim");
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
  ASSERT_EQ(bim_dump(map_, BIM_TO_FILE, link.c_str()), 0);
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(fileSize(path_), off_t(size_));
  ::unlink(link.c_str());
  EXPECT_EQ(allReports(), "");
}

TEST_F(BimFile, FilesThatCannotBeLoadedAreRefusedWithTheirReason) {
  const std::string missing = tempPath("missing.bim");
  const std::string empty = tempPath("empty.bim");
  const std::string huge = tempPath("huge.bim");
  const std::string folder = ::testing::TempDir();
  writeFile(empty, "");
  int fd = ::open(huge.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0); // sparse: 4 GiB, one more than an image
  ::close(fd);
  const struct {
    const std::string &path;
    std::string why;
  } cases[] = {
      {missing, "Couldn't open file " + missing + ": No such file or directory\n"},
      {empty, "Failed to mmap " + empty + ": Invalid argument\n"},
      {huge, "Failed to mmap " + huge + ": File too large\n"},
      {folder, folder + ": not a regular file\n"},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.path);
    reports().clear();
    EXPECT_EQ(bim_load(map_, BIM_TO_FILE, tc.path.c_str()), -1);
    EXPECT_EQ(allReports(), "[" + tc.why + "][bim_load failed for file " + tc.path + "\n]");
  }
  ::unlink(empty.c_str());
  ::unlink(huge.c_str());
}

// A name that exists but is no regular file is refused as it stands.
TEST_F(BimFile, ADumpRefusesAFifoAsItStands) {
  const std::string fifo = tempPath("dump.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  reports().clear();
  EXPECT_EQ(bim_dump(map_, BIM_TO_FILE, fifo.c_str()), -1);
  EXPECT_EQ(allReports(), "[" + fifo + ": not a regular file\n]");
  struct stat st;
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ::unlink(fifo.c_str());
}

TEST_F(BimFile, AFileLoadOwnsItsMappingUntilTheNextLoadOrDestroy) {
  ASSERT_EQ(bim_dump(map_, BIM_TO_FILE, path_.c_str()), 0);
  int32_t i = 0;
  char *s = nullptr;
  bim_element *m = bim_map("is", &i, &s);
  ASSERT_EQ(bim_load(m, BIM_TO_FILE, path_.c_str()), 0);
  ::unlink(path_.c_str()); // the mapping stays readable
  ASSERT_EQ(bim_unpack(m, 0), 1);
  EXPECT_EQ(i, 42);
  EXPECT_STREQ(s, "payload");
  std::free(s);
  // Loading again releases the first mapping (ASan and fd counts would show).
  std::vector<uint8_t> image(size_);
  ASSERT_EQ(bim_dump(map_, BIM_TO_MEMORY | BIM_CALLER_BUFFER, image.data(), image.size()), 0);
  ASSERT_EQ(bim_load(m, BIM_TO_MEMORY, image.data(), image.size()), 0);
  EXPECT_EQ(allReports(), "");
  // A failing unmap is reported; the release goes on.
  ASSERT_EQ(bim_dump(map_, BIM_TO_FILE, path_.c_str()), 0);
  ASSERT_EQ(bim_load(m, BIM_TO_FILE, path_.c_str()), 0);
  platform::sys.munmap = Fake::munmap;
  Fake::error = EIO;
  bim_destroy(m);
  EXPECT_EQ(allReports(), "[Failed to munmap: Input/output error\n]");
}

// A FIFO is refused at once, whether or not a writer ever comes (a child
// stands in for the process, which a FIFO without writer would hold up).
TEST_F(BimFile, ALoadRefusesAFifoWithoutWaiting) {
  const std::string fifo = tempPath("load.fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string complaint = inChild(
      [&]() -> std::string {
        reports().clear();
        if (bim_load(map_, BIM_TO_FILE, fifo.c_str()) != -1) return "the load succeeded";
        const std::string want =
            "[" + fifo + ": not a regular file\n][bim_load failed for file " + fifo + "\n]";
        return allReports() == want ? "" : "reports " + allReports();
      },
      10);
  EXPECT_EQ(complaint, "");
  ::unlink(fifo.c_str());
}

// After a file load the map holds the image that the check accepted: a file
// cut short, a string rewritten in place, or a dump of other values to the
// same name afterwards reaches neither the values unpacked nor the process.
// A child does the load, the change and the unpack, and must end normally.
TEST_F(BimFile, ChangesToAFileAfterItsLoadDoNotReachTheLoadedImage) {
  constexpr int kRecord = 20000;
  std::vector<char> record(kRecord);
  for (int k = 0; k < kRecord; ++k) record[size_t(k)] = char(7 * k + 1);
  char *text = const_cast<char *>("original text");
  bim_element *source = bim_map("c#s", record.data(), kRecord, &text);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(bim_pack(source, 0), 0);

  const std::string path = path_;
  const struct {
    const char *name;
    std::function<bool()> change;
  } cases[] = {
      {"the file cut to 100 bytes", [&] { return ::truncate(path.c_str(), 100) == 0; }},
      {"the string rewritten in place",
       [&] {
         const size_t at = readFile(path).find("original");
         int fd = ::open(path.c_str(), O_WRONLY);
         bool ok =
             at != std::string::npos && fd >= 0 && ::pwrite(fd, "modified", 8, off_t(at)) == 8;
         ::close(fd);
         return ok;
       }},
      {"other values dumped to the same name",
       [&] {
         std::vector<char> zeros(kRecord, 0);
         char *other = const_cast<char *>("other text");
         bim_element *m = bim_map("c#s", zeros.data(), kRecord, &other);
         bool ok = m && bim_pack(m, 0) == 0 && bim_dump(m, BIM_TO_FILE, path.c_str()) == 0;
         bim_destroy(m);
         return ok;
       }},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_EQ(bim_dump(source, BIM_TO_FILE, path.c_str()), 0);
    const std::string found = inChild([&]() -> std::string {
      std::vector<char> got(kRecord, 0);
      char *s = nullptr;
      bim_element *m = bim_map("c#s", got.data(), kRecord, &s);
      if (!m || bim_load(m, BIM_TO_FILE, path.c_str()) != 0) return "the load failed";
      if (!tc.change()) return "the change failed";
      std::string complaint;
      const int r = bim_unpack(m, 0);
      if (r != 1)
        complaint = "bim_unpack gave " + std::to_string(r);
      else if (got != record)
        complaint = "other bytes in the record";
      else if (!s || std::strcmp(s, "original text") != 0)
        complaint = std::string("the string is ") + (s ? s : "null");
      std::free(s);
      bim_destroy(m);
      return complaint;
    });
    EXPECT_EQ(found, "");
  }
  bim_destroy(source);
}

// A dump of 4 MB where only 1 MiB fits: on a small tmpfs (where this
// process may mount one) the file system runs out of space; under a file-size
// limit (RLIMIT_FSIZE, SIGXFSZ ignored) the file may not grow.  Either way
// the dump returns -1 with the system's reason, the earlier file survives,
// no other file is left, and the process goes on (a child stands in for it).
TEST_F(BimFile, ADumpThatRunsOutOfSpaceFailsAndKeepsTheEarlierFile) {
  std::vector<unsigned char> bytes(4000000, 0x5a);
  bim_binary big{bytes.data(), uint32_t(bytes.size())};
  bim_element *m = bim_map("B", &big);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(bim_pack(m, 0), 0);

  enum class Way { SmallTmpfs, FileSizeLimit };
  int tried = 0;
  std::string unavailable;
  for (const Way way : {Way::SmallTmpfs, Way::FileSizeLimit}) {
    const bool tmpfs = way == Way::SmallTmpfs;
    SCOPED_TRACE(tmpfs ? "small tmpfs" : "file-size limit");
    std::string folder = ::testing::TempDir();
    if (tmpfs) {
      std::string pattern = folder + "bim_tmpfs_XXXXXX";
      ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
      folder = pattern + "/";
      if (::mount("bimtest", folder.c_str(), "tmpfs", 0, "size=1m") != 0) {
        unavailable += std::string("no small tmpfs (mount: ") + std::strerror(errno) + "); ";
        ::rmdir(folder.c_str());
        continue;
      }
    }
    const std::string path = folder + "bim_" + std::to_string(::getpid()) + "_full.bim";
    writeFile(path, "earlier contents");
    const std::string complaint = inChild([&]() -> std::string {
      if (!tmpfs) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return "unavailable";
        limit.rlim_cur = rlim_t{1} << 20;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "unavailable";
      }
      reports().clear();
      const int r = bim_dump(m, BIM_TO_FILE, path.c_str());
      if (r != -1) return "bim_dump gave " + std::to_string(r);
      const std::string reason = std::strerror(tmpfs ? ENOSPC : EFBIG);
      const std::string want = "[error writing to " + path + ": " + reason + "\n]";
      return allReports() == want ? "" : "reports " + allReports();
    });
    if (complaint == "unavailable") {
      unavailable += "no file-size limit; ";
    } else {
      ++tried;
      EXPECT_EQ(complaint, "");
      EXPECT_EQ(readFile(path).substr(0, 64), "earlier contents");
      EXPECT_EQ(filesBeside(path), std::vector<std::string>{});
    }
    ::unlink(path.c_str());
    if (tmpfs) {
      ::umount2(folder.c_str(), MNT_DETACH);
      ::rmdir(folder.c_str());
    }
  }
  bim_destroy(m);
  if (!unavailable.empty()) std::printf("not tried: %s\n", unavailable.c_str());
  if (tried == 0) GTEST_SKIP() << "no way to run out of space: " << unavailable;
}

// The mode each new file of a dump has when it is made, seen through the
// system-call record.
struct CreationModes {
  static inline std::vector<mode_t> seen;
  static int createNew(const char *path, mode_t mode) {
    int fd = platform::defaultSystemCalls().createNew(path, mode);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0) seen.push_back(st.st_mode & 07777);
    return fd;
  }
};

// Another user may open the new file of a dump while it is written: from its
// making on it allows no one anything that the file it replaces does not
// allow, whatever the umask, and ends with that file's permission bits (a
// new name gets 0666 less the umask, as every file the process makes).
TEST_F(BimFile, ADumpsNewFileIsNeverMoreOpenThanTheFileItReplaces) {
  const struct {
    mode_t umask;
    int earlier; // the earlier file's mode; -1: none
  } cases[] = {
      {0, 0600}, {022, 0600}, {077, 0640}, {0, 0444}, {022, 04750}, {022, -1}, {0, -1},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE("umask " + std::to_string(tc.umask) + ", earlier " + std::to_string(tc.earlier));
    ::unlink(path_.c_str());
    if (tc.earlier >= 0) {
      writeFile(path_, "secret");
      ASSERT_EQ(::chmod(path_.c_str(), mode_t(tc.earlier)), 0);
    }
    const mode_t final = tc.earlier >= 0 ? mode_t(tc.earlier) : 0666 & ~tc.umask;
    SystemCallOverride observe;
    platform::sys.createNew = CreationModes::createNew;
    CreationModes::seen.clear();
    const mode_t old = ::umask(tc.umask);
    const int r = bim_dump(map_, BIM_TO_FILE, path_.c_str());
    ::umask(old);
    observe.restore();
    ASSERT_EQ(r, 0) << allReports();
    ASSERT_EQ(CreationModes::seen.size(), 1u) << "the new file is made once, through the record";
    EXPECT_EQ(CreationModes::seen[0] & ~final, 0u)
        << "made with " << std::oct << CreationModes::seen[0];
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, final);
    EXPECT_EQ(fileSize(path_), off_t(size_));
  }
  EXPECT_EQ(allReports(), "");
}

// A host streams images into a pipe or socket whose reader has gone: the
// dump fails with "Broken pipe" and the process goes on, and what the host
// set up for the broken-pipe signal (its action, the thread's mask, a signal
// already pending) is as it was.  A child stands in for the host.
TEST_F(BimFile, ADescriptorDumpWithoutReaderFailsAndTheProcessGoesOn) {
  enum class Host { Default, Blocked, BlockedAndPending };
  const struct {
    const char *name;
    bool socket;
    Host host;
  } cases[] = {
      {"pipe", false, Host::Default},
      {"socket", true, Host::Default},
      {"pipe, signal blocked", false, Host::Blocked},
      {"socket, signal blocked and pending", true, Host::BlockedAndPending},
      {"pipe, signal blocked and pending", false, Host::BlockedAndPending},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string complaint = inChild([&]() -> std::string {
      int fds[2];
      const int made = tc.socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : ::pipe(fds);
      if (made != 0) return "no pipe or socket";
      ::close(fds[0]); // the reader goes
      sigset_t pipeOnly;
      sigemptyset(&pipeOnly);
      sigaddset(&pipeOnly, SIGPIPE);
      if (tc.host != Host::Default) ::pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
      if (tc.host == Host::BlockedAndPending) ::pthread_kill(::pthread_self(), SIGPIPE);
      sigset_t maskBefore, pendingBefore;
      ::pthread_sigmask(SIG_BLOCK, nullptr, &maskBefore);
      ::sigpending(&pendingBefore);
      reports().clear();
      const int r = bim_dump(map_, BIM_TO_FD, fds[1]);
      std::string found;
      if (r != -1) found += "bim_dump gave " + std::to_string(r) + "; ";
      const std::string want =
          "[error writing to fd " + std::to_string(fds[1]) + ": Broken pipe\n]";
      if (allReports() != want) found += "reports " + allReports() + "; ";
      struct sigaction action;
      ::sigaction(SIGPIPE, nullptr, &action);
      if (action.sa_handler != SIG_DFL) found += "the signal's action changed; ";
      sigset_t maskAfter, pendingAfter;
      ::pthread_sigmask(SIG_BLOCK, nullptr, &maskAfter);
      ::sigpending(&pendingAfter);
      if (sigismember(&maskAfter, SIGPIPE) != sigismember(&maskBefore, SIGPIPE))
        found += "the thread's mask changed; ";
      if (sigismember(&pendingAfter, SIGPIPE) != sigismember(&pendingBefore, SIGPIPE))
        found += sigismember(&pendingAfter, SIGPIPE) ? "a signal is left pending; "
                                                     : "the host's pending signal is gone; ";
      ::close(fds[1]);
      return found;
    });
    EXPECT_EQ(complaint, "");
  }
}

// Writes five bytes, then fails with ENOSPC: a dump that fails part way.
ssize_t fiveBytesThenFull(int fd, const void *p, size_t n) {
  if (++Fake::writeCalls > 1) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, p, std::min(n, size_t{5}));
}

// A descriptor dump into a file of the host's that fails part way: the file
// is no shorter than before and keeps every byte the dump did not write; the
// descriptor gets its offset back.
TEST_F(BimFile, AFailedDescriptorDumpNeverCutsTheFileShort) {
  constexpr off_t kLength = 64 * 1024;
  std::string earlier(size_t(kLength), '\0');
  for (size_t k = 0; k < earlier.size(); ++k) earlier[k] = char('a' + k % 26);
  std::vector<uint8_t> image(size_);
  ASSERT_EQ(bim_dump(map_, BIM_TO_MEMORY | BIM_CALLER_BUFFER, image.data(), image.size()), 0);
  const struct {
    const char *name;
    int flags;
    off_t offset;
  } cases[] = {
      {"at the start", O_RDWR, 0},
      {"inside", O_RDWR, 1000},
      {"across the end", O_RDWR, kLength - 2},
      {"at the end", O_RDWR, kLength},
      {"beyond the end", O_RDWR, kLength + 100},
      {"appending, offset at the start", O_WRONLY | O_APPEND, 0},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    writeFile(path_, earlier);
    int fd = ::open(path_.c_str(), tc.flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, tc.offset, SEEK_SET), tc.offset);
    SystemCallOverride fakes;
    platform::sys.write = fiveBytesThenFull;
    Fake::writeCalls = 0;
    reports().clear();
    EXPECT_EQ(bim_dump(map_, BIM_TO_FD, fd), -1);
    fakes.restore();
    EXPECT_EQ(allReports(),
              "[error writing to fd " + std::to_string(fd) + ": No space left on device\n]");
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), tc.offset);
    ::close(fd);
    // The five bytes the dump wrote stay where they fell inside the earlier
    // length; everything else is the earlier file.
    std::string want = earlier;
    if (!(tc.flags & O_APPEND))
      for (off_t k = tc.offset; k < tc.offset + 5 && k < kLength; ++k)
        want[size_t(k)] = char(image[size_t(k - tc.offset)]);
    EXPECT_EQ(fileSize(path_), kLength);
    EXPECT_TRUE(readFile(path_) == want) << "the earlier bytes changed";
  }
}

// A symbolic link whose file does not exist yet (its target absolute,
// relative to the link's folder, or through a second link) gets that file,
// made in the target's folder, and stays the link it was.  A link that
// leads nowhere a file can be made (a missing folder, a loop) is refused,
// and left as it was.
TEST_F(BimFile, ADumpThroughALinkToAMissingFileMakesThatFile) {
  std::string base = ::testing::TempDir() + "bim_links_XXXXXX";
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  ASSERT_EQ(::mkdir((base + "/in").c_str(), 0700), 0);
  const std::string link = base + "/link.bim";
  const std::string second = base + "/second.bim";
  const struct {
    const char *name;
    std::string target;       // of link
    std::string secondTarget; // of second, when link leads to it
    std::string file;         // the file made; "" when refused
    std::string report;
  } cases[] = {
      {"absolute", base + "/in/target.bim", "", base + "/in/target.bim", ""},
      {"relative", "in/target.bim", "", base + "/in/target.bim", ""},
      {"relative, through a second link", "second.bim", "in/target.bim", base + "/in/target.bim",
       ""},
      {"into a missing folder", base + "/none/target.bim", "", "",
       "[Couldn't open file " + link + ": No such file or directory\n]"},
      {"a loop", "second.bim", "link.bim", "",
       "[Couldn't open file " + link + ": Too many levels of symbolic links\n]"},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    ::unlink(link.c_str());
    ::unlink(second.c_str());
    ::unlink((base + "/in/target.bim").c_str());
    ASSERT_EQ(::symlink(tc.target.c_str(), link.c_str()), 0);
    if (!tc.secondTarget.empty()) {
      ASSERT_EQ(::symlink(tc.secondTarget.c_str(), second.c_str()), 0);
    }
    reports().clear();
    EXPECT_EQ(bim_dump(map_, BIM_TO_FILE, link.c_str()), tc.file.empty() ? -1 : 0);
    EXPECT_EQ(allReports(), tc.report);
    char stored[PATH_MAX] = {};
    ASSERT_GT(::readlink(link.c_str(), stored, sizeof stored - 1), 0) << "the link is gone";
    EXPECT_EQ(std::string(stored), tc.target);
    if (!tc.file.empty()) {
      EXPECT_EQ(fileSize(tc.file), off_t(size_));
      int32_t i = 0;
      char *s = nullptr;
      bim_element *m = bim_map("is", &i, &s);
      ASSERT_EQ(bim_load(m, BIM_TO_FILE, link.c_str()), 0);
      ASSERT_EQ(bim_unpack(m, 0), 1);
      EXPECT_EQ(i, 42);
      std::free(s);
      bim_destroy(m);
    }
    std::vector<std::string> names{"in", "link.bim"};
    if (!tc.secondTarget.empty()) names.push_back("second.bim");
    EXPECT_EQ(namesIn(base), names);
    EXPECT_EQ(namesIn(base + "/in"), tc.file.empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{"target.bim"});
  }
  ::unlink(link.c_str());
  ::unlink(second.c_str());
  ::unlink((base + "/in/target.bim").c_str());
  ::rmdir((base + "/in").c_str());
  ::rmdir(base.c_str());
}

// Every name the system takes can be dumped to, new or existing, up to the
// longest: the new file's name always fits, and only the named file is left.
TEST_F(BimFile, NamesUpToTheLongestCanBeDumpedTo) {
  std::string base = ::testing::TempDir() + "bim_names_XXXXXX";
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  const struct {
    size_t length;
    bool exists;
  } cases[] = {{250, false}, {255, false}, {240, true}, {255, true}};
  for (const auto &tc : cases) {
    SCOPED_TRACE(std::to_string(tc.length) + (tc.exists ? " existing" : " new"));
    const std::string name = std::string(tc.length, 'n');
    const std::string path = base + "/" + name;
    if (tc.exists) writeFile(path, "earlier contents");
    reports().clear();
    EXPECT_EQ(bim_dump(map_, BIM_TO_FILE, path.c_str()), 0);
    EXPECT_EQ(allReports(), "");
    EXPECT_EQ(fileSize(path), off_t(size_));
    EXPECT_EQ(namesIn(base), std::vector<std::string>{name});
    ::unlink(path.c_str());
  }
  ::rmdir(base.c_str());
}

// Reads the first bytes of a file for real and then only moves on: the rest
// of the (sparse) files below is zeros, which the fresh memory of a load
// holds already, so a load of gigabytes takes neither their time nor their
// memory.
struct SparseRead {
  static inline int calls = 0;
  static ssize_t read(int fd, void *p, size_t n) {
    if (++calls == 1) return ::read(fd, p, std::min(n, size_t{4096}));
    return ::lseek(fd, off_t(n), SEEK_CUR) < 0 ? -1 : ssize_t(n);
  }
};

// Whatever a file dump writes, a file load reads back: images up to
// UINT32_MAX bytes, the limit of the 32-bit length field, so also those of
// 2 GiB and more.  One byte more is refused by both.
TEST_F(BimFile, EveryImageLengthADumpWritesAFileLoadReads) {
  constexpr uint64_t kLongest = UINT32_MAX;
  constexpr uint64_t kHeader = 8 + 2 + 4; // "bim", flags, length, "B", the block size
  static char anything;
  bim_binary b{&anything, 0};
  bim_element *m = bim_map("B", &b);
  ASSERT_NE(m, nullptr);
  size_t length = 0;
  b.size = uint32_t(kLongest - kHeader);
  ASSERT_EQ(bim_dump(m, BIM_SIZE_ONLY | BIM_FROM_VARIABLES, &length), 0);
  EXPECT_EQ(length, kLongest);
  b.size += 1;
  EXPECT_EQ(bim_dump(m, BIM_SIZE_ONLY | BIM_FROM_VARIABLES, &length), -1);
  EXPECT_TRUE(startsWith(allReports(), "[bim_dump: image of 4294967296 bytes exceeds"))
      << allReports();

  const std::string big = tempPath("big.bim");
  for (const uint64_t size : {uint64_t{1} << 31, kLongest}) {
    SCOPED_TRACE(size);
    ImageBuilder header(0);
    header.format("B").u32(uint32_t(size - kHeader));
    std::vector<uint8_t> bytes = header.done();
    setLengthField(bytes, uint32_t(size));
    int fd = ::open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
    SystemCallOverride fakes;
    SparseRead::calls = 0;
    platform::sys.read = SparseRead::read;
    reports().clear();
    EXPECT_EQ(bim_load(m, BIM_TO_FILE, big.c_str()), 0) << allReports();
    EXPECT_EQ(static_cast<bim_root_info *>(m->data)->image.size, size);
    bim_destroy(m); // releases the loaded image
    m = bim_map("B", &b);
    ASSERT_NE(m, nullptr);
  }
  ::unlink(big.c_str());
  bim_destroy(m);
}

} // namespace
