// printf and scanf as the platform writes them out for the Windows side
// (platform/textio.h), against glibc's in the "C" locale: the same bytes and
// the same conversions, for a table of formats and for many numbers.
#include "platform/textio.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

std::string ours(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[8192];
  const int n = platform::textio::formatToBuffer(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::to_string(n) + ":" + buffer;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string glibc(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[8192];
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::to_string(n) + ":" + buffer;
}
#pragma GCC diagnostic pop

#define EXPECT_SAME_TEXT(...) EXPECT_EQ(ours(__VA_ARGS__), glibc(__VA_ARGS__)) << #__VA_ARGS__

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
        EXPECT_EQ(ours(format, v), "11:1.00000e+06");
        continue;
      }
      EXPECT_SAME_TEXT(format, v);
    }
  }
  EXPECT_SAME_TEXT("%g", -std::numeric_limits<double>::quiet_NaN());
  EXPECT_SAME_TEXT("%08.3f|%-8.3E|%+08g", HUGE_VAL, -HUGE_VAL, std::nan(""));
  EXPECT_SAME_TEXT("%Lg %.20Le %Lf", 0.1L, 1.0L / 3.0L, 2.5L);
}

TEST(TextioFormat, WritesIntegersCharactersStringsAndCounts) {
  EXPECT_SAME_TEXT("%d %i %u %o %x %X", -42, 17, 42u, 8u, 255u, 255u);
  EXPECT_SAME_TEXT("%5d|%-5d|%05d|%+d|% d|%.3d|%.0d|%5.3d", 42, 42, -42, 42, 42, 7, 0, -7);
  EXPECT_SAME_TEXT("%#o %#x %#X %#o %#x", 8u, 255u, 255u, 0u, 0u);
  EXPECT_SAME_TEXT("%hhd %hd %ld %lld %jd %zd %td", 300, 70000, -5L, -1234567890123LL,
                   static_cast<intmax_t>(-3), static_cast<ssize_t>(9), static_cast<ptrdiff_t>(-9));
  EXPECT_SAME_TEXT("%hhu %hu %lu %llu %zu %llx", 300, 70000, 5UL, 18446744073709551615ULL,
                   static_cast<size_t>(9), 0xABCDEF0123ULL);
  EXPECT_SAME_TEXT("%d %d", std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  EXPECT_SAME_TEXT("%c|%3c|%-3c|", 'a', 'b', 'c');
  EXPECT_SAME_TEXT("%s|%10s|%-10s|%.2s|%*s|%-*.*s|", "text", "text", "text", "text", 6, "ab", 6, 1,
                   "xyz");
  EXPECT_SAME_TEXT("%s|%.3s|%.8s", static_cast<const char *>(nullptr),
                   static_cast<const char *>(nullptr), static_cast<const char *>(nullptr));
  EXPECT_SAME_TEXT("%ls|%5ls|%.1ls", L"wide", L"ab", L"xyz");
  EXPECT_SAME_TEXT("%p %p", static_cast<void *>(nullptr), reinterpret_cast<void *>(0x1234));
  EXPECT_SAME_TEXT("%%|%5%|100%% done");
  EXPECT_SAME_TEXT("%*d|%-*d|%.*f|%*.*e", -6, 1, 4, 2, 3, 1.5, 12, 2, 3.25);
  int n1 = 0, n2 = 0;
  ours("abc%n de%n", &n1, &n2);
  EXPECT_EQ(n1, 3);
  EXPECT_EQ(n2, 6);
}

TEST(TextioFormat, BoundsTheBufferAndCountsTheWholeText) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  va_list none{};
  (void)none;
  const auto format = [&](std::size_t size, const char *f, ...) {
    va_list args;
    va_start(args, f);
    const int n = platform::textio::formatToBuffer(buffer, size, f, args);
    va_end(args);
    return n;
  };
  EXPECT_EQ(format(8, "%s", "abcdefghij"), 10);
  EXPECT_STREQ(buffer, "abcdefg");
  buffer[0] = '#';
  EXPECT_EQ(format(0, "%d", 12345), 5);
  EXPECT_EQ(buffer[0], '#') << "a buffer of size 0 is not written";
  EXPECT_EQ(format(8, "%y"), -1) << "an unknown conversion";
}

// Every double of a sequence that covers the exponent range, in the formats
// the unit prints numbers with.
TEST(TextioFormat, ManyNumbersGiveGlibcsDigits) {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  const char *formats[] = {"%.16g", "%.17g", "%g", "%.15g", "%.6e", "%.10f", "%a", "%.4G"};
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    double v;
    const uint64_t bits = state & 0xFFEFFFFFFFFFFFFFull; // no infinities or NaNs
    std::memcpy(&v, &bits, sizeof v);
    if (std::fabs(v) > 1e30 && std::strchr(formats[i % 8], 'f') != nullptr) continue;
    const std::string a = ours(formats[i % 8], v);
    const std::string b = glibc(formats[i % 8], v);
    if (a != b) {
      ADD_FAILURE() << formats[i % 8] << " of " << b;
      if (++checked > 5) break;
    }
  }
}

