// fmuhost and the project's scripts under the mistakes people make at a
// shell: a pipe closed early, an output that cannot be written, a TMPDIR
// that cannot be used, signals in the middle of a run and while unpacking,
// limits, run.sh started from another folder, and the scripts' own options.
// Linux only: bash, its pipes and redirections, signals, ulimit, mounts and
// the project's scripts (fmuhost_wine_test.sh has what Wine gives of these).
#include "tests/host/fmuhost_run_linux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace fmuhost_test;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

const std::string projectSource = PROJECT_SOURCE_PATH;

// `script` run by bash with stdout and stderr captured, the environment
// `environment` ("NAME=value ..." put before bash); a hang is ended after two
// minutes (exit status 124).
Result runShell(const std::string &script, const std::string &environment = "") {
  ScratchFolder dir("shell");
  const fs::path file = dir.path / "script.sh";
  std::ofstream(file) << script << "\n";
  return runCaptured("bash " + file.string(), environment);
}

// The environment that names fmuhost, the vessel's archive and an empty
// TMPDIR of the test's own to a script.
std::string hostEnvironment(const fs::path &tmp) {
  return std::string("FMUHOST=") + FMUHOST_PATH + " FMU=" + UNIT_FMU_PATH +
         " TMPDIR=" + tmp.string();
}

// A run long enough to fill any pipe buffer: 100001 rows.
const char longRun[] = "--stop 1000 --interval 0.01 --input 1";

// A reader that takes the header and goes: the run ends as a command-line
// tool ends on a broken pipe, by SIGPIPE and without a word (unless its
// parent ignores SIGPIPE: then a failed write like any other), and the
// unpacked archive is gone first.
TEST(FmuhostShell, PipeClosedEarlyLeavesNothingBehind) {
  struct Case {
    const char *prelude;
    int exitStatus;
    const char *err;
  } cases[] = {
      {"", 128 + SIGPIPE, ""},
      {"trap '' PIPE", 1, "fmuhost: cannot write to stdout: Broken pipe\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prelude);
    ScratchFolder tmp("tmp");
    Result r = runShell(std::string(c.prelude) + "\n\"$FMUHOST\" " + longRun +
                            " \"$FMU\" | head -1\nexit \"${PIPESTATUS[0]}\"",
                        hostEnvironment(tmp.path));
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out;
    EXPECT_EQ(r.out, "time,level,outflow\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(fs::is_empty(tmp.path));
  }
}

// A write to stdout that fails, at once or after many rows, ends the run
// with a message that names stdout and the reason, and exit status 1; the
// unpacked archive is gone.
TEST(FmuhostShell, FailedWriteToStdoutIsAFailure) {
  struct Case {
    const char *arguments, *redirection, *reason;
  } cases[] = {
      {"\"$FMU\"", ">&-", "Bad file descriptor"},
      {"\"$FMU\"", "> /dev/full", "No space left on device"},
      {"--mode me \"$FMU\"", "> /dev/full", "No space left on device"},
      {"--interval 0.01 --input 1 --stop 1000 \"$FMU\"", "> /dev/full", "No space left on device"},
      {"--help", ">&-", "Bad file descriptor"},
      {"--help", "> /dev/full", "No space left on device"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.arguments) + " " + c.redirection);
    ScratchFolder tmp("tmp");
    Result r = runShell(std::string("\"$FMUHOST\" ") + c.arguments + " " + c.redirection,
                        hostEnvironment(tmp.path));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, std::string("fmuhost: cannot write to stdout: ") + c.reason + "\n");
    EXPECT_TRUE(fs::is_empty(tmp.path));
  }
}

// A TMPDIR in which no folder can be made is named with its value and the
// system's reason.
TEST(FmuhostShell, TmpdirThatCannotBeUsedIsNamed) {
  ScratchFolder dir;
  const fs::path file = dir.path / "a-file";
  std::ofstream(file) << "not a folder\n";
  struct Case {
    std::string tmpdir;
    const char *reason; // nullptr: whatever the system says
  } cases[] = {
      {"/nonexistent", "No such file or directory"},
      {file.string(), "Not a directory"},
      {"/proc", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tmpdir);
    Result r = runFmuhost(UNIT_FMU_PATH, {"", {{"TMPDIR", c.tmpdir}}});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    const std::string head = "fmuhost: TMPDIR=" + c.tmpdir +
                             ": cannot create the temporary folder " + c.tmpdir +
                             "/fmuhost.XXXXXX: ";
    EXPECT_THAT(r.err, StartsWith(head));
    if (c.reason) {
      EXPECT_EQ(r.err, head + c.reason + "\n");
    } else {
      EXPECT_GT(r.err.size(), head.size() + 2) << r.err;
    }
  }
}

