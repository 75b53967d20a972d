// String and scanning functions.
#include <climits>
#include <cstring>
#include <string>

#include "tests/modelica/support.h"
#include "tests/support/threads.h"

namespace {

using StringTest = RuntimeTest;

// Indices are 1-based and both ends are included. With an end of -999 the result is just the
// character at the start index.
TEST_F(StringTest, SubstringTakesTheCharactersBetweenBothIndices) {
  EXPECT_STREQ(stringSubstring("abcdef", 2, 4), "bcd");
  EXPECT_STREQ(stringSubstring("abcdef", 3, -999), "c");
  EXPECT_STREQ(stringSubstring("abcdef", 1, 6), "abcdef");
  EXPECT_STREQ(stringSubstring("abcdef", 6, 6), "f");
}

// Each case gives the exact message for a start below 1, an end below the start, or an end past
// the length of 6.
TEST_F(StringTest, SubstringIndicesOutsideTheStringAreErrors) {
  struct Case {
    int start, end;
    std::string text;
  };
  const Case cases[] = {
      {0, 2,
       "Wrong call of Utilities.Strings.substring:\n  startIndex = 0 (has to be > 0).\n  string"
       "     = \"abcdef\"\n"},
      {4, 2,
       "Wrong call of  Utilities.Strings.substring:\n  startIndex = 4\n  endIndex   = 2 (>= "
       "startIndex required)\n  string     = \"abcdef\"\n"},
      {2, 7,
       "Wrong call of Utilities.Strings.substring:\n  endIndex = 7 (<= 6 required "
       "(=length(string)).\n  string   = \"abcdef\"\n"},
      {8, -999,
       "Wrong call of Utilities.Strings.substring:\n  endIndex = 8 (<= 6 required "
       "(=length(string)).\n  string   = \"abcdef\"\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ", " + std::to_string(c.end));
    EXPECT_EQ(errorText([&] { stringSubstring("abcdef", c.start, c.end); }), c.text);
  }
}

// Results are 1 for less, 2 for equal and 3 for greater. Without case sensitivity, lower-case
// forms are compared, so "abc" vs "ABD" gives 1. With it, 'a' (97) is greater than 'A' (65), which
// gives 3. A shorter prefix is less. A null on either side gives 2.
TEST_F(StringTest, CompareOrdersBytesOrLowerCaseForms) {
  struct Case {
    const char *a, *b;
    int caseSensitive, result;
  };
  const Case cases[] = {
      {"abc", "ABD", 0, 1}, {"ABD", "abc", 0, 3}, {"abc", "ABC", 0, 2}, {"a", "A", 1, 3},
      {"A", "a", 1, 1},     {"ab", "abc", 0, 1},  {"abc", "ab", 0, 3},  {"", "", 0, 2},
      {nullptr, "a", 1, 2}, {"a", nullptr, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "null") + " vs " + (c.b ? c.b : "null"));
    EXPECT_EQ(stringCompare(c.a, c.b, c.caseSensitive), c.result);
  }
}

// skipWhiteSpace returns the 1-based index of the first non-blank character, so "  \t\nx" from 1
// gives 5. countDigits counts the digits from the index, so "a123b" from 2 gives 3, from 1 gives
// 0, and an index at or outside the end gives 0.
TEST_F(StringTest, LengthWhiteSpaceAndDigits) {
  EXPECT_EQ(stringLength(""), 0);
  EXPECT_EQ(stringLength("abc"), 3);
  EXPECT_EQ(skipWhiteSpace("  \t\nx", 1), 5);
  EXPECT_EQ(skipWhiteSpace("   ", 2), 4); // stops at the terminator
  EXPECT_EQ(skipWhiteSpace("ab", 4), 4);  // outside: unchanged
  EXPECT_EQ(skipWhiteSpace("ab", 0), 0);
  EXPECT_EQ(countDigits("a123b", 2), 3);
  EXPECT_EQ(countDigits("a123b", 1), 0);
  EXPECT_EQ(countDigits("12", 3), 0);
  EXPECT_EQ(countDigits("12", 9), 0);
  EXPECT_EQ(countDigits("12", -5), 0);
}

// next is the index just past the token, or the start index when there is none. A nonzero
// unsignedNumber refuses a sign.
struct IntegerCase {
  const char *text;
  int start, unsignedNumber, next, value;
};

// In "  -42 more" from 1, two blanks are skipped and "-42" takes indices 3 to 5, so next is 6. A
// number followed by '.', 'e' or 'E' is a real, so no integer token is taken.
TEST_F(StringTest, ScanInteger) {
  const IntegerCase cases[] = {
      {"  -42 more", 1, 0, 6, -42},
      {"+7", 1, 0, 3, 7},
      {"7x", 1, 0, 2, 7},
      {"3.5", 1, 0, 1, 0}, // a real is not an integer
      {"3e5", 1, 0, 1, 0},
      {"3E5", 1, 0, 1, 0},
      {"-42", 1, 1, 1, 0}, // unsigned: no sign
      {"42", 1, 1, 3, 42},
      {"42", 1, 2, 1, 0},
      {"-", 1, 0, 1, 0},
      {"", 1, 0, 1, 0},
      {"x1", 2, 0, 3, 1},
      {"2147483647", 1, 0, 11, INT_MAX},
      {"2147483648", 1, 0, 11, INT_MAX}, // saturates as a 32-bit long does
      {"-2147483649", 1, 0, 12, INT_MIN},
      {"99999999999999999999999", 1, 0, 24, INT_MAX},
      {"12", 0, 0, 0, 0}, // start outside the string
      {"12", 4, 0, 4, 0},
      {"12", 3, 0, 3, 0}, // the terminator's index holds no token
  };
  for (const IntegerCase &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.start));
    ScanIntegerResult result = scanIntegerCall(c.text, c.start, c.unsignedNumber);
    EXPECT_EQ(result.nextIndex, c.next);
    EXPECT_EQ(result.value, c.value);
  }
  const std::string ninetyNine(99, '1'), hundred(100, '1');
  // 99 digits are accepted (next 100), but 100 characters are refused, whether they are 100 digits
  // or a sign and 99 digits.
  EXPECT_EQ(scanIntegerCall(ninetyNine.c_str(), 1, 0).nextIndex, 100);
  EXPECT_EQ(scanIntegerCall(("-" + ninetyNine).c_str(), 1, 0).nextIndex, 1);
  EXPECT_EQ(scanIntegerCall(hundred.c_str(), 1, 0).nextIndex, 1);
}

