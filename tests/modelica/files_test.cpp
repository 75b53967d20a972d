// File-system functions and directory streams.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "source/runtime.h"
#include "tests/modelica/support.h"
#include "tests/support/process.h"
#include "tests/support/system_names.h"
#include "tests/support/threads.h"

namespace fs = std::filesystem;

namespace {

using FileSystemTest = ModelicaTest;
using testsupport::setVariable;
using testsupport::temporaryFolderVariable;

TEST_F(FileSystemTest, FileStatTellsTheKindOfEachName) {
  writeFile(path("file"), "x");
  fs::create_directory(path("dir"));
  struct Case {
    std::string name;
    int kind;
  };
  // A name with a final '/' that is not a folder is examined again without the slash. The empty
  // name reports FileKindNone.
  const Case cases[] = {
      {path("file"), FileKindRegular},
      {path("dir"), FileKindDirectory},
      {path("dir/"), FileKindDirectory},
      // Examined again without the final '/'.
      {path("file/"), FileKindRegular},
      {path("missing"), FileKindNone},
      {path("missing/"), FileKindNone},
      {"", FileKindNone},
      {testsupport::fileSystemRoot(folder()), FileKindDirectory},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fileStat(c.name.c_str()), c.kind);
  }
}

TEST_F(FileSystemTest, DirectoriesAreMadeAndRemoved) {
  const std::string dir = path("made");
  // errorText yields "<completed>" when the call raises no error, and otherwise the error's text.
  EXPECT_EQ(errorText([&] { makeDirectory(dir.c_str()); }), "<completed>");
  EXPECT_EQ(fileStat(dir.c_str()), FileKindDirectory);
  EXPECT_EQ(errorText([&] { makeDirectory(dir.c_str()); }),
            "Not possible to create new directory\n\"" + dir + "\":\nFile exists");
  writeFile(dir + "/inside", "");
  EXPECT_EQ(errorText([&] { removeDirectory(dir.c_str()); }),
            "Not possible to remove directory\n\"" + dir + "\":\nDirectory not empty");
  fs::remove(dir + "/inside");
  EXPECT_EQ(errorText([&] { removeDirectory(dir.c_str()); }), "<completed>");
  EXPECT_EQ(fileStat(dir.c_str()), FileKindNone);
  // Each failed call above sets the instance status to 1.
  EXPECT_EQ(fakeInstance().status, 1); // the failures above were model errors
}

// Renaming never replaces an existing file, as on the platform the interface
// comes from; POSIX rename would replace it silently.
TEST_F(FileSystemTest, RenameRefusesAnExistingTarget) {
  const std::string a = path("a"), b = path("b"), c = path("c");
  writeFile(a, "first");
  writeFile(b, "second");
  EXPECT_EQ(errorText([&] { renameFile(a.c_str(), b.c_str()); }),
            "renaming \"" + a + "\" to \"" + b + "\" failed:\nFile exists");
  // The refused rename leaves both files as they were.
  EXPECT_EQ(readWholeFile(a), "first");
  EXPECT_EQ(readWholeFile(b), "second");

  EXPECT_EQ(errorText([&] { renameFile(a.c_str(), c.c_str()); }), "<completed>");
  EXPECT_FALSE(exists(a));
  EXPECT_EQ(readWholeFile(c), "first");
  // After the first rename moved a to c, a no longer exists.
  EXPECT_EQ(errorText([&] { renameFile(a.c_str(), c.c_str()); }),
            "renaming \"" + a + "\" to \"" + c + "\" failed:\nNo such file or directory");
}

TEST_F(FileSystemTest, RemoveFileRemovesFilesOnly) {
  const std::string file = path("file"), dir = path("dir");
  writeFile(file, "x");
  fs::create_directory(dir);
  EXPECT_EQ(errorText([&] { removeFile(file.c_str()); }), "<completed>");
  EXPECT_FALSE(exists(file));
  EXPECT_EQ(errorText([&] { removeFile(file.c_str()); }),
            "Not possible to remove file \"" + file + "\":\nNo such file or directory");
  EXPECT_EQ(errorText([&] { removeFile(dir.c_str()); }),
            "Not possible to remove file \"" + dir + "\":\nIs a directory");
  EXPECT_TRUE(exists(dir));
}