// A small tmpfs mounted on a folder of its own (where this process may mount
// one), unmounted and removed with the object.
struct SmallFileSystem {
  fs::path path;
  bool mounted = false;
  SmallFileSystem(const fs::path &where, const char *size) : path(where) {
    fs::create_directories(path);
    mounted = ::mount("fmuhosttest", path.c_str(), "tmpfs", 0, size) == 0;
  }
  ~SmallFileSystem() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
};

// The limits a batch system or a full disk sets on a run: the output cut at
// a full file system or a file-size limit (SIGXFSZ as the parent left it,
// or ignored) keeps whole rows and ends the run with exit status 1 and the
// reason; a TMPDIR that cannot take the unit's library says why; a CPU-time
// limit ends the run by SIGXCPU.  Nothing is left in TMPDIR.
TEST(FmuhostShell, LimitsEndTheRunWithWholeRowsAndNothingLeft) {
  ScratchFolder dir("limits");
  SmallFileSystem smallOut(dir.path / "small-out", "size=1m");
  SmallFileSystem smallTmp(dir.path / "small-tmp", "size=1m");
  // File-size limits (ulimit -f counts KiB) above and below the unit's library.
  const std::string above = std::to_string(fs::file_size(UNIT_SO_PATH) / 1024 + 2000);
  const std::string below = std::to_string(fs::file_size(UNIT_SO_PATH) / 2048);
  const std::string cannotUnpack = std::string(UNIT_FMU_PATH) +
                                   ": binaries/linux64/vornwin3264.so: cannot write it into the "
                                   "temporary folder under ";
  struct Case {
    const char *name;
    std::string prelude; // shell lines before the run
    bool onSmallOut, onSmallTmp;
    const char *arguments;
    int exitStatus;
    std::string err;
  } cases[] = {
      {"full file system", "", true, false, "--stop 1000 --interval 0.01 --input 1", 1,
       "fmuhost: cannot write to stdout: No space left on device\n"},
      {"file-size limit", "ulimit -f " + above, false, false,
       "--stop 10000 --interval 0.01 --input 1", 1,
       "fmuhost: cannot write to stdout: File too large\n"},
      {"file-size limit, SIGXFSZ ignored", "trap '' XFSZ\nulimit -f " + above, false, false,
       "--stop 10000 --interval 0.01 --input 1", 1,
       "fmuhost: cannot write to stdout: File too large\n"},
      {"full TMPDIR", "", false, true, "", 1,
       "fmuhost: " + cannotUnpack + smallTmp.path.string() + ": No space left on device\n"},
      {"file-size limit below the library", "ulimit -f " + below, false, false, "", 1,
       "fmuhost: " + cannotUnpack + (dir.path / "tmp").string() + ": File too large\n"},
      {"CPU-time limit", "ulimit -S -t 1", false, false, "--stop 9000 --step 0.001 --input 1",
       128 + SIGXCPU, ""},
  };
  std::string unavailable;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.onSmallOut && !smallOut.mounted) || (c.onSmallTmp && !smallTmp.mounted)) {
      unavailable += std::string(c.name) + " (no tmpfs can be mounted); ";
      continue;
    }
    const fs::path tmp = c.onSmallTmp ? smallTmp.path : dir.path / "tmp";
    const fs::path out = (c.onSmallOut ? smallOut.path : dir.path) / "out.csv";
    fs::create_directories(tmp);
    Result r = runShell(c.prelude + "\n\"$FMUHOST\" " + c.arguments + " \"$FMU\" > \"$OUT\"",
                        hostEnvironment(tmp) + " OUT=" + out.string());
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    if (c.err.empty()) {
      EXPECT_THAT(r.err, Not(HasSubstr("fmuhost:"))); // bash may say how its command ended
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(fs::is_empty(tmp));
    const std::string text = slurp(out);
    if (c.arguments[0] == '\0') {
      EXPECT_EQ(text, "");
    } else {
      ASSERT_GT(text.size(), 1000u);
      EXPECT_EQ(text.back(), '\n') << text.substr(text.size() - 80);
      Csv t = parseCsv(text);                                   // every row has the header's fields
      EXPECT_NE(t.rows.back()[2].find('.'), std::string::npos); // not cut after its digits
    }
    fs::remove(out);
  }
  if (!unavailable.empty()) std::printf("not tried: %s\n", unavailable.c_str());
}

