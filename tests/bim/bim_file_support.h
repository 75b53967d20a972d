// What the file tests share: temporary names, reading and writing whole
// files, the files a dump leaves, fakes of the system calls, and a map of
// one Integer and one String.
#pragma once

#include "platform/sys.h"
#include "tests/bim/bim_support.h"
#include "tests/support/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bimtest {

inline std::string tempPath(const char *name) {
  return ::testing::TempDir() + "bim_" + std::to_string(platform::defaultSystemCalls().getpid()) +
         "_" + name;
}

inline off_t fileSize(const std::string &path) {
  std::error_code failed;
  const auto size = std::filesystem::file_size(path, failed);
  return failed ? -1 : off_t(size);
}

inline void writeFile(const std::string &path, const std::string &content) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

inline std::string readFile(const std::string &path) {
  std::string content;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
    std::fclose(f);
  }
  return content;
}

// The names in a folder, sorted, without "." and "..".
inline std::vector<std::string> namesIn(const std::string &folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(folder, ignored))
    found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

// The names in path's folder that begin with path's name and something more
// (a dump's new files).
inline std::vector<std::string> filesBeside(const std::string &path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string stem = path.substr(slash + 1);
  std::vector<std::string> found;
  for (const std::string &name : namesIn(folder)) {
    if (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0) found.push_back(name);
  }
  return found;
}

inline bool startsWith(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Fakes of the seam: fail with a given error, or after some calls.
struct Fake {
  static inline int error = 0;
  static inline int writeCalls = 0;
  static inline int failWriteAt = 0;
  static void *mmap(void *, size_t, int, int, int, off_t) {
    errno = error;
    return MAP_FAILED;
  }
  static int fail(int e) {
    errno = e;
    return -1;
  }
  static int munmap(void *a, size_t n) {
    platform::defaultSystemCalls().munmap(a, n);
    return fail(error);
  }
  static int ftruncate(int, off_t) { return fail(error); }
  static int fsync(int) { return fail(error); }
  static int rename(const char *, const char *) { return fail(error); }
  // Writes a few bytes, then fails.
  static ssize_t failingWrite(int fd, const void *p, size_t n) {
    return ++writeCalls == 1 ? platform::defaultSystemCalls().write(fd, p, n < 5 ? n : 5)
                             : fail(error);
  }
  // Writes at most 5 bytes a call; call failWriteAt fails, EINTR and EAGAIN
  // come before every real write.
  static ssize_t write(int fd, const void *p, size_t n) {
    ++writeCalls;
    if (writeCalls == failWriteAt) return fail(error);
    if (writeCalls % 3 == 1) return fail(EINTR);
    if (writeCalls % 3 == 2) return fail(EAGAIN);
    return platform::defaultSystemCalls().write(fd, p, n < 5 ? n : 5);
  }
};

class BimFile : public BimTest {
protected:
  void SetUp() override {
    BimTest::SetUp();
    Fake::writeCalls = 0;
    Fake::failWriteAt = 0;
    map_ = bim_map("is", &i_, &s_);
    ASSERT_EQ(bim_pack(map_, 0), 0);
    size_ = size_t(bim_ser_osz(map_));
  }
  void TearDown() override {
    systemCalls_.restore();
    bim_destroy(map_);
    std::remove(path_.c_str());
    BimTest::TearDown();
  }

  int32_t i_ = 42;
  char *s_ = const_cast<char *>("payload");
  bim_element *map_ = nullptr;
  size_t size_ = 0;
  std::string path_ = tempPath("file.bim");

private:
  SystemCallOverride systemCalls_;
};

} // namespace bimtest
