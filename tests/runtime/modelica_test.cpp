// The utility interface of external functions.
#include "source/ModelicaUtilities.h"
#include "source/error_path.h"
#include "source/matrixop.h"
#include "tests/runtime/support.h"

#include <cstring>
#include <functional>
#include <string>

namespace {

using ModelicaTest = RuntimeTest;

// Runs body inside an error-recovery scope and gives true when the scope's run reports failure,
// that is when the body raised a model error instead of returning.
bool fails(const std::function<void()> &body) {
  ErrorRecoveryScope scope;
  return !scope.run(body);
}

// Packs its arguments into a va_list so the va_list form of the message call can be tested;
// vformatError below does the same for errors.
void vformatMessage(const char *format, ...) {
  va_list args;
  va_start(args, format);
  ModelicaVFormatMessage(format, args);
  va_end(args);
}

void vformatError(const char *format, ...) {
  va_list args;
  va_start(args, format);
  ModelicaVFormatError(format, args);
  va_end(args);
}

// Messages and warnings both arrive with emit 0 and level 0, and a warning gains the "Warning: "
// prefix and a trailing newline, while the instance status stays 0.
TEST_F(ModelicaTest, MessagesAndWarningsBecomePendingLevelZeroText) {
  ModelicaMessage("plain 100%");
  ModelicaFormatMessage("%d items at %.2f", 3, 0.5);
  vformatMessage("%s-%s", "a", "b");
  ModelicaWarning("low level");
  ModelicaFormatWarning("value %g", 2.5);
  EXPECT_EQ(capturedMessages(), (std::vector<CapturedMessage>{{"plain 100%", 0, 0},
                                                              {"3 items at 0.50", 0, 0},
                                                              {"a-b", 0, 0},
                                                              {"Warning: low level\n", 0, 0},
                                                              {"Warning: value 2.5\n", 0, 0}}));
  EXPECT_EQ(fakeInstance().status, 0);
}

TEST_F(ModelicaTest, FormattedTextIsCutAtItsBuffer) {
  const std::string big(5000, 'b');
  ModelicaFormatMessage("%s", big.c_str());
  ModelicaFormatWarning("%s", big.c_str());
  const auto texts = capturedTexts();
  ASSERT_EQ(texts.size(), 2u);
  // A 5000-character argument comes back as 3999 characters: the text is cut to fit a buffer with
  // room for its terminator.
  EXPECT_EQ(texts[0], std::string(3999, 'b'));
  EXPECT_EQ(texts[1].size(), 3999u);
  // The warning prefix counts against the same limit, so its text is also 3999 characters long.
  EXPECT_EQ(texts[1].substr(0, 9), "Warning: ");
}

TEST_F(ModelicaTest, ErrorsAreModelErrors) {
  struct Case {
    const char *name;
    std::function<void()> call;
    const char *text;
  };
  const Case cases[] = {
      {"ModelicaError", [] { ModelicaError("file not found"); }, "file not found"},
      {"ModelicaFormatError", [] { ModelicaFormatError("code %d", 42); }, "code 42"},
      {"ModelicaVFormatError", [] { vformatError("%s!", "bad"); }, "bad!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Messages and status are reset for each case, so a case sees only its own output.
    clearMessages();
    fakeInstance().status = 0;
    EXPECT_TRUE(fails(c.call));
    EXPECT_EQ(fakeInstance().status, 1);
    // Each error produces two messages with emit 1 and level 2, a header naming the time and then
    // the text, and sets the status to 1.
    EXPECT_EQ(capturedMessages(),
              (std::vector<CapturedMessage>{
                  {"Error: The following error was detected at time: 0", 1, 2}, {c.text, 1, 2}}));
  }
}

TEST_F(ModelicaTest, AllocatedStringsAreTerminatedAndLiveInTheCharacterArea) {
  char *start = getStringMark();
  char *s = ModelicaAllocateString(5);
  // Strings are taken upward from the mark, and a length-5 string uses 6 characters with its
  // terminator, so the next one, even of length 0, starts 6 further on.
  EXPECT_EQ(s, start);
  EXPECT_EQ(s[5], '\0');
  EXPECT_EQ(getStringMark(), start + 6);
  char *t = ModelicaAllocateStringWithErrorReturn(0);
  EXPECT_EQ(t, start + 6);
  EXPECT_EQ(t[0], '\0');
}

// The error-returning allocation gives null exactly where the plain one fails.
TEST_F(ModelicaTest, ErrorReturnMatchesThePlainAllocationAtTheBoundary) {
  const std::size_t used = 100;
  // A length far beyond the buffers that does not wrap an address around
  // (1 TB; 1 GB where addresses have 32 bits), and the largest one.
  const std::size_t huge = std::size_t(1) << (sizeof(std::size_t) == 8 ? 40 : 30);
  // 9898 to 9900 sit around the point where 100 used characters plus len plus 1 meets the area's
  // end; for ~size_t(0), len+1 wraps to zero.
  for (std::size_t len : {std::size_t(0), std::size_t(9898), std::size_t(9899), std::size_t(9900),
                          huge, ~std::size_t(0)}) {
    SCOPED_TRACE(len);
    endEvaluation();
    ModelicaAllocateString(used - 1); // 100 characters used
    char *const mark = getStringMark();
    char *quiet = ModelicaAllocateStringWithErrorReturn(len);
    // The mark is put back so the plain call starts from the same 100 used characters as the
    // error-returning one, whether or not that one succeeded.
    setStringMark(mark);
    clearMessages();
    bool plainFailed = fails([&] { ModelicaAllocateString(len); });
    EXPECT_EQ(quiet == nullptr, plainFailed);
    if (plainFailed) {
      // A failing plain allocation leaves the mark where it was, and its second message names the
      // failed room check.
      EXPECT_EQ(capturedTexts().at(1), "  Room to allocate string\n  Failed condition: "
                                       "stringmark+len+1<Endsimplestring");
      EXPECT_EQ(getStringMark(), mark);
    }
  }
}

} // namespace