// fmuhost started on a long run of the vessel, with TMPDIR=`tmp` and
// `actions` giving it its stdout; its process id.
pid_t spawnLongRun(const fs::path &tmp, const posix_spawn_file_actions_t &actions) {
  const pid_t pid = spawnFmuhost(
      {"--stop", "9000", "--step", "0.001", "--interval", "0.001", "--input", "1", UNIT_FMU_PATH},
      tmp, actions);
  EXPECT_NE(pid, 0);
  return pid;
}

// Where stdout goes in SignalMidRunLeavesOnlyWholeRows: a file; a pipe or a
// socket whose reader does not read until the process has ended (the last
// write waits for it when the signal comes); a terminal that is read.
enum class Stdout { File, Pipe, Socket, Terminal };

const char *stdoutName(Stdout kind) {
  switch (kind) {
  case Stdout::File:
    return "file";
  case Stdout::Pipe:
    return "pipe";
  case Stdout::Socket:
    return "socket";
  case Stdout::Terminal:
    return "terminal";
  }
  return "?";
}

// Every signal that can be caught and whose default action ends the process
// (SIGPIPE aside: PipeClosedEarlyLeavesNothingBehind), while rows pour out:
// the process ends by the signal (SIGXFSZ: exit status 1 with a message),
// the unpacked archive is removed, and the output holds whole rows only, the
// last one ending with its line break, whatever stdout is.
TEST(FmuhostShell, SignalMidRunLeavesOnlyWholeRows) {
  struct Case {
    int sig;
    Stdout out;
  } cases[] = {
      {SIGINT, Stdout::File},      {SIGTERM, Stdout::File},    {SIGHUP, Stdout::File},
      {SIGQUIT, Stdout::File},     {SIGUSR1, Stdout::File},    {SIGUSR2, Stdout::File},
      {SIGALRM, Stdout::File},     {SIGXCPU, Stdout::File},    {SIGVTALRM, Stdout::File},
      {SIGPROF, Stdout::File},     {SIGIO, Stdout::File},      {SIGPWR, Stdout::File},
      {SIGSTKFLT, Stdout::File},   {SIGRTMIN, Stdout::File},   {SIGRTMAX, Stdout::File},
      {SIGSEGV, Stdout::File},     {SIGABRT, Stdout::File},    {SIGBUS, Stdout::File},
      {SIGFPE, Stdout::File},      {SIGILL, Stdout::File},     {SIGTRAP, Stdout::File},
      {SIGSYS, Stdout::File},      {SIGXFSZ, Stdout::File},    {SIGTERM, Stdout::Pipe},
      {SIGQUIT, Stdout::Pipe},     {SIGTERM, Stdout::Socket},  {SIGUSR1, Stdout::Socket},
      {SIGTERM, Stdout::Terminal}, {SIGHUP, Stdout::Terminal},
  };
  // No core files of the signals that dump one.
  rlimit noCore;
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &noCore), 0);
  noCore.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " (" + stdoutName(c.out) + ")");
    ScratchFolder dir("signal");
    const fs::path tmp = dir.path / "tmp", out = dir.path / "out.csv", err = dir.path / "err";
    fs::create_directories(tmp);
    int ends[2] = {-1, -1}; // the reader's end, the writer's end
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (c.out == Stdout::File) {
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    } else {
      if (c.out == Stdout::Pipe) {
        ASSERT_EQ(::pipe(ends), 0);
      } else if (c.out == Stdout::Socket) {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
      } else {
        ends[0] = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(ends[0], 0);
        ASSERT_EQ(::grantpt(ends[0]), 0);
        ASSERT_EQ(::unlockpt(ends[0]), 0);
        ends[1] = ::open(::ptsname(ends[0]), O_RDWR | O_NOCTTY);
        ASSERT_GE(ends[1], 0);
      }
      posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
      posix_spawn_file_actions_addclose(&actions, ends[0]);
      posix_spawn_file_actions_addclose(&actions, ends[1]);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawnLongRun(tmp, actions);
    posix_spawn_file_actions_destroy(&actions);
    if (ends[1] >= 0) ::close(ends[1]);
    ASSERT_GT(pid, 0);

    // A terminal is read all along (its rows come one by one); a pipe or a
    // socket only once the process has ended.
    std::string text;
    std::atomic<std::size_t> read{0};
    auto readAll = [&] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
        read += static_cast<std::size_t>(n);
      }
    };
    std::thread terminalReader;
    if (c.out == Stdout::Terminal) terminalReader = std::thread(readAll);

    // Rows are being written: the file has grown and grows on, the pipe or
    // socket has filled up, the terminal has been read from.
    auto written = [&]() -> std::size_t {
      int n = 0;
      switch (c.out) {
      case Stdout::File:
        return fs::file_size(out);
      case Stdout::Terminal:
        return read;
      default:
        return ::ioctl(ends[0], FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : 0;
      }
    };
    for (int i = 0; i < 3000 && written() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(c.out == Stdout::File ? 100 : 300));
    ASSERT_EQ(::kill(pid, c.sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (c.sig == SIGXFSZ) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
      EXPECT_EQ(slurp(err), "fmuhost: ended by SIGXFSZ (the file size limit)\n");
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.sig);
      EXPECT_EQ(slurp(err), "");
    }
    EXPECT_TRUE(fs::is_empty(tmp));

    if (c.out == Stdout::File) {
      text = slurp(out);
    } else if (c.out == Stdout::Terminal) {
      terminalReader.join();
      text = replaced(text, "\r\n", "\n");
    } else {
      readAll();
    }
    if (ends[0] >= 0) ::close(ends[0]);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << text.substr(text.size() > 80 ? text.size() - 80 : 0);
    Csv t = parseCsv(text); // every row has the header's fields
    ASSERT_EQ(t.header, (std::vector<std::string>{"time", "level", "outflow"}));
    ASSERT_GT(t.rows.size(), 1u);
    const std::vector<std::string> &last = t.rows.back();
    ASSERT_EQ(last.size(), 3u);
    EXPECT_NEAR(std::strtod(last[0].c_str(), nullptr),
                0.001 * static_cast<double>(t.rows.size() - 1), 1e-6);
    EXPECT_NE(last[2].find('.'), std::string::npos) << last[2]; // not cut after its digits
  }
}