// The scans against glibc's: the count and every stored value.
struct ScanResult {
  int count = -2;
  int i1 = -1, i2 = -1;
  unsigned u = 0;
  double d1 = -1, d2 = -1;
  float f = -1;
  char word[64] = "-";
  char set[64] = "-";
  char c = '-';
  int consumed = -1;
  bool operator==(const ScanResult &o) const {
    return count == o.count && i1 == o.i1 && i2 == o.i2 && u == o.u &&
           std::memcmp(&d1, &o.d1, sizeof d1) == 0 && std::memcmp(&d2, &o.d2, sizeof d2) == 0 &&
           std::memcmp(&f, &o.f, sizeof f) == 0 && std::strcmp(word, o.word) == 0 &&
           std::strcmp(set, o.set) == 0 && c == o.c && consumed == o.consumed;
  }
};

int scanOurs(const char *text, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int n = platform::textio::scanText(text, format, args);
  va_end(args);
  return n;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int scanGlibc(const char *text, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsscanf(text, format, args);
  va_end(args);
  return n;
}
#pragma GCC diagnostic pop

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
    // One set of targets per format shape: every conversion above stores
    // into the target of its kind in order.
    const std::string f = c.format;
    auto run = [&](auto scan, ScanResult &r) {
      if (f == "%d %d" || f == "%i %i" || f == "%1d%d" || f == "%i//%i") {
        r.count = scan(c.text, c.format, &r.i1, &r.i2);
      } else if (f == "%d%s") {
        r.count = scan(c.text, c.format, &r.i1, r.word);
      } else if (f == "%d" || f == " %d" || f == "%o %x") {
        r.count =
            f == "%o %x" ? scan(c.text, c.format, &r.u, &r.i1) : scan(c.text, c.format, &r.i1);
      } else if (f == "%lg" || f == "%lg %lg") {
        r.count = scan(c.text, c.format, &r.d1, &r.d2);
      } else if (f == "%g" || f == " %g,") {
        r.count = scan(c.text, c.format, &r.f);
      } else if (f == "%s %s") {
        r.count = scan(c.text, c.format, r.word, r.set);
      } else if (f == "%[^[]" || f == "#include \"%63[^\"]\"") {
        r.count = scan(c.text, c.format, r.set);
      } else if (f == " %[<>=] %s)") {
        r.count = scan(c.text, c.format, r.set, r.word);
      } else if (f == "%i/%i/%i") {
        r.count = scan(c.text, c.format, &r.i1, &r.i2, &r.u);
      } else if (f == "%63s%n") {
        r.count = scan(c.text, c.format, r.word, &r.consumed);
      } else if (f == "%c") {
        r.count = scan(c.text, c.format, &r.c);
      } else if (f == "%lg %c" || f == "%lg%c") {
        r.count = scan(c.text, c.format, &r.d1, &r.c);
      } else if (f == "%u") {
        r.count = scan(c.text, c.format, &r.u);
      } else if (f == "%i,%i,%i,%i,") {
        r.count = scan(c.text, c.format, &r.i1, &r.i2, &r.u, &r.consumed);
      } else if (f == "%%") {
        r.count = scan(c.text, c.format);
      } else if (f == "%2c") {
        r.count = scan(c.text, c.format, r.word);
      } else {
        FAIL() << "no targets for " << f;
      }
    };
    run(scanOurs, a);
    run(scanGlibc, b);
    EXPECT_EQ(a.count, b.count);
    EXPECT_TRUE(a == b) << "values differ: " << a.i1 << "/" << b.i1 << " " << a.d1 << "/" << b.d1
                        << " " << a.word << "/" << b.word << " " << a.set << "/" << b.set;
  }
}

TEST(TextioScan, ReadsManyNumbersToGlibcsBits) {
  uint64_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    double v;
    const uint64_t bits = state & 0xFFEFFFFFFFFFFFFFull;
    std::memcpy(&v, &bits, sizeof v);
    char text[64];
    std::snprintf(text, sizeof text, i % 2 ? "%.17g" : "%.12e", v);
    double a = 0, b = 0;
    ASSERT_EQ(scanOurs(text, "%lg", &a), scanGlibc(text, "%lg", &b)) << text;
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << text;
  }
}

TEST(TextioScan, StreamsGiveBackOneCharacterAndReadOn) {
  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fputs(" 0.125\r\n1.5 2.5 -3.5\r\nname[ x", file);
  std::rewind(file);
  const auto scan = [&](const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = platform::textio::scanStream(file, format, args);
    va_end(args);
    return n;
  };
  double x = 0, y = 0, z = 0;
  EXPECT_EQ(scan(" %lg", &x), 1);
  EXPECT_EQ(x, 0.125);
  EXPECT_EQ(scan(" %lg %lg %lg", &x, &y, &z), 3);
  EXPECT_EQ(x + y + z, 0.5);
  char name[256], next[2];
  EXPECT_EQ(scan(" %255[^\\[]255s", name), 1);
  EXPECT_STREQ(name, "name");
  EXPECT_EQ(scan("%1s", next), 1);
  EXPECT_STREQ(next, "[");
  EXPECT_EQ(scan("%lg", &x), 0) << "x is no number";
  EXPECT_EQ(std::fgetc(file), 'x') << "the character that ended the field is given back";
  EXPECT_EQ(scan("%lg", &x), EOF);
  std::fclose(file);
}

} // namespace
