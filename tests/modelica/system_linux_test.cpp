// The external functions with what only Linux has: devices with names
// (/dev/null, the full device /dev/full), named pipes, the process's limit of open descriptors
// (setrlimit, /proc/self/fd), and working folders longer than any buffer
// (Windows keeps a working folder within MAX_PATH).  Not built for Windows.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "source/runtime.h"
#include "tests/modelica/support.h"
#include "tests/support/threads.h"

namespace fs = std::filesystem;

namespace {

using FileSystemTest = ModelicaTest;
using StreamTest = ModelicaTest;
using SystemTest = ModelicaTest;

// A device is a file of another kind (Windows shows none by name).
TEST_F(FileSystemTest, ADeviceIsAnotherKindOfFileAndIsNotCopied) {
  EXPECT_EQ(fileStat("/dev/null"), FileKindOther);
  EXPECT_EQ(errorText([&] { copyFile("/dev/null", path("x").c_str()); }),
            "\"/dev/null\" cannot be copied\nbecause it is not a regular file");
  EXPECT_FALSE(exists(path("x")));
}

TEST_F(FileSystemTest, CopyToAFullDeviceIsRefusedAsAnExistingTarget) {
  writeFile(path("old"), "x");
  EXPECT_EQ(errorText([&] { copyFile(path("old").c_str(), "/dev/full"); }),
            "\"" + path("old") + "\" cannot be copied\nbecause the target \"/dev/full\" exists");
}

TEST_F(StreamTest, WritingToAFullDiskIsAnError) {
  EXPECT_EQ(errorText([] { printToFile("text", "/dev/full"); }),
            "Error when writing string to file \"/dev/full\":\nNo space left on device\n");
}

// The process's soft limit of open files, lowered while the object lives.
class OpenFileLimit {
public:
  explicit OpenFileLimit(rlim_t soft) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  OpenFileLimit(const OpenFileLimit &) = delete;
  OpenFileLimit &operator=(const OpenFileLimit &) = delete;

private:
  rlimit saved_{};
};

// The descriptors the process holds.
int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count - 1; // the listing's own
}

// A model that reads each of many files once, under a limit of open files
// not much above what the process holds: every read succeeds, and the
// process can still open files.  When the descriptors run out all the same
// (here the test holds all but three), the cache gives up its streams and
// the open is tried again.
TEST_F(StreamTest, EveryReadSucceedsWithinTheProcesssLimitOfOpenFiles) {
  std::vector<std::string> files;
  for (int k = 0; k < 150; ++k) {
    files.push_back(path("f" + std::to_string(k)));
    writeFile(files.back(), "line " + std::to_string(k) + "\n");
  }
  const auto readAll = [&](int count) {
    for (int k = 0; k < count; ++k) {
      Line line;
      EXPECT_EQ(errorText([&] { line = lineOf(files[size_t(k)], 1); }), "<completed>") << k;
      EXPECT_EQ(line, (Line{"line " + std::to_string(k), 0}));
    }
  };
  {
    OpenFileLimit limit(rlim_t(openDescriptors() + 24));
    readAll(150);
    const int fd = ::open("/dev/null", O_RDONLY);
    EXPECT_GE(fd, 0) << "the host cannot open a file";
    ::close(fd);
  }
  for (const std::string &file : files) closeFile(file.c_str());
  {
    OpenFileLimit limit(std::max<rlim_t>(64, rlim_t(openDescriptors() + 8)));
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
    for (int k = 0; k < 3 && !held.empty(); ++k) {
      ::close(held.back());
      held.pop_back();
    }
    readAll(8);
    for (const int fd : held) ::close(fd);
  }
  for (const std::string &file : files) closeFile(file.c_str());
}

// A named pipe whose writer writes three lines at once, and two more after
// the first line was read, then closes: read line by line, it is one stream
// however its times move on, nothing is lost, and the read after the last
// line finds the end.
TEST_F(StreamTest, ANamedPipeIsReadOnAsOneStream) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> firstRead{false}, written{false}, finished{false};
  const auto waitFor = [](const std::atomic<bool> &flag) {
    while (!flag) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  testsupport::Thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY); // waits for the reader
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "L1\nL2\nL3\n", 9), 9);
      waitFor(firstRead);
      std::this_thread::sleep_for(std::chrono::milliseconds(30)); // a later time
      EXPECT_EQ(::write(fd, "L4\nL5\n", 6), 6);
      ::close(fd);
    }
    written = true;
    // A reader that opened the pipe again would wait for a writer for ever:
    // after two seconds one comes and goes, so that the test ends.
    for (int waited = 0; !finished && waited < 2000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (!finished) {
      const int late = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (late >= 0) ::close(late);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::vector<Line> lines;
  lines.push_back(lineOf(fifo, 1));
  firstRead = true;
  waitFor(written);
  for (int k = 2; k <= 6; ++k) lines.push_back(lineOf(fifo, k));
  finished = true;
  writer.join();
  EXPECT_EQ(lines,
            (std::vector<Line>{{"L1", 0}, {"L2", 0}, {"L3", 0}, {"L4", 0}, {"L5", 0}, {"", 1}}));
  closeFile(fifo.c_str());
}

TEST_F(SystemTest, AWorkingDirectoryLongerThanTheBufferIsAnError) {
  std::string deep = folder();
  while (deep.size() < 1100) {
    deep += "/" + std::string(200, 'd');
    fs::create_directory(deep);
  }
  WorkingDirectory inside(deep);
  EXPECT_EQ(errorText([] { getCurrentDirectory(); }),
            "Not possible to get current working directory:\nNumerical result out of range");
}

} // namespace