// SIGTERM or SIGINT in the middle of a run: the unpacked archive is removed
// and the process ends by the signal.
TEST(Fmuhost, RemovesTheUnpackedArchiveWhenInterrupted) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ScratchFolder dir("signal");
    const fs::path tmp = dir.path / "tmp", out = dir.path / "out";
    fs::create_directories(tmp);
    // A level held constant by its inflow, for ten million steps: long enough
    // not to end first.
    char input[64];
    std::snprintf(input, sizeof input, "%.17g", 0.1 * std::sqrt(58.86));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawnFmuhost({"--mode", "me", "--stop", "1e5", "--step", "0.01", "--interval",
                                    "1000", "--input", input, UNIT_FMU_PATH},
                                   tmp, actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_NE(pid, 0);

    // Running once the archive is unpacked (stdout is a file, so no row
    // shows before its buffer fills).
    bool unpacked = false;
    for (int i = 0; i < 3000 && !unpacked; ++i) {
      for (const auto &e : fs::directory_iterator(tmp))
        if (e.path().filename().string().rfind("fmuhost.", 0) == 0 &&
            fs::exists(e.path() / "binaries"))
          unpacked = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(unpacked);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    EXPECT_TRUE(fs::is_empty(tmp));
  }
}

// SIGINT, SIGTERM or SIGHUP while a large entry (256 MiB of zeros) is being
// unpacked: the unpacking stops at once (the entry grows by no more than a
// few writes after the signal), the folder is removed and the process ends
// by the signal.
TEST(FmuhostShell, SignalWhileUnpackingEndsItAtOnce) {
  ScratchFolder dir("unpack");
  const fs::path fmu = dir.path / "large.fmu";
  Result made = runShell("cd \"$DIR\" && truncate -s 256M large && zip -q -1 large.fmu large && "
                         "rm large",
                         "DIR=" + dir.path.string());
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path tmp = dir.path / "tmp";
    fs::create_directories(tmp);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const pid_t pid = spawnFmuhost({fmu.string()}, tmp, actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(pid, 0);

    // The size of the entry being unpacked (0 when there is none).
    const auto unpacked = [&]() -> std::uintmax_t {
      std::error_code ec;
      for (const auto &e : fs::directory_iterator(tmp, ec)) {
        const std::uintmax_t size = fs::file_size(e.path() / "large", ec);
        if (!ec) return size;
      }
      return 0;
    };
    std::uintmax_t atSignal = 0;
    for (int i = 0; i < 20000 && (atSignal = unpacked()) < (1u << 20); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_GE(atSignal, 1u << 20);
    ASSERT_EQ(::kill(pid, sig), 0);
    std::uintmax_t largest = atSignal;
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0) {
      largest = std::max(largest, unpacked());
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_EQ(ended, pid);
    // The old unpacking went on to the entry's end (256 MiB); a loaded machine
    // lets it run a little after the signal.
    EXPECT_LT(largest - atSignal, std::uintmax_t{64} << 20);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(fs::is_empty(tmp));
  }
}

// A stand-in for cmake in a copy of the project's layout: a configure writes
// the files of a build system of the project's build/ (or fails with
// $CONFIGURE_FAILS after writing the cache, as cmake does), --fresh first
// removes the cache and CMakeFiles/; a build needs the build system and
// links fmuhost and the vessel's archive in ($FMUHOST, $FMU), taking
// $BUILD_SECONDS.  Every call is noted in $CALLS.
const char fakeCmake[] = R"(#!/bin/sh
calls=${CALLS:-/dev/null}
echo "cmake $*" >> "$calls"
case " $* " in
*" --build "*)
  build=$2
  [ -f "$build/Makefile" ] || { echo "gmake: Makefile: No such file or directory"; exit 2; }
  echo "build starts" >> "$calls"
  sleep "${BUILD_SECONDS:-0}"
  mkdir -p "$build/tools"
  ln -sf "$FMUHOST" "$build/tools/fmuhost"
  cp "$FMU" "$build/vornwin3264.fmu"
  echo "build ends" >> "$calls"
  ;;
