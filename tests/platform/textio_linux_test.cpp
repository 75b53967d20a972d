// The platform's printf and scanf (platform/textio.h) against glibc's in
// the "C" locale: the same bytes and the same conversions, for a table of
// formats and for many numbers.  Linux only: Windows has no glibc to compare
// with (textio_test.cpp pins the texts that both builds check).
#include "tests/platform/textio_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

using namespace textiotest;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Gives glibc's output in the same "count:text" shape as ours(), so one string comparison checks
// both the returned length and the bytes. The format is passed through, hence the suppressed
// non-literal warning.
std::string glibc(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[8192];
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::to_string(n) + ":" + buffer;
}
#pragma GCC diagnostic pop

// Calls both printers with identical arguments. On failure it prints the stringized argument list,
// so the failing format and value can be seen.
#define EXPECT_SAME_TEXT(...) EXPECT_EQ(ours(__VA_ARGS__), glibc(__VA_ARGS__)) << #__VA_ARGS__

// Crosses all 34 formats with all 21 values, including signed zeros, the smallest subnormal
// 5e-324, values whose rounding carries into the next decade (999999.5, 9.9999e5), infinities and
// a NaN.
TEST(TextioFormat, WritesWhatGlibcWritesForEachConversion) {
  const double values[] = {0.0,        -0.0,      1.0,
                           -1.5,       0.1,       1e-5,
                           123456.789, 1e21,      1e-300,
                           5e-324,     2.5,       0.25,
                           0.125,      1.0 / 3.0, 9.9999e5,
                           999999.5,   1e100,     -2e-8,
                           HUGE_VAL,   -HUGE_VAL, std::numeric_limits<double>::quiet_NaN()};
  const char *formats[] = {"%g",       "%G",    "%e",     "%E",      "%f",       "%F",    "%a",
                           "%A",       "%.0e",  "%.0f",   "%.0g",    "%#.0e",    "%#.0f", "%#g",
                           "%#.3g",    "%.16g", "%.17g",  "%.20e",   "%.3a",     "%#.0a", "%12.4e",
                           "%-12.4e|", "%+g",   "% g",    "%012.3f", "%-+10g|",  "%010a", "%.30f",
                           "%.1f",     "%.2f",  "%10.0f", "%+.3e",   "%020.10g", "%.40g"};
  for (const char *format : formats) {
    for (double v : values) {
      // glibc keeps the digits it chose before rounding carried the value
      // into the next decade: "%#g" of 999999.5 is "1.e+06" there, and
      // "1.00000e+06" as C says and here.
      if (std::strcmp(format, "%#g") == 0 && v == 999999.5) {
        // Here ours must give the 11 characters of "1.00000e+06", where glibc differs.
        EXPECT_EQ(ours(format, v), "11:1.00000e+06");
        continue;
      }
      EXPECT_SAME_TEXT(format, v);
    }
  }
  // The sign of a negated NaN must show as glibc shows it, "-nan".
  EXPECT_SAME_TEXT("%g", -std::numeric_limits<double>::quiet_NaN());
  // Width, '0', '-' and '+' flags applied to infinities and NaN in a single call.
  EXPECT_SAME_TEXT("%08.3f|%-8.3E|%+08g", HUGE_VAL, -HUGE_VAL, std::nan(""));
  // The L length takes long double arguments from the va_list.
  EXPECT_SAME_TEXT("%Lg %.20Le %Lf", 0.1L, 1.0L / 3.0L, 2.5L);
}

