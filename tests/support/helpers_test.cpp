// The tests' portable helpers (tests/support/), on each platform: folders
// that remove themselves, programs run with their arguments whole and their
// output and status captured, pipes, the environment, threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/library.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/threads.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
// The C runtime's names for read and write, so the pipe test spells both calls the same way on
// each platform.
#define unit_read _read
#define unit_write _write
// The child writes its lines as they are (no CR before each LF).
#define unit_binary_stdout() _setmode(_fileno(stdout), _O_BINARY)
#else
#include <unistd.h>
#define unit_read read
#define unit_write write
// POSIX needs no switch; it is still an expression so that the call site can cast it to void.
#define unit_binary_stdout() 0
#endif

namespace {

namespace fs = std::filesystem;

// When this variable is set, the binary acts as the child program instead of running tests, and it
// exits with the variable's value as its status.
constexpr const char *kChildVariable = "UNIT_HELPERS_CHILD";

// The child's part: prints its arguments, one per line between brackets, a
// variable and its standard input, then exits with the status it is asked for.
int childMain(int argc, char **argv) {
  (void)unit_binary_stdout();
  for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  const char *value = std::getenv("UNIT_HELPERS_VALUE");
  std::printf("value=%s\n", value != nullptr ? value : "(none)");
  // Copies standard input to output until end of file, so the parent's input shows up after the
  // value line.
  for (int c; (c = std::getchar()) != EOF;) std::putchar(c);
  // No newline, so the parent compares the exact bytes "to stderr".
  std::fputs("to stderr", stderr);
  std::fflush(stdout);
  // main enters here only when the variable is set, so getenv returns non-null; "7" gives exit
  // status 7.
  return std::atoi(std::getenv(kChildVariable));
}

TEST(TempFolder, IsNewAndGoesWithEverythingInIt) {
  std::string kept;
  {
    testsupport::TempFolder a("helpers");
    // Two folders made with the same prefix must still get distinct paths.
    testsupport::TempFolder b("helpers");
    EXPECT_NE(a.path(), b.path());
    ASSERT_TRUE(fs::is_directory(a.path()));
    EXPECT_TRUE(fs::is_empty(a.path()));
    // A nested folder holding a file means the removal check only passes if the delete is
    // recursive.
    fs::create_directories(a.file("x/y"));
    std::ofstream(a.file("x/y/z.txt")) << "z";
    kept = a.path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(Program, ArgumentsArriveWholeAndOutputAndStatusComeBack) {
  testsupport::ProgramRun run;
  // The hard cases for command-line quoting: a space, an empty argument, a quote, trailing
  // backslashes, a tab, and backslashes next to quotes. Each must come back as one bracketed line,
  // unchanged.
  run.arguments = {testsupport::ownProgramFile(),
                   "plain",
                   "two words",
                   "",
                   "a\"quote",
                   "back\\slash\\",
                   "tab\there",
                   "\\\"both\\\\\""};
  run.environment = {{kChildVariable, "7"}, {"UNIT_HELPERS_VALUE", "v=1"}};
  run.input = "input\nlines\n";
  const testsupport::ProgramResult r = testsupport::runProgram(run);
  EXPECT_EQ(r.exitStatus, 7);
  EXPECT_EQ(r.out, "[plain]\n[two words]\n[]\n[a\"quote]\n[back\\slash\\]\n[tab\there]\n"
                   "[\\\"both\\\\\"]\nvalue=v=1\ninput\nlines\n");
  EXPECT_EQ(r.err, "to stderr");
}

TEST(Program, VariablesAreRemovedAndFoldersChosen) {
  testsupport::TempFolder folder("helpers");
  testsupport::ScopedVariable value("UNIT_HELPERS_VALUE", "inherited");
  testsupport::ProgramRun run;
  run.arguments = {testsupport::ownProgramFile()};
  run.environment = {{kChildVariable, "0"}};
  EXPECT_NE(testsupport::runProgram(run).out.find("value=inherited"), std::string::npos);
  // A nullopt value removes the variable that the child would otherwise inherit.
  run.environment.push_back({"UNIT_HELPERS_VALUE", std::nullopt});
  run.workingFolder = folder.path();
  EXPECT_NE(testsupport::runProgram(run).out.find("value=(none)"), std::string::npos);
  run.arguments = {folder.file("no-such-program")};
  // A program file that does not exist yields kNotStarted rather than an exit status.
  EXPECT_EQ(testsupport::runProgram(run).exitStatus, testsupport::ProgramResult::kNotStarted);
}

TEST(Environment, ScopedVariablePutsBackWhatWasThere) {
  testsupport::unsetVariable("UNIT_HELPERS_X");
  {
    testsupport::ScopedVariable x("UNIT_HELPERS_X", "1");
    ASSERT_NE(std::getenv("UNIT_HELPERS_X"), nullptr);
    EXPECT_STREQ(std::getenv("UNIT_HELPERS_X"), "1");
    // Destructors run in reverse order: inner puts back "1", then x puts back the unset state,
    // which the last check sees.
    testsupport::ScopedVariable inner("UNIT_HELPERS_X", std::nullopt);
    EXPECT_EQ(std::getenv("UNIT_HELPERS_X"), nullptr);
  }
  EXPECT_EQ(std::getenv("UNIT_HELPERS_X"), nullptr);
}

TEST(Pipe, CarriesBytesAsTheyAre) {
  testsupport::Pipe pipe;
  // Carriage return, line feed and a NUL are among the bytes; a text-mode or string-based pipe
  // would alter or cut them.
  const char bytes[] = {'a', '\r', '\n', '\x1a', '\0', 'b'};
  ASSERT_EQ(unit_write(pipe.writeEnd(), bytes, sizeof bytes), static_cast<int>(sizeof bytes));
  pipe.closeWriteEnd();
  char in[16];
  ASSERT_EQ(unit_read(pipe.readEnd(), in, sizeof in), static_cast<int>(sizeof bytes));
  EXPECT_EQ(std::string(in, sizeof bytes), std::string(bytes, sizeof bytes));
  EXPECT_EQ(unit_read(pipe.readEnd(), in, sizeof in), 0) << "end of file once the writer is gone";
}

TEST(Threads, RunTogetherAndMeetAtTheBarrier) {
  constexpr int kThreads = 4;
  testsupport::Barrier sync(kThreads);
  std::atomic<int> before{0};
  std::atomic<int> wrong{0};
  testsupport::runTogether(kThreads, [&](int) {
    for (int round = 1; round <= 3; ++round) {
      before.fetch_add(1);
      // Between the two barriers every thread has added for this round, so before is at least
      // round*kThreads; the second barrier keeps a fast thread from starting the next round before
      // the others have checked.
      sync.arriveAndWait();
      if (before.load() < round * kThreads) wrong.fetch_add(1);
      sync.arriveAndWait();
    }
  });
  EXPECT_EQ(before.load(), 3 * kThreads);
  EXPECT_EQ(wrong.load(), 0);
  int sum = 0;
  // std::ref lets the thread write into sum rather than into a copy; join waits for it before sum
  // is read.
  testsupport::Thread([](int a, int &out) { out = a + 1; }, 41, std::ref(sum)).join();
  EXPECT_EQ(sum, 42);
}

TEST(Library, MissingFilesAreRefusedWithTheirName) {
  try {
    testsupport::Library missing("no-such-library-file");
    ADD_FAILURE() << "loaded";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("no-such-library-file"), std::string::npos);
  }
  // A failed load must not leave the file counted as loaded.
  EXPECT_FALSE(testsupport::Library::isLoaded("no-such-library-file"));
}

} // namespace

int main(int argc, char **argv) {
  // The child runs started by the Program tests re-enter this binary; they skip gtest and run
  // childMain.
  if (std::getenv(kChildVariable) != nullptr) return childMain(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