TEST_F(FileSystemTest, CopyFileCopiesEveryByte) {
  std::string content;
  // Each byte is i * 7 reduced to a char. Since 7 and 256 share no factor, every byte value, zero
  // included, appears among the first 256 bytes.
  for (int i = 0; i < 1500; ++i) content += static_cast<char>(i * 7);
  writeFile(path("old"), content);
  writeFile(path("empty"), "");
  EXPECT_EQ(errorText([&] { copyFile(path("old").c_str(), path("new").c_str()); }), "<completed>");
  EXPECT_EQ(readWholeFile(path("new")), content);
  // An empty source still produces an empty target file.
  EXPECT_EQ(errorText([&] { copyFile(path("empty").c_str(), path("empty2").c_str()); }),
            "<completed>");
  EXPECT_TRUE(exists(path("empty2")));
  EXPECT_EQ(readWholeFile(path("empty2")), "");
}

TEST_F(FileSystemTest, CopyFileRefusals) {
  writeFile(path("old"), "old");
  writeFile(path("target"), "target");
  fs::create_directory(path("dir"));
  const std::string old = path("old");
  struct Case {
    std::string from, to, text;
  };
  // An existing target is refused even when it is a folder. A missing parent folder is reported
  // with the system's error text.
  const Case cases[] = {
      {path("missing"), path("x"),
       "\"" + path("missing") + "\" cannot be copied\nbecause it does not exist"},
      {path("dir"), path("x"),
       "\"" + path("dir") + "\" cannot be copied\nbecause it is a directory"},
      {old, path("target"),
       "\"" + old + "\" cannot be copied\nbecause the target \"" + path("target") + "\" exists"},
      {old, path("dir"),
       "\"" + old + "\" cannot be copied\nbecause the target \"" + path("dir") + "\" exists"},
      {old, path("nowhere/x"),
       "\"" + old + "\" cannot be copied to \"" + path("nowhere/x") +
           "\":\nNo such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    EXPECT_EQ(errorText([&] { copyFile(c.from.c_str(), c.to.c_str()); }), c.text);
  }
  // None of the refusals touches the source or the existing target, and no "x" is made.
  EXPECT_EQ(readWholeFile(old), "old");
  EXPECT_EQ(readWholeFile(path("target")), "target");
  EXPECT_FALSE(exists(path("x")));
}

// A copy that cannot be completed is an error, and no partial target stays.
std::size_t shortWrite(const void *, std::size_t size, std::size_t count, std::FILE *) {
  errno = ENOSPC;
  return count > 0 && size > 0 ? count - 1 : 0;
}
int failingClose(std::FILE *stream) {
  // The stream really is closed through the default calls, so it is released, and then the close
  // is reported as failed, as a failed flush would be.
  platform::defaultSystemCalls().fclose(stream);
  errno = ENOSPC;
  return EOF;
}
std::size_t failingRead(void *, std::size_t, std::size_t, std::FILE *) {
  // Returns no data with EIO. errorSet makes ferror report an error, so the copy can tell a read
  // error from the end of the file.
  errno = EIO;
  return 0;
}
int errorSet(std::FILE *) { return 1; }

TEST_F(FileSystemTest, IncompleteCopiesAreErrorsAndLeaveNoTarget) {
  writeFile(path("old"), std::string(2000, 'c'));
  const std::string old = path("old"), target = path("new");
  struct Case {
    const char *name;
    std::function<void()> arrange;
    std::string text;
  };
  const Case cases[] = {
      {"short write", [] { platform::sys.fwrite = shortWrite; },
       "Error writing to file \"" + target + "\"."},
      {"failed flush at the close", [] { platform::sys.fclose = failingClose; },
       "Error writing to file \"" + target + "\"."},
      {"read error",
       [] {
         platform::sys.fread = failingRead;
         platform::sys.ferror = errorSet;
       },
       "\"" + old + "\" cannot be copied:\nInput/output error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case swaps one system call. platform::sys is restored before the next case, so each
    // failure is tried alone.
    c.arrange();
    EXPECT_EQ(errorText([&] { copyFile(old.c_str(), target.c_str()); }), c.text);
    platform::sys = platform::defaultSystemCalls();
    // A failed copy leaves no partial target behind.
    EXPECT_FALSE(exists(target));
  }
}

class DirectoryListing : public FileSystemTest {
protected:
  // Each test gets a folder "list" holding two empty files, a and b.
  void SetUp() override {
    FileSystemTest::SetUp();
    dir_ = path("list");
    fs::create_directory(dir_);
    writeFile(dir_ + "/a", "");
    writeFile(dir_ + "/b", "");
  }
  std::string dir_;
};

TEST_F(DirectoryListing, CountsAndReadsTheNamesWithoutDotEntries) {
  EXPECT_EQ(countDirectoryEntries(dir_.c_str()), 2);
  const char *names[2] = {};
  EXPECT_EQ(errorText([&] { readDirectory(dir_.c_str(), 2, names); }), "<completed>");
  // The order in which names come back is not fixed, so they are compared as a set.
  std::set<std::string> got = {names[0], names[1]};
  EXPECT_EQ(got, (std::set<std::string>{"a", "b"}));
}

TEST_F(DirectoryListing, AnotherNumberOfNamesIsAnError) {
  const char *names[3] = {};
  // nFiles must match the number of entries exactly: 1 reports more files and 3 reports fewer.
  EXPECT_EQ(errorText([&] { readDirectory(dir_.c_str(), 1, names); }),
            "Not possible to get file names of \"" + dir_ +
                "\":\nMore files in this directory as reported by nFiles (= 1)");
  EXPECT_EQ(errorText([&] { readDirectory(dir_.c_str(), 3, names); }),
            "Not possible to get file names of \"" + dir_ +
                "\":\nLess files (= 2) found as defined by argument nNames (= 3)");
}

TEST_F(DirectoryListing, MissingFoldersAreErrors) {
  const std::string missing = path("missing");
  const char *names[1] = {};
  EXPECT_EQ(errorText([&] { readDirectory(missing.c_str(), 1, names); }),
            "1: Not possible to get file names of \"" + missing + "\":\nNo such file or directory");
  EXPECT_EQ(errorText([&] { countDirectoryEntries(missing.c_str()); }),
            "Not possible to get number of files in \"" + missing +
                "\":\nNo such file or directory");
  const std::string file = dir_ + "/a";
  EXPECT_EQ(errorText([&] { countDirectoryEntries(file.c_str()); }),
            "Not possible to get number of files in \"" + file + "\":\nNot a directory");
}

TEST_F(DirectoryListing, NamesBeyondTheCharacterAreaAreAnError) {
  // Fill the character area up to a few characters.
  ModelicaAllocateString(static_cast<std::size_t>(SimplestringSize) - 4);
  const char *names[2] = {};
  EXPECT_EQ(errorText([&] { readDirectory(dir_.c_str(), 2, names); }),
            "Not possible to get file names of \"" + dir_ + "\":\nNot enough storage");
}

struct DirectoryCase {
  // name labels the trace, open performs the attempt, and error is the errno it must leave.
  const char *name;
  std::function<DirectoryStream *()> open;
  int error;
};

TEST_F(DirectoryListing, OpenDirectoryFailuresSetErrno) {
  const std::string file = dir_ + "/a", missing = path("missing");
  const DirectoryCase cases[] = {
      {"null name", [] { return openDirectory(nullptr); }, EFAULT},
      {"empty name", [] { return openDirectory(""); }, ENOTDIR},
      {"regular file", [&] { return openDirectory(file.c_str()); }, ENOTDIR},
      {"missing", [&] { return openDirectory(missing.c_str()); }, ENOENT},
      {"no memory",
       [&] {
         // Makes the first allocation fail, so openDirectory must report ENOMEM.
         failMallocAt(1);
         return openDirectory(dir_.c_str());
       },
       ENOMEM},
  };
  for (const DirectoryCase &c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(c.open(), nullptr);
    EXPECT_EQ(errno, c.error);
    // System calls are restored after each case so the next one runs without the failure.
    platform::sys = platform::defaultSystemCalls();
  }
}

TEST_F(DirectoryListing, NullStreamsAndBadPositions) {
  errno = 0;
  EXPECT_EQ(readDirectoryEntry(nullptr), nullptr);
  EXPECT_EQ(errno, EFAULT);
  errno = 0;
  EXPECT_EQ(closeDirectory(nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  errno = 0;
  EXPECT_EQ(tellDirectory(nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  errno = 0;
  rewindDirectory(nullptr);
  EXPECT_EQ(errno, EFAULT);
  errno = 0;
  seekDirectory(nullptr, 0);
  EXPECT_EQ(errno, EFAULT);

  DirectoryStream *stream = openDirectory(dir_.c_str());
  ASSERT_NE(stream, nullptr);
  // -2 is refused with EINVAL, while -1 is accepted further below and marks the stream finished.
  seekDirectory(stream, -2);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(closeDirectory(stream), 0);
}

std::vector<std::string> readAll(DirectoryStream *stream) {
  std::vector<std::string> names;
  while (DirectoryEntry *entry = readDirectoryEntry(stream)) {
    // Also checks that each entry's namlen matches the length of its name.
    EXPECT_EQ(entry->namlen, std::strlen(entry->name));
    names.emplace_back(entry->name);
  }
  return names;
}

TEST_F(DirectoryListing, StreamsCountTheirEntriesAndStartAgain) {
  DirectoryStream *stream = openDirectory(dir_.c_str());
  ASSERT_NE(stream, nullptr);
  // The first entry is found when the stream opens.
  EXPECT_EQ(tellDirectory(stream), 1);
  DirectoryEntry *first = readDirectoryEntry(stream);
  ASSERT_NE(first, nullptr);
  const std::string firstName = first->name;
  EXPECT_EQ(tellDirectory(stream), 1);
  std::vector<std::string> all = {firstName};
  for (std::string name : readAll(stream)) all.push_back(name);
  // Reaching the end leaves errno at 0, so the end of a stream is not reported as a failure.
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(all.size(), 4u); // ".", "..", a, b
  EXPECT_EQ(tellDirectory(stream), -1);
  EXPECT_EQ(readDirectoryEntry(stream), nullptr);

  rewindDirectory(stream);
  // After a rewind the position is 0 and the same four names come back in the same order.
  EXPECT_EQ(tellDirectory(stream), 0);
  EXPECT_EQ(readAll(stream), all);

  seekDirectory(stream, 2);
  EXPECT_EQ(tellDirectory(stream), 2);
  // Seeking to 2 and reading returns all[2] and moves the position to 3.
  DirectoryEntry *third = readDirectoryEntry(stream);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->name, all[2]);
  EXPECT_EQ(tellDirectory(stream), 3);

  seekDirectory(stream, -1);
  EXPECT_EQ(readDirectoryEntry(stream), nullptr);
  // Seeking to -1, or past the end, leaves the stream finished: reads return null and the position
  // reads -1.
  seekDirectory(stream, 10); // beyond the end: finished
  EXPECT_EQ(tellDirectory(stream), -1);
  EXPECT_EQ(closeDirectory(stream), 0);
}

// Counters of 16 bits would wrap after 32767 entries; every entry counts.

TEST_F(FileSystemTest, FullPathNamesAreFormedByText) {
  // Makes the test folder the working directory for this test, so relative names resolve against
  // cwd.
  WorkingDirectory here(folder());
  const std::string cwd = folder();
  const std::string root = testsupport::fileSystemRoot(cwd); // "/", or the drive's "C:/"
  struct Case {
    std::string name, full;
  };
  // Names are resolved by text alone and need not exist. "." is dropped, ".." removes the name
  // before it, doubled slashes collapse, a final slash is kept, and ".." at the root stays at the
  // root.
  const Case cases[] = {
      {"sub/", cwd + "/sub/"},
      {"not-yet/file.txt", cwd + "/not-yet/file.txt"},
      {"a/./b/../c", cwd + "/a/c"},
      {"a//b", cwd + "/a/b"},
      {"", cwd},
      {".", cwd},
      {"./", cwd + "/"},
      {"/x/../y", root + "y"},
      {"/..", root},
      {"/", root},
      {"/tmp/", root + "tmp/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fullPathName(c.name.c_str()), c.full);
  }
  // A name of 1101 characters is refused as too long.
  const std::string tooLong = "/" + std::string(1100, 'n');
  EXPECT_EQ(errorText([&] { fullPathName(tooLong.c_str()); }),
            "Not possible to construct full path name of \"" + tooLong + "\"\nFile name too long");
}

// The entries of folder, without "." and "..".
std::vector<std::string> entriesOf(const std::string &folder) {
  std::vector<std::string> names;
  // A missing folder gives an empty list instead of an exception. The sort makes the comparisons
  // independent of listing order.
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator(folder, ignored))
    names.push_back(entry.path().generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

// The folder part of a name.
std::string folderOf(const std::string &name) { return name.substr(0, name.rfind('/')); }

// The process's folder of temporary names is made on the first request and
// lives until unload (or releaseTemporaryFolder): each test makes its own
// under a TMPDIR inside the test's folder.
class TemporaryNameTest : public ModelicaTest {
protected:
  void SetUp() override {
    ModelicaTest::SetUp();
    // Points the temporary-folder variable at the test folder, so the private folder is made
    // inside it.
    setVariable(temporaryFolderVariable(), folder() + "/");
  }
  void TearDown() override {
    testsupport::unsetVariable(temporaryFolderVariable());
    ModelicaTest::TearDown();
  }
};

TEST_F(TemporaryNameTest, NamesAreNewNamesInOnePrivateFolder) {
  const std::string first = temporaryFileName();
  const std::string second = temporaryFileName();
  EXPECT_NE(first, second);
  EXPECT_EQ(fileStat(first.c_str()), FileKindNone);
  EXPECT_EQ(fileStat(second.c_str()), FileKindNone);
  const std::string privateFolder = folderOf(first);
  EXPECT_EQ(folderOf(second), privateFolder);
  // The private folder is made directly in the test folder under the prefix "modelica-". On
  // platforms with permission bits, only its owner has access.
  EXPECT_EQ(privateFolder.rfind(folder() + "/modelica-", 0), 0U) << privateFolder;
  EXPECT_EQ(entriesOf(folder()), std::vector<std::string>{privateFolder});
  struct stat info;
  ASSERT_EQ(platform::sys.stat(privateFolder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  if (testsupport::kPermissionBits) {
    EXPECT_EQ(info.st_mode & 0777, 0700U) << "the user's alone";
  }

  // A name the process has taken meanwhile is passed over; the folder stays
  // where it was made.
  const std::string number = second.substr(second.rfind("/tmp") + 4);
  // Takes the number after "/tmp" in the second name and creates the file with the next number.
  // For example, ".../tmp12" gives ".../tmp13", which the third name must pass over.
  const std::string taken = privateFolder + "/tmp" + std::to_string(std::stoul(number) + 1);
  writeFile(taken, "x");
  // Changing the variable afterwards does not move the folder already made.
  setVariable(temporaryFolderVariable(), path("elsewhere"));
  const std::string third = temporaryFileName();
  EXPECT_EQ(folderOf(third), privateFolder);
  EXPECT_NE(third, taken);
  EXPECT_EQ(fileStat(third.c_str()), FileKindNone);
  EXPECT_EQ(entriesOf(folder()), std::vector<std::string>{privateFolder});
}

TEST_F(TemporaryNameTest, CopyAndRenameToAFreshName) {
  writeFile(path("source"), "some bytes");
  std::string copied, renamed;
  EXPECT_EQ(errorText([&] {
              // A fresh name does not exist yet, so copying and renaming to it succeed.
              copied = temporaryFileName();
              copyFile(path("source").c_str(), copied.c_str());
            }),
            "<completed>");
  EXPECT_EQ(errorText([&] {
              renamed = temporaryFileName();
              renameFile(path("source").c_str(), renamed.c_str());
            }),
            "<completed>");
  EXPECT_EQ(readWholeFile(copied), "some bytes");
  EXPECT_EQ(readWholeFile(renamed), "some bytes");
  EXPECT_FALSE(exists(path("source")));
}

TEST_F(TemporaryNameTest, AFailedAttemptLeavesNothingAndTheNextOneTriesAgain) {
  setVariable(temporaryFolderVariable(), path("missing"));
  // A missing folder, a 1001-character folder name, and a failing mkdtemp each raise an error and
  // create nothing.
  EXPECT_EQ(errorText([] { temporaryFileName(); }),
            "Not possible to get temporary filename\nNo such file or directory");
  const std::string tooLong = "/" + std::string(1000, 'n');
  setVariable(temporaryFolderVariable(), tooLong);
  EXPECT_EQ(errorText([] { temporaryFileName(); }),
            "Not possible to get temporary filename\nFile name too long");
  setVariable(temporaryFolderVariable(), folder());
  // A lambda without captures converts to the function pointer that platform::sys expects.
  platform::sys.mkdtemp = [](char *) -> char * {
    errno = EACCES;
    return nullptr;
  };
  EXPECT_EQ(errorText([] { temporaryFileName(); }),
            "Not possible to get temporary filename\nPermission denied");
  platform::sys.mkdtemp = platform::defaultSystemCalls().mkdtemp;
  EXPECT_EQ(entriesOf(folder()), std::vector<std::string>{});
  std::string name;
  EXPECT_EQ(errorText([&] { name = temporaryFileName(); }), "<completed>");
  // After the failures, the next request succeeds, and the name's folder sits directly inside the
  // test folder.
  EXPECT_EQ(folderOf(folderOf(name)), folder());
}

TEST_F(TemporaryNameTest, TheFolderIsRemovedAtUnloadWhenEmpty) {
  const std::string empty = folderOf(temporaryFileName());
  // Releasing removes the private folder when it is empty. A later request then makes a new
  // folder.
  modelica::releaseTemporaryFolder();
  EXPECT_FALSE(exists(empty));

  const std::string used = temporaryFileName();
  EXPECT_NE(folderOf(used), empty) << "a new folder after the release";
  writeFile(used, "kept");
  // A folder that still holds a file survives the release, and so does the file.
  modelica::releaseTemporaryFolder();
  EXPECT_EQ(readWholeFile(used), "kept");

  // A folder inherited from another process (as through fork) is not
  // removed by this one; the process makes a folder of its own.
  const std::string parents = folderOf(temporaryFileName());
  // A faked process id makes the existing folder look as if it belonged to another process. The
  // request then makes a new folder, and the release removes only that one.
  platform::sys.getpid = [] { return static_cast<pid_t>(1); };
  const std::string own = folderOf(temporaryFileName());
  EXPECT_NE(own, parents);
  modelica::releaseTemporaryFolder();
  platform::sys.getpid = platform::defaultSystemCalls().getpid;
  EXPECT_FALSE(exists(own));
  EXPECT_TRUE(exists(parents));
}

// The unload itself: a process that ends normally runs the library's
// destructors (as an unload does).  The child takes a name, and with "file"
// makes the file, then ends.
constexpr const char *kTemporaryChildVariable = "UNIT_MODELICA_TEMPORARY_CHILD";

// The child's side; skipped unless started by the test below.
TEST(TemporaryNameChild, TakesANameAndEnds) {
  const char *what = std::getenv(kTemporaryChildVariable);
  // Runs only when the variable is set; otherwise it is reported as skipped.
  // ErrorRecoveryScope::run reports whether the body ended without a model error.
  if (what == nullptr) GTEST_SKIP() << "started by AProcessThatEndsRemovesItsEmptyFolder only";
  ErrorRecoveryScope scope;
  EXPECT_TRUE(scope.run([&] {
    const char *name = temporaryFileName();
    if (std::strcmp(what, "file") == 0) writeFile(name, "kept");
  }));
}

TEST_F(TemporaryNameTest, AProcessThatEndsRemovesItsEmptyFolder) {
  // Runs this same test program with only the child test selected and the variable telling it what
  // to do. The child must exit with status 0.
  const auto endAfter = [](const char *what) {
    testsupport::ProgramRun run;
    run.arguments = {testsupport::ownProgramFile(), "--gtest_filter=TemporaryNameChild.*"};
    run.environment = {{kTemporaryChildVariable, what}};
    const testsupport::ProgramResult r = testsupport::runProgram(run);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  };
  endAfter("name");
  // A child that only took a name leaves nothing behind. One that wrote the file leaves one folder
  // holding that one file.
  EXPECT_EQ(entriesOf(folder()), std::vector<std::string>{});
  endAfter("file");
  const std::vector<std::string> left = entriesOf(folder());
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(entriesOf(left[0]).size(), 1U);
}

// Threads that ask at once share one folder and never get the same name.
// Run under ThreadSanitizer too.
TEST_F(TemporaryNameTest, ThreadsShareOneFolderAndGetDistinctNames) {
  constexpr int kThreads = 4;
  constexpr int kNames = 50;
  std::vector<std::vector<std::string>> names(kThreads);
  std::atomic<int> waiting{kThreads};
  auto work = [&](int id) {
    // Each thread counts itself in and spins until all have arrived, so the requests start as
    // close together as possible.
    waiting.fetch_sub(1);
    while (waiting.load() > 0) std::this_thread::yield();
    ErrorRecoveryScope scope;
    const bool done = scope.run([&] {
      for (int k = 0; k < kNames; ++k) {
        names[id].emplace_back(temporaryFileName());
        // Each name is requested in its own evaluation, ended by endEvaluation.
        endEvaluation();
      }
    });
    // If a model error occurs, the list is cleared, so the size check below fails.
    if (!done) names[id].clear();
  };
  std::vector<testsupport::Thread> threads;
  for (int id = 0; id < kThreads; ++id) threads.emplace_back(work, id);
  for (testsupport::Thread &t : threads) t.join();
  std::set<std::string> all, folders;
  for (const auto &list : names) {
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kNames));
    for (const std::string &name : list) {
      all.insert(name);
      folders.insert(folderOf(name));
    }
  }
  // All 200 names are distinct, and they share one folder, which is the only entry in the test
  // folder.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kNames));
  ASSERT_EQ(folders.size(), 1U);
  EXPECT_EQ(entriesOf(folder()), std::vector<std::string>{*folders.begin()});
}

TEST(Slashes, AreTurnedEitherWay) {
  // Each backslash becomes a slash and back again; doubled separators stay doubled.
  char text[] = "a\\b/c\\\\d";
  slashesToForward(text);
  EXPECT_STREQ(text, "a/b/c//d");
  slashesToBackward(text);
  EXPECT_STREQ(text, "a\\b\\c\\\\d");
}

} // namespace
