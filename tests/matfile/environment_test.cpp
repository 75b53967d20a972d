// The surroundings of the matrix files: a process locale with a decimal comma
// (text files are still written and read with a point), and two threads
// writing and reading files at once (each keeps its own last message).
#include "tests/matfile/support.h"
#include "tests/support/comma_locale.h"
#include "tests/support/threads.h"

#include <thread>

namespace {

using namespace amattest;

// Fixture that runs each test under the suite's comma-decimal process locale. SetUp runs
// MatfileTest's own setup first and then asserts that the comma locale is really in force, so a
// test can never pass merely because numbers were formatted with the default point.
class CommaLocale : public testsupport::CommaLocaleSuite<MatfileTest> {
protected:
  void SetUp() override {
    MatfileTest::SetUp();
    // ASSERT inside SetUp stops the test before its body runs; without it a missing locale would
    // make every check here compare point output under a point locale and prove nothing.
    ASSERT_TRUE(commaActive())
        << "the comma-decimal locale could not be built (localedef and locales are needed)";
  }
};

TEST_F(CommaLocale, TextFilesUseADecimalPoint) {
  const std::string file = path("t");
  double d[2] = {1.5, -0.25};
  float f[1] = {2.5F};
  AmatMatrix dm{}, fm{};
  amatSetMatrix("d", 1, 2, doubleMatrix, d, &dm);
  amatSetMatrix("f", 1, 1, realMatrix, f, &fm);
  ASSERT_EQ(amatPutMatrixFile(file.c_str(), 0, dm), 0);
  // The text format opens with "#1", then a "type name(rows,cols)" line, then the values in
  // 17-digit E notation. The expected string has a decimal point although the process locale uses
  // a comma, so the writer is expected to ignore the locale.
  EXPECT_EQ(readBytes(file),
            "#1\ndouble d(1,2)\n  1.5000000000000000E+00 -2.5000000000000000E-01\n\n");
  {
    Writer w;
    // Reopens the same file as text (format 0), replacing the double matrix. It writes the float
    // matrix whole and then a one-row "r" row by row, so both writing paths are formatted under
    // the comma locale. The block ends before the reader opens the file.
    ASSERT_EQ(amatPutOpen(file.c_str(), 0, binTrans, "", "", "", w.get()), 0);
    ASSERT_EQ(amatPutMatrix(w.get(), fm), 0);
    ASSERT_EQ(amatPutRinit(w.get(), "r", 1, realMatrix), 0);
    ASSERT_EQ(amatPutRrow(w.get(), f), 0);
  }
  Reader r;
  ASSERT_EQ(amatGetOpen(file.c_str(), "NoClass", nullptr, r.get()), 0);
  Matrix a, b;
  // The two reads return "f" and then "r" in file order. A reader that honoured the comma locale
  // would stop parsing "2.5" at the point and return 2, so the 2.5 checks catch that.
  ASSERT_EQ(amatGetMatrixDefault(r.get(), a.get()), 0);
  ASSERT_EQ(amatGetMatrixDefault(r.get(), b.get()), 0);
  EXPECT_EQ(a.at(0, 0), 2.5);
  EXPECT_EQ(b.at(0, 0), 2.5);
}

class Threads : public MatfileTest {};

// Each thread writes a binary and a text file, reads them back, and fails
// once on purpose; its message is its own.
void useFiles(const std::string &base, int id, int rounds, std::string &failure) {
  for (int k = 0; k < rounds; ++k) {
    // Format 0 and format 1 each get their own file (base plus the digit), so every round
    // exercises both the text and the binary paths.
    for (int format : {0, 1}) {
      const std::string file = base + std::to_string(format);
      AmatPutFile w{};
      if (amatPutOpen(file.c_str(), format, binTrans, "T", "1", "d", &w) != 0) return;
      (void)amatPutRinit(&w, "r", 3, realMatrix);
      for (int i = 0; i < 20; ++i) {
        const float row[3] = {float(id), float(i), float(k)};
        (void)amatPutRrow(&w, row);
      }
      (void)amatPutRend(&w);
      (void)amatPutClose(&w);
      AmatGetFile r{};
      if (amatGetOpen(file.c_str(), "T", "1", &r) != 0) return;
      AmatMatrix m{};
      // realRowMatrix asks the reader for float rows, which is what the float** cast below relies
      // on.
      m.type = realRowMatrix;
      // Every row's first element is this thread's id, so a count other than 20 or a foreign id in
      // row 19 shows that the other thread's data got into this file.
      if (amatGetMatrixDefault(&r, &m) != 0 || m.nrow != 20 ||
          static_cast<float **>(m.data)[19][0] != float(id)) {
        failure = "read back";
      }
      amatFreeMatrix(&m);
      amatGetClose(&r);
    }
  }
  AmatGetFile r{};
  const std::string missing = base + "missing";
  (void)amatGetOpen(missing.c_str(), "T", nullptr, &r);
  const std::string expected =
      "Not possible to open file \"" + missing + "\": No such file or directory\n";
  // Yielding between the failure and the read gives the other thread a chance to set its own
  // message. With a single shared message the text would then likely name the other thread's path.
  std::this_thread::yield();
  if (amatMessage != expected) failure = std::string("message: ") + amatMessage;
}

TEST_F(Threads, TwoThreadsUseMatrixFilesAtOnce) {
  std::string failure[2];
  // The two threads get different bases and ids (1 and 2) and 20 rounds each, and each reports
  // only through its own failure string.
  testsupport::Thread a(useFiles, path("a"), 1, 20, std::ref(failure[0]));
  testsupport::Thread b(useFiles, path("b"), 2, 20, std::ref(failure[1]));
  a.join();
  b.join();
  EXPECT_EQ(failure[0], "");
  EXPECT_EQ(failure[1], "");
  // Removes the four files the threads wrote, each base followed by a format digit.
  for (const char *suffix : {"a0", "a1", "b0", "b1"}) std::remove(tempPath(suffix).c_str());
  // Neither thread's failures may change the message the main thread sees.
  EXPECT_STREQ(amatMessage, "No message.") << "the main thread's message is untouched";
  std::string fresh;
  // A thread that has set nothing starts from "No message.", not from whatever another thread left
  // behind.
  testsupport::Thread([&] { fresh = amatMessage; }).join();
  EXPECT_EQ(fresh, "No message.");
}

} // namespace
