// The platform's printf and scanf (platform/textio.h), on every build:
// tables of formats and scans with the texts and values that glibc's give
// in the "C" locale, pinned here (textio_linux_test.cpp compares with glibc
// itself, where there is one).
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

// HUGE_VAL as a double is positive infinity on the IEEE platforms these texts assume.
constexpr double kInf = HUGE_VAL;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TextioFormat, WritesTheTextOfEachConversion) {
  struct Case {
    const char *format;
    double value;
    const char *text; // the length, ':', the text
  };
  // Each text is the returned length, ':', then the bytes. Worked examples: "%g" of 123456.789
  // rounds to six significant digits, "123457". "%.0f" rounds exact halves to even: 0.5 gives "0",
  // 2.5 gives "2", 3.5 gives "4". "%.2f" of 2.675 gives "2.67" because the nearest double lies
  // just below 2.675. "%g" of 999999.5 rounds to 1000000, whose exponent 6 is not below the
  // precision 6, so it is written "1e+06".
  const Case cases[] = {
      {"%g", 0.0, "1:0"},
      {"%g", -0.0, "2:-0"},
      {"%g", 0.1, "3:0.1"},
      {"%g", 1e-5, "5:1e-05"},
      {"%g", 123456.789, "6:123457"},
      {"%g", 1e21, "5:1e+21"},
      {"%g", 5e-324, "12:4.94066e-324"},
      {"%g", kInf, "3:inf"},
      {"%g", -kInf, "4:-inf"},
      {"%g", kNaN, "3:nan"},
      {"%g", -kNaN, "4:-nan"},
      {"%G", 1e-300, "6:1E-300"},
      {"%G", kNaN, "3:NAN"},
      {"%e", 1.0, "12:1.000000e+00"},
      {"%e", 1e-5, "12:1.000000e-05"},
      {"%e", 5e-324, "13:4.940656e-324"},
      {"%e", 1e100, "13:1.000000e+100"},
      {"%E", -2e-8, "13:-2.000000E-08"},
      {"%E", kInf, "3:INF"},
      {"%f", 0.1, "8:0.100000"},
      {"%f", 1e21, "29:1000000000000000000000.000000"},
      {"%f", -0.0, "9:-0.000000"},
      {"%f", -1.5, "9:-1.500000"},
      {"%F", kInf, "3:INF"},
      {"%F", kNaN, "3:NAN"},
      {"%a", 1.0, "6:0x1p+0"},
      {"%a", -1.5, "9:-0x1.8p+0"},
      {"%a", 0.1, "20:0x1.999999999999ap-4"},
      {"%a", 5e-324, "23:0x0.0000000000001p-1022"},
      {"%a", 0.0, "6:0x0p+0"},
      {"%A", 0.1, "20:0X1.999999999999AP-4"},
      {"%.0e", 2.5, "5:2e+00"},
      {"%.0e", 999999.5, "5:1e+06"},
      {"%.0f", 2.5, "1:2"},
      {"%.0f", 0.5, "1:0"},
      {"%.0f", 3.5, "1:4"},
      {"%.0g", 0.25, "3:0.2"},
      {"%#.0e", 1.0, "6:1.e+00"},
      {"%#.0f", 2.5, "2:2."},
      {"%#g", 1.0, "7:1.00000"},
      {"%#.3g", 0.125, "5:0.125"},
      {"%.16g", 0.1, "3:0.1"},
      {"%.16g", 1.0 / 3.0, "18:0.3333333333333333"},
      {"%.17g", 0.1, "19:0.10000000000000001"},
      {"%.17g", 1e21, "5:1e+21"},
      {"%.20e", 1.0 / 3.0, "26:3.33333333333333314830e-01"},
      {"%.3a", 1.0 / 3.0, "10:0x1.555p-2"},
      {"%.3a", 999999.5, "11:0x1.e84p+19"},
      {"%#.0a", 1.0, "7:0x1.p+0"},
      {"%12.4e", -1.5, "12: -1.5000e+00"},
      {"%-12.4e|", 0.25, "13:2.5000e-01  |"},
      {"%+g", 2.5, "4:+2.5"},
      {"% g", 2.5, "4: 2.5"},
      {"%012.3f", -1.5, "12:-0000001.500"},
      {"%012.3f", kInf, "12:         inf"},
      {"%-+10g|", 0.125, "11:+0.125    |"},
      {"%010a", 1.0, "10:0x00001p+0"},
      {"%.30f", 0.1, "32:0.100000000000000005551115123126"},
      {"%.1f", 0.25, "3:0.2"},
      {"%.2f", 0.125, "4:0.12"},
      {"%.2f", 2.675, "4:2.67"},
      {"%10.0f", 123456.789, "10:    123457"},
      {"%+.3e", 1e21, "10:+1.000e+21"},
      {"%020.10g", -2e-8, "20:-000000000000002e-08"},
      {"%.40g", 0.1, "42:0.1000000000000000055511151231257827021182"},
      {"%g", 9.9999e5, "6:999990"},
      {"%g", 999999.5, "5:1e+06"},
      {"%.4G", 1e-300, "6:1E-300"},
  };
  // The trace shows the value in its shortest exact form, so a failing case names the exact
  // double.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " of " + shortest(c.value));
    EXPECT_EQ(ours(c.format, c.value), c.text);
  }
  // Digits chosen before rounding carried the value into the next decade
  // are chosen again: "%#g" of 999999.5 is "1.00000e+06" as C says (glibc
  // writes "1.e+06").
  EXPECT_EQ(ours("%#g", 999999.5), "11:1.00000e+06");
  // For inf and nan the '0' flag pads with spaces, not zeros, while '+' still adds a sign: "%+08g"
  // of NaN gives "    +nan".
  EXPECT_EQ(ours("%08.3f|%-8.3E|%+08g", kInf, -kInf, kNaN), "26:     inf|-INF    |    +nan");
  EXPECT_EQ(ours("%Lg %.20Le %Lf", 0.1L, 1.0L / 3.0L, 2.5L),
            "39:0.1 3.33333333333333333342e-01 2.500000");
}

