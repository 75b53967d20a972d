/*
 * Implements the shared Modelica test helpers: a fixture giving each test its own temporary
 * folder, file helpers, the error text of a failing call, a scoped working directory, and fakes
 * placed in platform::sys. The fakes keep their state in file-level counters that failMallocAt and
 * countStreams reset when they install them. TearDown restores the system-call record, so no test
 * has to undo a fake itself.
 */
#include "tests/modelica/support.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "source/runtime.h"

namespace fs = std::filesystem;

void ModelicaTest::SetUp() {
  RuntimeTest::SetUp();
  folder_.emplace("modelica-test");
}

void ModelicaTest::TearDown() {
  systemCalls_.restore();
  // The folder of temporary names goes with the test's folder.
  modelica::releaseTemporaryFolder();
  // EXPECT rather than ASSERT, so a leftover cached file fails the test while TearDown still goes
  // on to remove the folder and the base state.
  EXPECT_EQ(modelica::cachedFileCount(), 0) << "the test left files in the open-file cache";
  folder_.reset();
  RuntimeTest::TearDown();
}

void writeFile(const std::string &file, const std::string &content) {
  std::ofstream out(file, std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good()) << file;
}

std::string readWholeFile(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string &file) {
  std::error_code ignored;
  // A dangling symbolic link counts as existing; an error reading the status gives false.
  return fs::exists(fs::symlink_status(file, ignored));
}

std::string errorText(const std::function<void()> &body) {
  clearMessages();
  ErrorRecoveryScope scope;
  if (scope.run(body)) return "<completed>";
  const std::vector<std::string> texts = capturedTexts();
  // texts[0] is the report's header line, so texts[1] is the error's own text.
  return texts.size() >= 2 ? texts[1] : "<no report>";
}

WorkingDirectory::WorkingDirectory(const std::string &folder)
    : previous_(fs::current_path().string()) {
  fs::current_path(folder);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

namespace {

int mallocCountdown = 0;
int mallocCount = 0;
int streamBalance = 0;

void *countdownMalloc(std::size_t size) {
  ++mallocCount;
  // With n = 3 the first two calls succeed and the third returns null. After that the countdown
  // stays 0, so every later call succeeds.
  if (mallocCountdown > 0 && --mallocCountdown == 0) {
    errno = ENOMEM;
    return nullptr;
  }
  return std::malloc(size);
}

std::FILE *countingOpen(const char *file, const char *mode) {
  std::FILE *stream = platform::defaultSystemCalls().fopen(file, mode);
  if (stream != nullptr) ++streamBalance;
  return stream;
}

int countingClose(std::FILE *stream) {
  --streamBalance;
  return platform::defaultSystemCalls().fclose(stream);
}

} // namespace

void failMallocAt(int n) {
  mallocCountdown = n;
  mallocCount = 0;
  platform::sys.malloc = countdownMalloc;
}

int mallocCalls() { return mallocCount; }

void countStreams() {
  streamBalance = 0;
  platform::sys.fopen = countingOpen;
  platform::sys.fclose = countingClose;
}

int openStreams() { return streamBalance; }

std::ostream &operator<<(std::ostream &out, const Line &line) {
  return out << "{\"" << line.text << "\", " << line.endOfFile << "}";
}

Line lineOf(const std::string &file, int number) {
  int endOfFile = -1;
  const char *text = readLine(file.c_str(), number, &endOfFile);
  return {text, endOfFile};
}