*)
  build=$PWD/build
  case " $* " in *" --fresh "*) rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles" ;; esac
  mkdir -p "$build/CMakeFiles"
  echo "CMAKE_CACHEFILE_DIR:INTERNAL=$build" > "$build/CMakeCache.txt"
  if [ -n "$CONFIGURE_FAILS" ]; then echo "CMake Error: $CONFIGURE_FAILS"; exit 1; fi
  touch "$build/Makefile" "$build/CMakeFiles/Makefile2" "$build/CMakeFiles/Makefile.cmake" \
    "$build/CMakeFiles/cmake.check_cache"
  ;;
esac
)";

// A copy of the project's layout in `root`: scripts/run.sh, a set-up that
// finds nothing missing, and fakeCmake in bin/; with `built`, a build/ whose
// build is done.
struct ProjectCopy {
  fs::path repo, bin;
  ProjectCopy(const fs::path &root, bool built) : repo(root / "repo"), bin(root / "bin") {
    fs::create_directories(repo / "scripts");
    fs::create_directories(bin);
    fs::copy_file(projectSource + "/scripts/run.sh", repo / "scripts" / "run.sh");
    std::ofstream(repo / "scripts" / "setup.sh") << "exit 0\n";
    std::ofstream(bin / "cmake") << fakeCmake;
    fs::permissions(bin / "cmake", fs::perms::owner_all | fs::perms::group_exec |
                                       fs::perms::group_read | fs::perms::others_exec |
                                       fs::perms::others_read);
    if (!built) return;
    Result r = runShell("cd \"$REPO\" && cmake --preset default && cmake --build \"$REPO/build\"",
                        environment());
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  }
  // What run.sh and the stand-in need from the environment.
  std::string environment() const {
    return "PATH=" + bin.string() + ":$PATH REPO=" + repo.string() + " FMUHOST=" + FMUHOST_PATH +
           " FMU=" + UNIT_FMU_PATH;
  }
};

