// What the textio tests share: the platform's printf as "count:text", and
// the scans into one set of targets per format shape.
#pragma once

#include "platform/textio.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdarg>
#include <cstring>
#include <string>

namespace textiotest {

inline std::string ours(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[8192];
  const int n = platform::textio::formatToBuffer(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::to_string(n) + ":" + buffer;
}

inline int scanOurs(const char *text, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int n = platform::textio::scanText(text, format, args);
  va_end(args);
  return n;
}

// Every target a scan of the tables may store into.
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

// The shortest text that reads back as value (the sign of a NaN kept).
template <typename Number> std::string shortest(Number value) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// count|i1|i2|u|d1|d2|f|word|set|c|consumed, numbers in their shortest
// exact form.
inline std::string describe(const ScanResult &r) {
  return std::to_string(r.count) + "|" + std::to_string(r.i1) + "|" + std::to_string(r.i2) + "|" +
         std::to_string(r.u) + "|" + shortest(r.d1) + "|" + shortest(r.d2) + "|" + shortest(r.f) +
         "|" + r.word + "|" + r.set + "|" + std::string(1, r.c) + "|" + std::to_string(r.consumed);
}

// Scans text with format into r, every conversion into the target of its
// kind in order; `scan` is scanOurs or a C library's vsscanf wrapper.
template <typename Scan>
void scanInto(Scan scan, const char *text, const char *format, ScanResult &r) {
  const std::string f = format;
  if (f == "%d %d" || f == "%i %i" || f == "%1d%d" || f == "%i//%i") {
    r.count = scan(text, format, &r.i1, &r.i2);
  } else if (f == "%d%s") {
    r.count = scan(text, format, &r.i1, r.word);
  } else if (f == "%d" || f == " %d") {
    r.count = scan(text, format, &r.i1);
  } else if (f == "%o %x") {
    r.count = scan(text, format, &r.u, &r.i1);
  } else if (f == "%lg" || f == "%lg %lg") {
    r.count = scan(text, format, &r.d1, &r.d2);
  } else if (f == "%g" || f == " %g,") {
    r.count = scan(text, format, &r.f);
  } else if (f == "%s %s") {
    r.count = scan(text, format, r.word, r.set);
  } else if (f == "%[^[]" || f == "#include \"%63[^\"]\"") {
    r.count = scan(text, format, r.set);
  } else if (f == " %[<>=] %s)") {
    r.count = scan(text, format, r.set, r.word);
  } else if (f == "%i/%i/%i") {
    r.count = scan(text, format, &r.i1, &r.i2, &r.u);
  } else if (f == "%63s%n") {
    r.count = scan(text, format, r.word, &r.consumed);
  } else if (f == "%c") {
    r.count = scan(text, format, &r.c);
  } else if (f == "%lg %c" || f == "%lg%c") {
    r.count = scan(text, format, &r.d1, &r.c);
  } else if (f == "%u") {
    r.count = scan(text, format, &r.u);
  } else if (f == "%i,%i,%i,%i,") {
    r.count = scan(text, format, &r.i1, &r.i2, &r.u, &r.consumed);
  } else if (f == "%%") {
    r.count = scan(text, format);
  } else if (f == "%2c") {
    r.count = scan(text, format, r.word);
  } else {
    ADD_FAILURE() << "no targets for " << f;
  }
}

} // namespace textiotest
