// Working directory, environment, time and process id.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "source/runtime.h"
#include "tests/modelica/support.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

using SystemTest = ModelicaTest;
using testsupport::setVariable;
using testsupport::unsetVariable;

constexpr const char *kVariable = "MODELICA_TEST_VARIABLE";

struct Value {
  std::string content;
  int exist;
  bool operator==(const Value &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Value &value) {
  return out << "{\"" << value.content << "\", " << value.exist << "}";
}

// exist starts at -1, so a call that never sets it shows up in the result instead of passing as 0.
Value valueOf(const char *name, int convertToSlash) {
  const char *content = nullptr;
  int exist = -1;
  ModelicaInternal_getenv(name, convertToSlash, &content, &exist);
  return {content, exist};
}

class EnvironmentTest : public SystemTest {
protected:
  // Removes the variable before the base TearDown, so a value set by one test is never seen by the
  // next.
  void TearDown() override {
    unsetVariable(kVariable);
    SystemTest::TearDown();
  }
};

TEST_F(EnvironmentTest, UndefinedVariablesReadAsEmpty) {
  unsetVariable(kVariable);
  EXPECT_EQ(valueOf(kVariable, 0), (Value{"", 0}));
  GetenvResult result = getenvCall(kVariable, 1);
  EXPECT_STREQ(result.content, "");
  EXPECT_EQ(result.exist, 0);
}

TEST_F(EnvironmentTest, BackslashesOfAValueBecomeSlashesOnRequest) {
  setVariable(kVariable, "C:\\units\\vorn");
  // A convertToSlash of 1 turns each backslash into a slash; 0 returns the value exactly as
  // stored.
  EXPECT_EQ(valueOf(kVariable, 1), (Value{"C:/units/vorn", 1}));
  EXPECT_EQ(valueOf(kVariable, 0), (Value{"C:\\units\\vorn", 1}));
  GetenvResult result = getenvCall(kVariable, 1);
  EXPECT_STREQ(result.content, "C:/units/vorn");
  EXPECT_EQ(result.exist, 1);
}

TEST_F(EnvironmentTest, SetVariablesReadBack) {
  setEnvironmentVariable(kVariable, "a/b/c", 1);
  // A last argument of 1 stores the value with each slash turned into a backslash, so "a/b/c"
  // reads back as "a\b\c"; 0 stores it unchanged.
  EXPECT_EQ(valueOf(kVariable, 0), (Value{"a\\b\\c", 1}));
  setEnvironmentVariable(kVariable, "a/b", 0);
  EXPECT_EQ(valueOf(kVariable, 0), (Value{"a/b", 1}));
  EXPECT_STREQ(std::getenv(kVariable), "a/b");
}

// An empty value removes the variable, as on the platform the interface
// comes from (POSIX would keep it defined and empty).
TEST_F(EnvironmentTest, AnEmptyValueRemovesTheVariable) {
  setEnvironmentVariable(kVariable, "x", 0);
  setEnvironmentVariable(kVariable, "", 0);
  EXPECT_EQ(valueOf(kVariable, 0), (Value{"", 0}));
  EXPECT_EQ(std::getenv(kVariable), nullptr);
  setEnvironmentVariable(kVariable, "", 1); // removing twice is no error
  EXPECT_EQ(valueOf(kVariable, 0), (Value{"", 0}));
}

TEST_F(EnvironmentTest, InvalidNamesAreErrors) {
  // A name containing '=' and an empty name are both refused with the text of EINVAL.
  EXPECT_EQ(errorText([] { setEnvironmentVariable("A=B", "x", 0); }),
            "Not possible to set environment variable:\nInvalid argument");
  EXPECT_EQ(errorText([] { setEnvironmentVariable("", "x", 1); }),
            "Not possible to set environment variable:\nInvalid argument");
  // The next sys.malloc fails, so setting the variable reports an allocation error and leaves it
  // undefined.
  failMallocAt(1);
  EXPECT_EQ(errorText([] { setEnvironmentVariable(kVariable, "x", 1); }),
            "Memory allocation error\n");
  EXPECT_EQ(std::getenv(kVariable), nullptr);
}

// The environment holds "MODELICA_TEST_VARIABLE=x=y": a name with '=' is
// never matched against part of that entry.
TEST_F(EnvironmentTest, NamesWithAnEqualsSignAreNotDefined) {
  setVariable(kVariable, "x=y");
  const std::string withValue = std::string(kVariable) + "=x";
  const std::string withEquals = std::string(kVariable) + "=";
  // Each of these names either contains '=' or is empty. None reads the stored entry, and setting
  // any of them is refused.
  for (const std::string &name : {withValue, withEquals, std::string("=x"), std::string("")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(valueOf(name.c_str(), 0), (Value{"", 0}));
    GetenvResult result = getenvCall(name.c_str(), 0);
    EXPECT_STREQ(result.content, "");
    EXPECT_EQ(result.exist, 0);
    EXPECT_EQ(errorText([&] { setEnvironmentVariable(name.c_str(), "z", 0); }),
              "Not possible to set environment variable:\nInvalid argument");
  }
  // The refused sets left the real entry as it was.
  EXPECT_EQ(valueOf(kVariable, 0), (Value{"x=y", 1}));
}

TEST_F(EnvironmentTest, ValuesBeyondTheCharacterAreaAreErrors) {
  setVariable(kVariable, std::string(50, 'v').c_str());
  // Uses all but 20 bytes of the string area, so the 50-character value cannot be copied into it.
  ModelicaAllocateString(static_cast<std::size_t>(SimplestringSize) - 20);
  EXPECT_EQ(errorText([] { valueOf(kVariable, 0); }),
            std::string("Not enough memory to allocate string for copying environment variable "
                        "\"") +
                kVariable + "\".\n");
}

// The error report of a failed read through the call wrapper names the
// function; a completed call leaves the stack as it was.
TEST_F(EnvironmentTest, GetenvCallNamesItselfInErrorReports) {
  setVariable(kVariable, "value");
  ThreadContext *context = getThreadContext();
  FunctionStackEntry outer{"outerFunction", nullptr};
  // A made-up outer frame and a nonzero state let the test check that a completed getenvCall puts
  // both back unchanged.
  context->functionStack = &outer;
  context->externalCallState = 7;
  GetenvResult result = getenvCall(kVariable, 0);
  EXPECT_STREQ(result.content, "value");
  EXPECT_EQ(context->functionStack, &outer);
  EXPECT_EQ(context->externalCallState, 7);

  failMallocAt(1);
  clearMessages();
  ErrorRecoveryScope scope;
  // run returns false because the body raised an error instead of returning.
  EXPECT_FALSE(scope.run([] { getenvCall(kVariable, 0); }));
  // The report gives the header, the error text, and the function stack from innermost to
  // outermost, ending with an empty line.
  EXPECT_EQ(capturedTexts(),
            (std::vector<std::string>{
                "Error: The following error was detected at time: 0",
                std::string("Not enough memory to allocate string for copying environment "
                            "variable \"") +
                    kVariable + "\".\n",
                "The stack of functions is:", "ModelicaInternal_getenv", "outerFunction", ""}));
  EXPECT_EQ(context->functionStack, &outer); // put back by the recovery point
  // outer is a local, so the context must not keep pointing at it once the test returns.
  context->functionStack = nullptr;
  context->externalCallState = 0;
}

TEST_F(SystemTest, WorkingDirectoryChangesAndReadsBack) {
  // Restores the test's starting directory at scope exit, even when an expectation below fails.
  WorkingDirectory keep(fs::current_path().string());
  fs::create_directory(path("sub"));
  EXPECT_EQ(errorText([&] { changeDirectory(path("sub").c_str()); }), "<completed>");
  EXPECT_EQ(getCurrentDirectory(), path("sub"));
  EXPECT_EQ(errorText([] { changeDirectory(".."); }), "<completed>");
  EXPECT_EQ(getCurrentDirectory(), folder());
  const std::string missing = path("missing");
  EXPECT_EQ(errorText([&] { changeDirectory(missing.c_str()); }),
            "Not possible to change current working directory to\n\"" + missing +
                "\":\nNo such file or directory");
}

int januaryClock(clockid_t, struct timespec *now) {
  now->tv_sec = 1768472430; // 2026-01-15 10:20:30 UTC
  // 456789000 ns is 456.789 ms, which getTime truncates to the expected 456.
  now->tv_nsec = 456789000;
  return 0;
}

TEST_F(SystemTest, TimeIsTheLocalTimeOfOneClockReading) {
  const char *zone = std::getenv("TZ");
  const std::string keptZone = zone != nullptr ? zone : "";
  // With the zone set to UTC, the local time equals the faked UTC reading. The month is expected
  // as 1, which means months are counted from 1.
  setVariable("TZ", "UTC0");
  tzset();
  platform::sys.clock_gettime = januaryClock;
  int ms = 0, sec = 0, min = 0, hour = 0, mday = 0, mon = 0, year = 0;
  getTime(&ms, &sec, &min, &hour, &mday, &mon, &year);
  EXPECT_EQ((std::vector<int>{ms, sec, min, hour, mday, mon, year}),
            (std::vector<int>{456, 30, 20, 10, 15, 1, 2026}));
  // Puts TZ back as it was, or removes it if it was unset, then reloads the zone.
  if (zone != nullptr) {
    setVariable("TZ", keptZone.c_str());
  } else {
    unsetVariable("TZ");
  }
  tzset();

  // The second part needs the real clock, so the defaults are restored here rather than left to
  // TearDown.
  platform::sys = platform::defaultSystemCalls();
  const std::time_t before = std::time(nullptr);
  getTime(&ms, &sec, &min, &hour, &mday, &mon, &year);
  std::tm now{};
  platform::defaultSystemCalls().localtime_r(&before, &now);
  // The year may be one later than the reading taken before the call if a new year begins between
  // the two.
  EXPECT_GE(year, now.tm_year + 1900);
  EXPECT_LE(year, now.tm_year + 1901);
  EXPECT_GE(mon, 1);
  EXPECT_LE(mon, 12);
  EXPECT_GE(ms, 0);
  EXPECT_LE(ms, 999);
}

TEST_F(SystemTest, ProcessIdIsThisProcess) {
  EXPECT_EQ(getProcessId(), static_cast<int>(getpid()));
}

} // namespace