// run.sh in a copy of the project's layout whose build is done, so that only
// the script's own work is tested.  It is started from a folder of its own,
// with archives named relative to that folder; an empty word (an unset
// variable in quotes) names no archive.
TEST(FmuhostShell, RunScriptReadsPathsFromTheFolderItIsStartedIn) {
  ScratchFolder dir("project");
  const ProjectCopy project(dir.path, true);
  const fs::path repo = project.repo, models = dir.path / "models", tmp = dir.path / "tmp";
  for (const fs::path &p : {models, tmp}) fs::create_directories(p);
  fs::copy_file(BALL_UNIT_FMU_PATH, models / "mine.fmu");

  const std::string defaults = "--mode cs --stop 10 --step 0.01 --interval 0.5 ";
  const Result ball = runFmuhost(defaults + "--mode me --stop 1 " + BALL_UNIT_FMU_PATH);
  const Result vessel = runFmuhost(defaults + "--stop 1 " + UNIT_FMU_PATH);
  ASSERT_EQ(ball.exitStatus, 0) << ball.err;
  ASSERT_EQ(vessel.exitStatus, 0) << vessel.err;
  struct Case {
    const char *arguments;
    int exitStatus;
    std::string out;
    const char *err; // on the last line of stderr
  } cases[] = {
      {"mine.fmu --mode me --stop 1", 0, ball.out, "building"},
      {"--mode me ./mine.fmu --stop 1", 0, ball.out, "building"},
      {"--mode me --stop 1 ../models/mine.fmu", 0, ball.out, "building"},
      {"--stop 1", 0, vessel.out, "building"}, // the vessel's archive of the project's build
      {"\"\" --stop 1 \"\"", 0, vessel.out, "building"},
      {"--stop 1 > /dev/full", 1, "", "fmuhost: cannot write to stdout: No space left on device"},
      {"--mode me mine.fmu > /dev/full", 1, "",
       "fmuhost: cannot write to stdout: No space left on device"},
      {"--stop 1000 --interval 0.01 --input 1 | head -1", 128 + SIGPIPE, "time,level,outflow\n",
       "building"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    Result r =
        runShell("cd \"$MODELS\" && bash ../repo/scripts/run.sh " + std::string(c.arguments) +
                     "\nexit \"${PIPESTATUS[0]}\"",
                 project.environment() + " MODELS=" + models.string() + " TMPDIR=" + tmp.string());
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1), HasSubstr(c.err)) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp));
  }
  EXPECT_TRUE(fs::exists(repo / "build" / "run.log"));
  EXPECT_FALSE(fs::exists(models / "build"));
}

// run.sh after a configure that failed or was stopped, in a copied
// checkout, and with build/ broken: a build/ without its whole build system,
// or one made for another folder, is configured afresh, and the run after
// the mistake is mended succeeds.  The log of the first failed run stays
// beside the latest one until a build succeeds.
TEST(FmuhostShell, RunScriptConfiguresABrokenOrForeignBuildAfresh) {
  ScratchFolder dir("rebuild");
  const ProjectCopy project(dir.path, false);
  const fs::path build = project.repo / "build", calls = dir.path / "calls";
  const fs::path firstFailure = build / "run.first-failure.log";
  const Result vessel =
      runFmuhost("--mode cs --stop 1 --step 0.01 --interval 0.5 " + std::string(UNIT_FMU_PATH));
  ASSERT_EQ(vessel.exitStatus, 0) << vessel.err;
  // run.sh in `repo` with `environment` added; the cmake calls it made.
  const auto run = [&](const fs::path &repo, const std::string &environment, std::string &made) {
    fs::remove(calls);
    Result r = runShell("bash \"$RUN\" --stop 1",
                        project.environment() + " CALLS=" + calls.string() +
                            " RUN=" + (repo / "scripts/run.sh").string() + " " + environment);
    made = slurp(calls);
    return r;
  };
  std::string made;

  // A configure that fails: its reason is shown, and so is it the next time,
  // with the first run's log kept.
  Result r = run(project.repo, "CONFIGURE_FAILS='the first cause'", made);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("run.sh: configuring failed"));
  EXPECT_THAT(r.err, HasSubstr("CMake Error: the first cause"));
  r = run(project.repo, "CONFIGURE_FAILS='a second cause'", made);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(made, HasSubstr("--fresh"));
  EXPECT_THAT(r.err, HasSubstr("CMake Error: a second cause"));
  EXPECT_THAT(r.err, HasSubstr(firstFailure.string()));
  EXPECT_THAT(slurp(firstFailure), HasSubstr("the first cause"));
  // Mended: configured afresh, built, run; the kept log is gone.
  r = run(project.repo, "", made);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, vessel.out);
  EXPECT_THAT(r.err, HasSubstr("did not finish"));
  EXPECT_THAT(made, HasSubstr("--fresh"));
  EXPECT_FALSE(fs::exists(firstFailure));
  // Built: nothing to configure.
  r = run(project.repo, "", made);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(made, Not(HasSubstr("--preset")));

  // A configure stopped before it wrote the makefiles (or a makefile
  // deleted).
  fs::remove(build / "Makefile");
  r = run(project.repo, "", made);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, vessel.out);
  EXPECT_THAT(r.err, HasSubstr("run.sh: the last configure of " + build.string() +
                               " did not finish (Makefile is missing); configuring it afresh"));
  EXPECT_THAT(made, HasSubstr("--fresh"));

  // A copy of the checkout: its build/ was made for the original's folder.
  const fs::path copy = dir.path / "copy";
  fs::copy(project.repo, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  r = run(copy, "", made);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("run.sh: " + (copy / "build").string() + " was configured for " +
                               build.string() + " (a copied or moved checkout)"));
  EXPECT_THAT(made, HasSubstr("--fresh"));
  EXPECT_THAT(slurp(copy / "build" / "CMakeCache.txt"), HasSubstr((copy / "build").string()));
}