TEST(TextioFormat, WritesIntegersCharactersStringsAndCounts) {
  // Length modifiers narrow the converted value: "%hhd" of 300 gives 300 - 256 = 44, and "%hd" of
  // 70000 gives 70000 - 65536 = 4464. "%.0d" of 0 writes no digits at all.
  EXPECT_EQ(ours("%d %i %u %o %x %X", -42, 17, 42u, 8u, 255u, 255u), "18:-42 17 42 10 ff FF");
  EXPECT_EQ(ours("%5d|%-5d|%05d|%+d|% d|%.3d|%.0d|%5.3d", 42, 42, -42, 42, 42, 7, 0, -7),
            "36:   42|42   |-0042|+42| 42|007|| -007");
  // The '#' flag adds no prefix to a zero, so "%#o" and "%#x" of 0 both write "0".
  EXPECT_EQ(ours("%#o %#x %#X %#o %#x", 8u, 255u, 255u, 0u, 0u), "17:010 0xff 0XFF 0 0");
  EXPECT_EQ(ours("%hhd %hd %ld %lld %jd %zd %td", 300, 70000, -5L, -1234567890123LL,
                 static_cast<intmax_t>(-3), static_cast<std::ptrdiff_t>(9),
                 static_cast<std::ptrdiff_t>(-9)),
            "33:44 4464 -5 -1234567890123 -3 9 -9");
  EXPECT_EQ(ours("%hhu %hu %lu %llu %zu %llx", 300, 70000, 5UL, 18446744073709551615ULL,
                 static_cast<size_t>(9), 0xABCDEF0123ULL),
            "43:44 4464 5 18446744073709551615 9 abcdef0123");
  EXPECT_EQ(ours("%d %d", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()),
            "22:-2147483648 2147483647");
  EXPECT_EQ(ours("%c|%3c|%-3c|", 'a', 'b', 'c'), "10:a|  b|c  |");
  EXPECT_EQ(
      ours("%s|%10s|%-10s|%.2s|%*s|%-*.*s|", "text", "text", "text", "text", 6, "ab", 6, 1, "xyz"),
      "44:text|      text|text      |te|    ab|x     |");
  // A null string is written "(null)" unless the precision is shorter than those 6 characters, in
  // which case nothing is written. The total is 6 + 1 + 0 + 1 + 6 = 14.
  EXPECT_EQ(ours("%s|%.3s|%.8s", static_cast<const char *>(nullptr),
                 static_cast<const char *>(nullptr), static_cast<const char *>(nullptr)),
            "14:(null)||(null)");
  EXPECT_EQ(ours("%ls|%5ls|%.1ls", L"wide", L"ab", L"xyz"), "12:wide|   ab|x");
  EXPECT_EQ(ours("%p %p", static_cast<void *>(nullptr), reinterpret_cast<void *>(0x1234)),
            "12:(nil) 0x1234");
  // "%5%" writes a single '%', and its width is not applied.
  EXPECT_EQ(ours("%%|%5%|100%% done"), "13:%|%|100% done");
  // A negative '*' width, here -6, means left-justified in 6 columns.
  EXPECT_EQ(ours("%*d|%-*d|%.*f|%*.*e", -6, 1, 4, 2, 3, 1.5, 12, 2, 3.25),
            "30:1     |2   |1.500|    3.25e+00");
  // %n stores the count written so far: 3 after "abc", then 6 after " de".
  int n1 = 0, n2 = 0;
  ours("abc%n de%n", &n1, &n2);
  EXPECT_EQ(n1, 3);
  EXPECT_EQ(n2, 6);
}

