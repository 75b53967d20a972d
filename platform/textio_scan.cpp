// scanf's directives over a text or a stream.  A field is read character by
// character while it can still become what the conversion reads (the longest
// prefix, as glibc does), then converted whole; a field that ends too soon
// ("1e", "-", "0x") is a matching failure, its characters consumed.
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/textio.h"

namespace platform::textio {
namespace {

// The input: a text or a stream, one character at a time, with one
// character of push-back.
class Source {
public:
  explicit Source(const char *text) : text_(text) {}
  explicit Source(std::FILE *stream) : stream_(stream) {}

  // The next character, or EOF.
  int get() {
    int c;
    if (stream_ != nullptr) {
      c = std::getc(stream_);
    } else {
      c = text_[position_] == '\0' ? EOF : static_cast<unsigned char>(text_[position_]);
      if (c != EOF) ++position_;
    }
    if (c != EOF) ++consumed_;
    return c;
  }
  // Gives c back (c is the character get returned last).
  void unget(int c) {
    if (c == EOF) return;
    --consumed_;
    if (stream_ != nullptr)
      std::ungetc(c, stream_);
    else
      --position_;
  }
  std::size_t consumed() const { return consumed_; }

private:
  const char *text_ = nullptr;
  std::FILE *stream_ = nullptr;
  std::size_t position_ = 0;
  std::size_t consumed_ = 0;
};

bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(int c, int base) {
  if (c >= '0' && c <= '9') return c - '0' < base;
  if (base == 16) return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return false;
}
int lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Skips white space; false at the end of the input.
bool skipSpace(Source &in) {
  int c;
  while ((c = in.get()) != EOF && isSpace(c)) {}
  if (c == EOF) return false;
  in.unget(c);
  return true;
}

// Reads an integer field of base (0: by its prefix) into text; at most
// width characters.  False when no digit was read.
bool readInteger(Source &in, std::size_t width, int base, std::string &text, int &usedBase) {
  int c = in.get();
  if (width > 0 && (c == '+' || c == '-')) {
    text += static_cast<char>(c);
    --width;
    c = in.get();
  }
  bool digits = false;
  if (width > 0 && c == '0' && (base == 0 || base == 16)) {
    text += '0';
    digits = true;
    --width;
    c = in.get();
    if (width > 0 && lower(c) == 'x') {
      text += static_cast<char>(c);
      --width;
      c = in.get();
      base = 16;
      digits = false;
    } else if (base == 0) {
      base = 8;
    }
  }
  if (base == 0) base = 10;
  while (width > 0 && isDigit(c, base)) {
    text += static_cast<char>(c);
    digits = true;
    --width;
    c = in.get();
  }
  in.unget(c);
  usedBase = base;
  // "0x" alone reads as the 0 before the x.
  if (!digits && text.size() >= 2 && lower(text.back()) == 'x') return true;
  return digits;
}

// Reads the longest prefix of a floating-point number (decimal or hex,
// "inf", "infinity", "nan", "nan(...)") into text; true when the field
// begins with a number (its value is that of its longest number).
bool readFloat(Source &in, std::size_t width, std::string &text) {
  auto take = [&](int c) {
    text += static_cast<char>(c);
    --width;
  };
  int c = in.get();
  if (width > 0 && (c == '+' || c == '-')) {
    take(c);
    c = in.get();
  }
  // inf, infinity, nan, nan(n-char-sequence)
  if (width > 0 && (lower(c) == 'i' || lower(c) == 'n')) {
    const char *word = lower(c) == 'i' ? "infinity" : "nan";
    std::size_t matched = 0;
    while (width > 0 && word[matched] != '\0' && lower(c) == word[matched]) {
      take(c);
      ++matched;
      c = in.get();
    }
    const bool infinity = word[0] == 'i';
    // "inf" and "infinity" read as an infinity ("infin" is no number), "nan"
    // and "nan(...)" as a NaN.
    if (infinity && (matched == 3 || matched == 8)) {
      in.unget(c);
      return true;
    }
    if (!infinity && matched == 3) {
      if (width > 0 && c == '(') {
        take(c);
        c = in.get();
        while (width > 0 && (isDigit(c, 10) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '_')) {
          take(c);
          c = in.get();
        }
        if (width > 0 && c == ')') {
          take(c);
          return true;
        }
        in.unget(c);
        return false;
      }
      in.unget(c);
      return true;
    }
    in.unget(c);
    return false;
  }
  int base = 10;
  bool digits = false;
  if (width > 0 && c == '0') {
    take(c);
    digits = true;
    c = in.get();
    if (width > 0 && lower(c) == 'x') {
      take(c);
      c = in.get();
      base = 16;
      digits = false;
    }
  }
  while (width > 0 && isDigit(c, base)) {
    take(c);
    digits = true;
    c = in.get();
  }
  if (width > 0 && c == '.') {
    take(c);
    c = in.get();
    while (width > 0 && isDigit(c, base)) {
      take(c);
      digits = true;
      c = in.get();
    }
  }
  if (!digits) {
    in.unget(c);
    return false;
  }
  // An exponent without digits ("1e", "1e+") is read and left out of the
  // value, as glibc does.
  const int exponent = base == 16 ? 'p' : 'e';
  if (width > 0 && lower(c) == exponent) {
    take(c);
    c = in.get();
    if (width > 0 && (c == '+' || c == '-')) {
      take(c);
      c = in.get();
    }
    while (width > 0 && isDigit(c, 10)) {
      take(c);
      c = in.get();
    }
  }
  in.unget(c);
  return true;
}

// True when the number in text (a complete decimal or hex field, after its
// sign and prefix) lies above 1 in magnitude: its first non-zero digit
// stands before the point once the exponent has moved it.
bool aboveOne(const char *p, const char *end, int exponentLetter, long digitWeight) {
  long integerDigits = 0; // digits before the point
  long leadingZeros = 0;  // zeros after the point before the first non-zero digit
  bool point = false, found = false;
  for (; p < end && lower(*p) != exponentLetter; ++p) {
    if (*p == '.') {
      point = true;
    } else if (!point) {
      if (found || *p != '0') {
        found = true;
        ++integerDigits;
      }
    } else if (!found) {
      if (*p != '0')
        found = true;
      else
        ++leadingZeros;
    }
  }
  if (!found) return false;
  // The first non-zero digit has the power integerDigits - 1 (before the
  // point) or -(leadingZeros + 1) (after it).
  const long power = integerDigits > 0 ? integerDigits - 1 : -(leadingZeros + 1);
  long exponent = 0;
  if (p < end) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    for (; p < end && exponent < 100000; ++p) exponent = exponent * 10 + (*p - '0');
    if (negative) exponent = -exponent;
  }
  return power * digitWeight + exponent >= 0;
}

// The value of a complete floating-point field.  Out of range, it is an
// infinity or a zero with its sign, as strtod gives.
double floatValue(const std::string &text) {
  const char *p = text.c_str();
  const char *end = p + text.size();
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::chars_format format = std::chars_format::general;
  if (end - p > 2 && p[0] == '0' && lower(p[1]) == 'x') {
    p += 2;
    format = std::chars_format::hex;
  }
  double value = 0.0;
  const std::from_chars_result r = std::from_chars(p, end, value, format);
  if (r.ec == std::errc::result_out_of_range) {
    const bool hex = format == std::chars_format::hex;
    value = aboveOne(p, r.ptr, hex ? 'p' : 'e', hex ? 4 : 1) ? HUGE_VAL : 0.0;
  }
  return negative ? -value : value;
}

// Parses "[...]" at p (just past '['); fills in (256 flags); returns the
// position after ']', or null when the set does not end.
const char *parseScanset(const char *p, bool in[256]) {
  bool negate = false;
  if (*p == '^') {
    negate = true;
    ++p;
  }
  bool member[256] = {};
  if (*p == ']') {
    member[static_cast<unsigned char>(']')] = true;
    ++p;
  }
  while (*p != '\0' && *p != ']') {
    const unsigned char first = static_cast<unsigned char>(*p);
    if (p[1] == '-' && p[2] != ']' && p[2] != '\0' && static_cast<unsigned char>(p[2]) >= first) {
      for (unsigned c = first; c <= static_cast<unsigned char>(p[2]); ++c) member[c] = true;
      p += 3;
    } else {
      member[first] = true;
      ++p;
    }
  }
  if (*p != ']') return nullptr;
  for (int c = 0; c < 256; ++c) in[c] = member[c] != negate;
  return p + 1;
}

void storeSigned(const char *length, va_list &args, long long value) {
  if (std::strcmp(length, "hh") == 0)
    *va_arg(args, signed char *) = static_cast<signed char>(value);
  else if (std::strcmp(length, "h") == 0)
    *va_arg(args, short *) = static_cast<short>(value);
  else if (std::strcmp(length, "l") == 0)
    *va_arg(args, long *) = static_cast<long>(value);
  else if (std::strcmp(length, "ll") == 0 || std::strcmp(length, "L") == 0 ||
           std::strcmp(length, "q") == 0)
    *va_arg(args, long long *) = value;
  else if (std::strcmp(length, "j") == 0)
    *va_arg(args, std::intmax_t *) = value;
  else if (std::strcmp(length, "z") == 0)
    *va_arg(args, std::size_t *) = static_cast<std::size_t>(value);
  else if (std::strcmp(length, "t") == 0)
    *va_arg(args, std::ptrdiff_t *) = static_cast<std::ptrdiff_t>(value);
  else
    *va_arg(args, int *) = static_cast<int>(value);
}

// The directives of format over in; the scanf result.
int scanAll(Source &in, const char *format, va_list &args) {
  int stored = 0;
  bool converted = false; // a conversion (or %n) has been made
  const char *p = format;
  auto endOfInput = [&] { return converted || stored > 0 ? stored : EOF; };
  while (*p != '\0') {
    const unsigned char f = static_cast<unsigned char>(*p);
    if (isSpace(f)) {
      while (isSpace(static_cast<unsigned char>(*p))) ++p;
      skipSpace(in);
      continue;
    }
    if (f != '%' || p[1] == '%') {
      if (f == '%') {
        ++p;
        if (!skipSpace(in)) return endOfInput();
      }
      const int c = in.get();
      if (c == EOF) return endOfInput();
      if (c != f) {
        in.unget(c);
        return stored;
      }
      ++p;
      continue;
    }
    ++p;
    bool suppress = false;
    if (*p == '*') {
      suppress = true;
      ++p;
    }
    std::size_t width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<std::size_t>(*p++ - '0');
    char length[3] = {};
    std::size_t lengthChars = 0;
    while (
        (*p == 'h' || *p == 'l' || *p == 'j' || *p == 'z' || *p == 't' || *p == 'L' || *p == 'q') &&
        lengthChars < 2) {
      length[lengthChars++] = *p++;
    }
    const char conversion = *p++;
    if (conversion == '\0') return stored;
    if (conversion == 'n') {
      if (!suppress) storeSigned(length, args, static_cast<long long>(in.consumed()));
      continue;
    }
    if (conversion != 'c' && conversion != '[') {
      if (!skipSpace(in)) return endOfInput();
    }
    switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'p': {
      const int base = conversion == 'i'                                               ? 0
                       : conversion == 'o'                                             ? 8
                       : (conversion == 'x' || conversion == 'X' || conversion == 'p') ? 16
                                                                                       : 10;
      std::string text;
      int usedBase = base;
      if (!readInteger(in, width == 0 ? SIZE_MAX : width, base, text, usedBase)) return stored;
      if (!suppress) {
        errno = 0;
        if (conversion == 'd' || conversion == 'i') {
          storeSigned(length, args, std::strtoll(text.c_str(), nullptr, usedBase));
        } else if (conversion == 'p') {
          *va_arg(args, void **) = reinterpret_cast<void *>(
              static_cast<std::uintptr_t>(std::strtoull(text.c_str(), nullptr, 16)));
        } else {
          storeSigned(length, args,
                      static_cast<long long>(std::strtoull(text.c_str(), nullptr, usedBase)));
        }
        ++stored;
      }
      converted = true;
      break;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
      std::string text;
      if (!readFloat(in, width == 0 ? SIZE_MAX : width, text)) return stored;
      if (!suppress) {
        const double value = floatValue(text);
        if (std::strcmp(length, "l") == 0)
          *va_arg(args, double *) = value;
        else if (std::strcmp(length, "L") == 0)
          *va_arg(args, long double *) = value;
        else
          *va_arg(args, float *) = static_cast<float>(value);
        ++stored;
      }
      converted = true;
      break;
    }
    case 's':
    case 'c':
    case '[': {
      bool in256[256];
      if (conversion == '[') {
        p = parseScanset(p, in256);
        if (p == nullptr) return stored;
      }
      const std::size_t limit = width == 0 ? (conversion == 'c' ? 1 : SIZE_MAX) : width;
      char *target = suppress ? nullptr : va_arg(args, char *);
      std::size_t n = 0;
      int c = EOF;
      while (n < limit) {
        c = in.get();
        if (c == EOF) break;
        const bool fits = conversion == 'c'   ? true
                          : conversion == 's' ? !isSpace(c)
                                              : in256[static_cast<unsigned char>(c)];
        if (!fits) {
          in.unget(c);
          break;
        }
        if (target != nullptr) target[n] = static_cast<char>(c);
        ++n;
      }
      if (n == 0) return c == EOF ? endOfInput() : stored;
      if (conversion == 'c' && n < limit) return stored;
      if (target != nullptr) {
        if (conversion != 'c') target[n] = '\0';
        ++stored;
      }
      converted = true;
      break;
    }
    default:
      return stored;
    }
  }
  return stored;
}

} // namespace

int scanText(const char *text, const char *format, va_list args) {
  Source in(text);
  va_list own;
  va_copy(own, args);
  const int n = scanAll(in, format, own);
  va_end(own);
  return n;
}

int scanStream(std::FILE *stream, const char *format, va_list args) {
  Source in(stream);
  va_list own;
  va_copy(own, args);
  const int n = scanAll(in, format, own);
  va_end(own);
  return n;
}

} // namespace platform::textio