// Fields as in IntegerCase, with a double result.
struct RealCase {
  const char *text;
  int start, unsignedNumber, next;
  double value;
};

// An exponent with no digits ("1e", "1e+") or a lone '.' gives no token. "0x10" stops after the
// "0", and " 2.5e-3," stops before the comma at index 8. With unsignedNumber set, "+1.5" is
// refused.
TEST_F(StringTest, ScanReal) {
  const RealCase cases[] = {
      {"1e5", 1, 0, 4, 100000.0}, {"1e", 1, 0, 1, 0.0},          {"1e+", 1, 0, 1, 0.0},
      {"-.5", 1, 0, 4, -0.5},     {" 2.5e-3,", 1, 0, 8, 0.0025}, {"5.", 1, 0, 3, 5.0},
      {".", 1, 0, 1, 0.0},        {"-", 1, 0, 1, 0.0},           {"+1.5", 1, 1, 1, 0.0},
      {"1.5", 1, 1, 4, 1.5},      {"1,5", 1, 0, 2, 1.0}, // a comma ends the number in any locale
      {"x", 1, 0, 1, 0.0},        {"0x10", 1, 0, 2, 0.0},        {"inf", 1, 0, 1, 0.0},
      {"1.5", 0, 0, 0, 0.0},      {"1.5", 5, 0, 5, 0.0},
  };
  for (const RealCase &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.start));
    ScanRealResult result = scanRealCall(c.text, c.start, c.unsignedNumber);
    EXPECT_EQ(result.nextIndex, c.next);
    EXPECT_EQ(result.value, c.value);
  }
  // "1." and 98 zeros, 100 characters in all, are refused. Its first 99 characters are accepted,
  // with next 100.
  const std::string longNumber = "1." + std::string(98, '0');
  EXPECT_EQ(scanRealCall(longNumber.c_str(), 1, 0).nextIndex, 1);
  EXPECT_EQ(scanRealCall(longNumber.substr(0, 99).c_str(), 1, 0).nextIndex, 100);
}