// Two run.sh at once in one checkout take turns: the second waits, says so,
// and builds only once the first has ended; both print the trajectory.
TEST(FmuhostShell, RunScriptsInOneCheckoutTakeTurns) {
  ScratchFolder dir("turns");
  const ProjectCopy project(dir.path, true);
  const fs::path calls = dir.path / "calls";
  Result r =
      runShell("bash \"$REPO/scripts/run.sh\" --stop 1 > \"$DIR/a.out\" 2> \"$DIR/a.err\" &\n"
               "sleep 0.5\n"
               "bash \"$REPO/scripts/run.sh\" --stop 1 > \"$DIR/b.out\" 2> \"$DIR/b.err\"\n"
               "wait\n",
               project.environment() + " BUILD_SECONDS=2 CALLS=" + calls.string() +
                   " DIR=" + dir.path.string());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(slurp(dir.path / "b.err"),
              HasSubstr("run.sh: another run.sh is building or running in " +
                        (project.repo / "build").string() + "; waiting for it to end...\n"));
  EXPECT_EQ(slurp(dir.path / "a.out"), slurp(dir.path / "b.out"));
  EXPECT_EQ(parseCsv(slurp(dir.path / "b.out")).rows.size(), 3u);
  // The builds one after the other.
  std::string order;
  std::istringstream lines(slurp(calls));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("build ", 0) == 0) order += line + "; ";
  EXPECT_EQ(order, "build starts; build ends; build starts; build ends; ");
}