// Every double of a sequence that covers the exponent range, in the formats
// the unit prints numbers with.
TEST(TextioFormat, ManyNumbersGiveGlibcsDigits) {
  // A fixed seed makes the 20000 bit patterns the same on every run, so a failure can be
  // reproduced.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  const char *formats[] = {"%.16g", "%.17g", "%g", "%.15g", "%.6e", "%.10f", "%a", "%.4G"};
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    double v;
    const uint64_t bits = state & 0xFFEFFFFFFFFFFFFFull; // no infinities or NaNs
    std::memcpy(&v, &bits, sizeof v);
    // Only "%.10f" contains 'f'. It is skipped for magnitudes above 1e30, and the other seven
    // formats still see those values.
    if (std::fabs(v) > 1e30 && std::strchr(formats[i % 8], 'f') != nullptr) continue;
    const std::string a = ours(formats[i % 8], v);
    const std::string b = glibc(formats[i % 8], v);
    // Each mismatch is reported with glibc's text. checked counts mismatches, and the loop stops
    // at the sixth so a systematic difference does not flood the output.
    if (a != b) {
      ADD_FAILURE() << formats[i % 8] << " of " << b;
      if (++checked > 5) break;
    }
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Has the same signature as scanOurs, so scanInto can drive either scanner with identical targets.
int scanGlibc(const char *text, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsscanf(text, format, args);
  va_end(args);
  return n;
}
#pragma GCC diagnostic pop

// Each case is scanned twice into fresh ScanResults whose sentinel defaults (-2, -1, "-") reveal
// which targets a scanner left untouched. describe gives a readable diff. operator== compares the
// floating targets bit by bit, so 0 against -0 or differing NaN bits also fail.
TEST(TextioScan, ReadsWhatGlibcReads) {
  struct Case {
    const char *text;
    const char *format;
  };
  const Case cases[] = {{" 42 -7", "%d %d"},
                        {"0x1A 017", "%i %i"},
                        {"12abc", "%d%s"},
                        {"-", "%d"},
                        {"", "%d"},
                        {"   ", " %d"},
                        {"3.25", "%lg"},
                        {"-1.5e-3 2", "%lg %lg"},
                        {"1e", "%lg"},
                        {"1e+", "%lg"},
                        {".5", "%lg"},
                        {"5.", "%lg"},
                        {"inf nan", "%lg %lg"},
                        {"-Infinity", "%lg"},
                        {"NaN(123)", "%lg"},
                        {"infin", "%lg"},
                        {"in", "%lg"},
                        {"1e5x", "%lg"},
                        {"0x1.8p3", "%lg"},
                        {"0x", "%lg"},
                        {"1e400 1e-400", "%lg %lg"},
                        {"2.5", "%g"},
                        {"1.5,", " %g,"},
                        {"abc def", "%s %s"},
                        {"a[b]", "%[^[]"},
                        {"<= x)", " %[<>=] %s)"},
                        {"12/3/4", "%i/%i/%i"},
                        {"7//8", "%i//%i"},
                        {"word rest", "%63s%n"},
                        {"x", "%c"},
                        {"3.5 q", "%lg %c"},
                        {"4294967295", "%u"},
                        {"-1", "%u"},
                        {"99999999999", "%d"},
                        {"#include \"f.h\"", "#include \"%63[^\"]\""},
                        {"1,2,3,4,", "%i,%i,%i,%i,"},
                        {"%", "%%"},
                        {"12 34", "%1d%d"},
                        {"abc", "%2c"},
                        {"  x", "%c"},
                        {"1.5e3x", "%lg%c"},
                        {"0777 0xff", "%o %x"},
                        {"+5", "%d"},
                        {"00012.500e+0001", "%lg"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " on \"" + c.text + "\"");
    ScanResult a, b;
    scanInto(scanOurs, c.text, c.format, a);
    scanInto(scanGlibc, c.text, c.format, b);
    EXPECT_EQ(describe(a), describe(b));
    EXPECT_TRUE(a == b);
  }
}

// A different seed from the formatting test. Texts alternate between "%.17g" and "%.12e". The
// latter has fewer digits than a double needs, so rounding the decimal text to the nearest double
// must agree with glibc's. ASSERT stops at the first difference.
TEST(TextioScan, ReadsManyNumbersToGlibcsBits) {
  uint64_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    double v;
    const uint64_t bits = state & 0xFFEFFFFFFFFFFFFFull;
    std::memcpy(&v, &bits, sizeof v);
    char text[64];
    // The text comes from the C library's snprintf, so the scan is tested on input that ours() did
    // not produce.
    std::snprintf(text, sizeof text, i % 2 ? "%.17g" : "%.12e", v);
    double a = 0, b = 0;
    ASSERT_EQ(scanOurs(text, "%lg", &a), scanGlibc(text, "%lg", &b)) << text;
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << text;
  }
}

} // namespace