// The literal keeps its backslash escapes as written. next points past the closing quote: "
// \"ab\"" has 6 characters, so next is 7. An unterminated, missing or empty literal, or a start on
// the closing quote, gives next equal to start.
TEST_F(StringTest, ScanString) {
  struct Case {
    const char *text;
    int start, next;
    const char *string;
  };
  const Case cases[] = {
      {"  \"ab\"", 1, 7, "ab"},
      {"\"\"", 1, 1, ""}, // an empty literal is no token
      {"\"a\\\"b\" x", 1, 7, "a\\\"b"},
      {"\"open", 1, 1, ""},
      {"ab", 1, 1, ""},
      {"\"x\"", 3, 3, ""},
      {"\"x\"", 4, 4, ""},
      {"\"x\"", 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ScanStringResult result = scanStringCall(c.text, c.start);
    EXPECT_EQ(result.nextIndex, c.next);
    EXPECT_STREQ(result.string, c.string);
  }
}

// An identifier must begin with a letter, so "_x", "9a" and non-ASCII bytes give none. "  ab9 "
// ends before the trailing blank at 6. A start outside the string, even -1, is returned unchanged.
TEST_F(StringTest, ScanIdentifier) {
  struct Case {
    const char *text;
    int start, next;
    const char *identifier;
  };
  const Case cases[] = {
      {"_x", 1, 1, ""}, {"x_1+y", 1, 4, "x_1"}, {"  ab9 ", 1, 6, "ab9"}, {"9a", 1, 1, ""},
      {"a", 2, 2, ""},  {"a", 3, 3, ""},        {"a", -1, -1, ""},       {"\xe9t\xe9", 1, 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ScanIdentifierResult result = scanIdentifierCall(c.text, c.start);
    EXPECT_EQ(result.nextIndex, c.next);
    EXPECT_STREQ(result.identifier, c.identifier);
  }
}

TEST_F(StringTest, DuplicatedStringsLiveInTheCharacterArea) {
  // The first copy is placed at the current mark of the character area.
  char *start = getStringMark();
  char *copy = ModelicaDuplicateString("text");
  EXPECT_EQ(copy, start);
  EXPECT_STREQ(copy, "text");
  EXPECT_EQ(errorText([] { ModelicaDuplicateString(nullptr); }),
            "ModelicaDuplicateString with null-pointer");
  EXPECT_STREQ(stringOrEmpty(nullptr), "");
  EXPECT_STREQ(stringOrEmpty("x"), "x");

  EXPECT_EQ(duplicateStringWithErrorReturn(nullptr), nullptr);
  EXPECT_STREQ(duplicateStringWithErrorReturn("abc"), "abc");
  // This leaves 6 bytes free. "abcdef" needs 7 with its terminator, so it gives null and no error,
  // while "abc" needs 4 and fits.
  ModelicaAllocateString(
      static_cast<std::size_t>(getThreadContext()->Endsimplestring - getStringMark()) - 6);
  EXPECT_EQ(duplicateStringWithErrorReturn("abcdef"), nullptr);
  EXPECT_STREQ(duplicateStringWithErrorReturn("abc"), "abc");
}

TEST(StringsWithoutBuffers, ErrorReturnCopyMakesTheBuffersFirst) {
  // On a new thread that has no string buffers yet, the copy must still succeed. endEvaluation
  // then ends the thread's evaluation.
  testsupport::Thread fresh([] {
    char *copy = duplicateStringWithErrorReturn("fresh");
    EXPECT_STREQ(copy, "fresh");
    endEvaluation();
  });
  fresh.join();
}

} // namespace