// formatToBuffer behaves like vsnprintf here. It returns the whole text's length, 10, while
// writing only 7 characters and the terminator into 8 bytes. With size 0 it writes nothing but
// still returns 5. An unknown conversion returns -1.
TEST(TextioFormat, BoundsTheBufferAndCountsTheWholeText) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  va_list none{};
  (void)none;
  // Wraps formatToBuffer in a variadic lambda so each call can choose the size passed while
  // writing into the same 8-byte buffer.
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

// Every double of a sequence that covers the exponent range, written with
// 17 digits and in hexadecimal, reads back to its own bits.
TEST(TextioFormat, ManyNumbersReadBackToTheirBits) {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    double v;
    const uint64_t bits = state & 0xFFEFFFFFFFFFFFFFull; // no infinities or NaNs
    std::memcpy(&v, &bits, sizeof v);
    // "%a" is exact and 17 significant digits identify every double, so both forms must scan back
    // to the original bits.
    const std::string text = ours(i % 2 ? "%.17g" : "%a", v);
    double back = 0;
    // find(':') + 1 skips the "count:" prefix that ours() puts before the text.
    ASSERT_EQ(scanOurs(text.c_str() + text.find(':') + 1, "%lg", &back), 1) << text;
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
  }
}

TEST(TextioScan, ReadsWhatEachFormatReads) {
  struct Case {
    const char *text;
    const char *format;
    // count|i1|i2|u|d1|d2|f|word|set|c|consumed of the targets (describe)
    const char *stored;
  };
  // Worked examples: "%u" of "-1" stores 4294967295. "%d" of "99999999999" stores 1215752191,
  // which is 99999999999 - 23 * 2^32. "%o %x" stores 511 in u and 255 in i1, so describe prints
  // 255 before 511. "%c" does not skip blanks, so "  x" stores ' '. "infin" and "0x" match no
  // number and return 0, while "" returns -1.
  const Case cases[] = {
      {" 42 -7", "%d %d", "2|42|-7|0|-1|-1|-1|-|-|-|-1"},
      {"0x1A 017", "%i %i", "2|26|15|0|-1|-1|-1|-|-|-|-1"},
      {"12abc", "%d%s", "2|12|-1|0|-1|-1|-1|abc|-|-|-1"},
      {"-", "%d", "0|-1|-1|0|-1|-1|-1|-|-|-|-1"},
      {"", "%d", "-1|-1|-1|0|-1|-1|-1|-|-|-|-1"},
      {"   ", " %d", "-1|-1|-1|0|-1|-1|-1|-|-|-|-1"},
      {"3.25", "%lg", "1|-1|-1|0|3.25|-1|-1|-|-|-|-1"},
      {"-1.5e-3 2", "%lg %lg", "2|-1|-1|0|-0.0015|2|-1|-|-|-|-1"},
      {"1e", "%lg", "1|-1|-1|0|1|-1|-1|-|-|-|-1"},
      {"1e+", "%lg", "1|-1|-1|0|1|-1|-1|-|-|-|-1"},
      {".5", "%lg", "1|-1|-1|0|0.5|-1|-1|-|-|-|-1"},
      {"5.", "%lg", "1|-1|-1|0|5|-1|-1|-|-|-|-1"},
      {"inf nan", "%lg %lg", "2|-1|-1|0|inf|nan|-1|-|-|-|-1"},
      {"-Infinity", "%lg", "1|-1|-1|0|-inf|-1|-1|-|-|-|-1"},
      {"NaN(123)", "%lg", "1|-1|-1|0|nan|-1|-1|-|-|-|-1"},
      {"infin", "%lg", "0|-1|-1|0|-1|-1|-1|-|-|-|-1"},
      {"in", "%lg", "0|-1|-1|0|-1|-1|-1|-|-|-|-1"},
      {"1e5x", "%lg", "1|-1|-1|0|1e+05|-1|-1|-|-|-|-1"},
      {"0x1.8p3", "%lg", "1|-1|-1|0|12|-1|-1|-|-|-|-1"},
      {"0x", "%lg", "0|-1|-1|0|-1|-1|-1|-|-|-|-1"},
      {"1e400 1e-400", "%lg %lg", "2|-1|-1|0|inf|0|-1|-|-|-|-1"},
      {"2.5", "%g", "1|-1|-1|0|-1|-1|2.5|-|-|-|-1"},
      {"1.5,", " %g,", "1|-1|-1|0|-1|-1|1.5|-|-|-|-1"},
      {"abc def", "%s %s", "2|-1|-1|0|-1|-1|-1|abc|def|-|-1"},
      {"a[b]", "%[^[]", "1|-1|-1|0|-1|-1|-1|-|a|-|-1"},
      {"<= x)", " %[<>=] %s)", "2|-1|-1|0|-1|-1|-1|x)|<=|-|-1"},
      {"12/3/4", "%i/%i/%i", "3|12|3|4|-1|-1|-1|-|-|-|-1"},
      {"7//8", "%i//%i", "2|7|8|0|-1|-1|-1|-|-|-|-1"},
      {"word rest", "%63s%n", "1|-1|-1|0|-1|-1|-1|word|-|-|4"},
      {"x", "%c", "1|-1|-1|0|-1|-1|-1|-|-|x|-1"},
      {"3.5 q", "%lg %c", "2|-1|-1|0|3.5|-1|-1|-|-|q|-1"},
      {"4294967295", "%u", "1|-1|-1|4294967295|-1|-1|-1|-|-|-|-1"},
      {"-1", "%u", "1|-1|-1|4294967295|-1|-1|-1|-|-|-|-1"},
      {"99999999999", "%d", "1|1215752191|-1|0|-1|-1|-1|-|-|-|-1"},
      {"#include \"f.h\"", "#include \"%63[^\"]\"", "1|-1|-1|0|-1|-1|-1|-|f.h|-|-1"},
      {"1,2,3,4,", "%i,%i,%i,%i,", "4|1|2|3|-1|-1|-1|-|-|-|4"},
      {"%", "%%", "0|-1|-1|0|-1|-1|-1|-|-|-|-1"},
      {"12 34", "%1d%d", "2|1|2|0|-1|-1|-1|-|-|-|-1"},
      {"abc", "%2c", "1|-1|-1|0|-1|-1|-1|ab|-|-|-1"},
      {"  x", "%c", "1|-1|-1|0|-1|-1|-1|-|-| |-1"},
      {"1.5e3x", "%lg%c", "2|-1|-1|0|1500|-1|-1|-|-|x|-1"},
      {"0777 0xff", "%o %x", "2|255|-1|511|-1|-1|-1|-|-|-|-1"},
      {"+5", "%d", "1|5|-1|0|-1|-1|-1|-|-|-|-1"},
      {"00012.500e+0001", "%lg", "1|-1|-1|0|125|-1|-1|-|-|-|-1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " on \"" + c.text + "\"");
    ScanResult r;
    scanInto(scanOurs, c.text, c.format, r);
    EXPECT_EQ(describe(r), c.stored);
  }
}

// Consecutive scanStream calls on one FILE each resume where the previous one stopped, across
// "\r\n" line ends.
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
  // 1.5 + 2.5 - 3.5 is exactly 0.5 in binary, so the sum can be compared with ==.
  EXPECT_EQ(scan(" %lg %lg %lg", &x, &y, &z), 3);
  EXPECT_EQ(x + y + z, 0.5);
  char name[256], next[2];
  // The set reads up to 255 characters other than '[', giving "name". The "255s" after the set is
  // literal text, which fails at '[', so the count stays 1 and '[' is left for the next call.
  EXPECT_EQ(scan(" %255[^\\[]255s", name), 1);
  EXPECT_STREQ(name, "name");
  EXPECT_EQ(scan("%1s", next), 1);
  EXPECT_STREQ(next, "[");
  EXPECT_EQ(scan("%lg", &x), 0) << "x is no number";
  EXPECT_EQ(std::fgetc(file), 'x') << "the character that ended the field is given back";
  // Only the end of the file remains after 'x', so the scan returns EOF.
  EXPECT_EQ(scan("%lg", &x), EOF);
  std::fclose(file);
}

} // namespace