// A built checkout that the user cannot write to: run.sh says so, with the
// reason, and builds nothing.
TEST(FmuhostShell, RunScriptInACheckoutItCannotWriteToSaysSo) {
  ScratchFolder dir("readonly");
  const ProjectCopy project(dir.path, true);
  const fs::path build = project.repo / "build";
  // As root, the run is made as nobody; otherwise build/ loses its write bits.
  const bool root = ::geteuid() == 0;
  if (!root) fs::permissions(build, fs::perms::owner_write, fs::perm_options::remove);
  Result r =
      runShell(std::string(root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                   "bash \"$REPO/scripts/run.sh\" --stop 1",
               project.environment() + " CALLS=" + (dir.path / "calls").string());
  if (!root) fs::permissions(build, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "run.sh: cannot write to " + build.string() +
                       " (Permission denied): the build is made there; run it in a checkout you "
                       "can write to\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir.path / "calls"));
}

// The options of every script the README names: --help says what the script
// does and exits 0 (also when the script is run by its name); an unknown
// option, one without its value, or an unknown fuzz target, is refused with
// its name and exit status 2.  Neither builds nor installs anything: a
// cmake, ctest or apt-get that is called leaves a mark.
TEST(FmuhostShell, ScriptsAnswerHelpAndRefuseUnknownOptionsWithoutBuilding) {
  ScratchFolder dir("scripts");
  const fs::path bin = dir.path / "bin", mark = dir.path / "called";
  fs::create_directories(bin);
  for (const char *tool : {"cmake", "ctest", "apt-get", "sudo", "valgrind", "clang-format-14"}) {
    std::ofstream(bin / tool) << "#!/bin/sh\necho \"$0 $*\" >> \"" << mark.string()
                              << "\"\nexit 97\n";
    fs::permissions(bin / tool, fs::perms::owner_all);
  }
  struct Case {
    const char *command;
    int exitStatus;
    const char *text; // the start of stdout (exit status 0) or the first line of stderr
  } cases[] = {
      {"bash scripts/run.sh --help", 0, "usage: bash scripts/run.sh"},
      {"bash scripts/run.sh --foo", 2, "run.sh: unknown option --foo\n"},
      {"bash scripts/run.sh --stop 1 --step", 2, "run.sh: --step needs a value\n"},
      {"bash scripts/run.sh --win32 --foo", 2, "run.sh: unknown option --foo\n"},
      {"bash scripts/run.sh --mode me --win32 --interval", 2, "run.sh: --interval needs a value\n"},
      {"bash scripts/test.sh --help", 0, "usage: bash scripts/test.sh"},
      {"bash scripts/test.sh --foo", 2, "test.sh: unknown option --foo\n"},
      {"bash scripts/test.sh --tsan -R", 2, "test.sh: -R needs a value"},
      {"bash scripts/bench.sh --help", 0, "usage: bash scripts/bench.sh"},
      {"bash scripts/bench.sh --foo", 2, "bench.sh: unknown option --foo\n"},
      {"bash scripts/bench.sh cosim", 2, "bench.sh: takes no arguments, not cosim\n"},
      {"bash scripts/bench-callgrind.sh --help", 0, "usage: bash scripts/bench-callgrind.sh"},
      {"bash scripts/bench-callgrind.sh --foo", 2, "bench-callgrind.sh: unknown option --foo\n"},
      {"bash scripts/bench-callgrind.sh --times", 2, "bench-callgrind.sh: --times needs a value"},
      {"bash scripts/fuzz.sh --help", 0, "usage: bash scripts/fuzz.sh"},
      {"bash scripts/fuzz.sh 10 --foo", 2, "fuzz.sh: unknown option --foo\n"},
      {"bash scripts/fuzz.sh ten", 2, "fuzz.sh: SECONDS is a whole number, not \"ten\"\n"},
      {"bash scripts/fuzz.sh 3 nosuchtarget", 2,
       "fuzz.sh: unknown target nosuchtarget; the targets are: bim_load_fuzz matfile_read_fuzz "
       "fmu_state_fuzz\n"},
      {"bash scripts/format.sh --help", 0, "usage: bash scripts/format.sh"},
      {"bash scripts/format.sh --foo", 2, "format.sh: unknown option --foo\n"},
      {"bash scripts/setup.sh --help", 0, "usage: bash scripts/setup.sh"},
      {"bash scripts/setup.sh --foo", 2, "setup.sh: unknown option --foo\n"},
      {"python3 scripts/check-source.py --help", 0, "usage: scripts/check-source.py"},
      {"python3 scripts/check-source.py --foo", 2, "usage: scripts/check-source.py"},
      // Each can be run by its name too: it has its run bit.
      {"scripts/check-source.py --help", 0, "usage: scripts/check-source.py"},
      {"scripts/fuzz.sh --help", 0, "usage: bash scripts/fuzz.sh"},
      {"scripts/format.sh --help", 0, "usage: bash scripts/format.sh"},
      {"scripts/run.sh --help", 0, "usage: bash scripts/run.sh"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    Result r = runShell(std::string("cd \"$SOURCE\" && PATH=\"$BIN:$PATH\" ") + c.command,
                        "SOURCE=" + projectSource + " BIN=" + bin.string());
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    if (c.exitStatus == 0) {
      EXPECT_THAT(r.out, StartsWith(c.text));
      EXPECT_GT(occurrences(r.out, "\n"), 5u) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_THAT(r.err, StartsWith(c.text));
      const std::string command = c.command;
      EXPECT_THAT(r.err, HasSubstr(command.substr(command.rfind(' ') + 1))); // the word at fault
      EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(mark)) << slurp(mark);
    fs::remove(mark);
  }
}

} // namespace
