// printf's conversions: flags, width, precision and length of C99, each
// conversion formatted into a small buffer and padded as a whole.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "platform/textio.h"

namespace platform::textio {
namespace {

// Where the text goes: a bounded buffer, or a stream through a buffer of
// its own; counts every character.
class Sink {
public:
  // Buffer mode: text goes straight into the caller's buffer, and size 0 means nothing is ever
  // stored there, though characters are still counted.
  Sink(char *buffer, std::size_t size) : buffer_(buffer), size_(size) {}
  // Stream mode: buffer_ and size_ point at the sink's own 512-byte chunk, which is written out
  // with fwrite whenever it fills.
  explicit Sink(std::FILE *stream) : stream_(stream), buffer_(chunk_), size_(sizeof chunk_) {}

  void put(const char *text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put(text[i]);
  }
  void put(char c) {
    if (stream_ != nullptr) {
      // Flushes before storing rather than after, so chunk_ never holds more than 512 bytes and
      // the final partial chunk is left for finish().
      if (used_ == sizeof chunk_) flush();
      chunk_[used_++] = c;
    } else if (used_ + 1 < size_) {
      buffer_[used_++] = c;
    }
    ++count_;
  }
  void repeat(char c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put(c);
  }
  // Ends the text: the terminator in the buffer, or the rest to the stream.
  // False when the stream failed.
  bool finish() {
    if (stream_ != nullptr) {
      flush();
      return !failed_;
    }
    // In buffer mode used_ stays at most size_ - 1, so the terminator lands just after the stored
    // text; with size 0 nothing is written.
    if (size_ > 0) buffer_[used_ < size_ ? used_ : size_ - 1] = '\0';
    return true;
  }
  std::size_t count() const { return count_; }

private:
  void flush() {
    // A short write sets failed_, which stays set. used_ is reset anyway, so later output keeps
    // being counted and the result is still reported through finish().
    if (used_ > 0 && std::fwrite(chunk_, 1, used_, stream_) != used_) failed_ = true;
    used_ = 0;
  }

  std::FILE *stream_ = nullptr;
  char chunk_[512];
  char *buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
  std::size_t count_ = 0;
  bool failed_ = false;
};

// One conversion directive.
struct Spec {
  bool left = false;  // '-'
  bool plus = false;  // '+'
  bool space = false; // ' '
  bool alt = false;   // '#'
  bool zero = false;  // '0'
  // 0 when no width was given; '*' with a negative value arrives here already made positive, with
  // left set.
  int width = 0;
  int precision = -1;  // -1: none given
  char length[3] = {}; // "", "hh", "h", "l", "ll", "j", "z", "t", "L"
  char conversion = 0;
};

// Compares the whole length text, so "h" does not match a spec whose length is "hh".
bool is(const Spec &s, const char *length) { return std::strcmp(s.length, length) == 0; }

// Pads and writes prefix (sign, "0x") and body as one field of the spec's
// width; zeros go between prefix and body when zeroPad.
void emitField(Sink &out, const Spec &s, const char *prefix, std::size_t prefixLength,
               const char *body, std::size_t bodyLength, bool zeroPad) {
  // Worked example with width 8, prefix "-" and body "42": zeroPad gives "-0000042", otherwise "
  // -42", and with left "-42     ". The '-' flag wins over zero padding, because both zero
  // branches test !s.left.
  const std::size_t total = prefixLength + bodyLength;
  const std::size_t width = s.width > 0 ? static_cast<std::size_t>(s.width) : 0;
  const std::size_t pad = width > total ? width - total : 0;
  if (!s.left && !zeroPad) out.repeat(' ', pad);
  out.put(prefix, prefixLength);
  if (!s.left && zeroPad) out.repeat('0', pad);
  out.put(body, bodyLength);
  if (s.left) out.repeat(' ', pad);
}

// ---- integers --------------------------------------------------------------------

void emitInteger(Sink &out, const Spec &s, std::uintmax_t magnitude, bool negative) {
  const char c = s.conversion;
  // 'd', 'i' and 'u' fall through to base 10.
  const int base = (c == 'o') ? 8 : (c == 'x' || c == 'X') ? 16 : 10;
  char digits[80];
  std::size_t n = 0;
  // C99 says a zero printed with precision 0 has no digits at all, so "%.0d" of 0 leaves the body
  // empty, apart from the "#o" zero added below.
  if (magnitude != 0 || s.precision != 0) {
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, magnitude, base);
    n = static_cast<std::size_t>(r.ptr - digits);
    if (c == 'X') {
      for (std::size_t i = 0; i < n; ++i) {
        // to_chars writes lowercase hex digits; 'X' shifts a to f up by the ASCII case distance of
        // 32.
        if (digits[i] >= 'a' && digits[i] <= 'f') digits[i] = static_cast<char>(digits[i] - 32);
      }
    }
  }
  char body[160];
  std::size_t length = 0;
  // The precision is a minimum digit count, filled with leading zeros: "%.5d" of 42 gives "00042".
  const std::size_t minimum = s.precision > 0 ? static_cast<std::size_t>(s.precision) : 0;
  std::size_t zeros = minimum > n ? minimum - n : 0;
  // "#o": the first digit is a 0.
  if (c == 'o' && s.alt && zeros == 0 && (n == 0 || digits[0] != '0')) zeros = 1;
  // Caps the zeros so that zeros and digits together fit in body's 160 bytes.
  if (zeros + n > sizeof body) zeros = sizeof body - n;
  std::memset(body, '0', zeros);
  std::memcpy(body + zeros, digits, n);
  length = zeros + n;

  char prefix[2];
  std::size_t prefixLength = 0;
  if (c == 'd' || c == 'i') {
    if (negative)
      prefix[prefixLength++] = '-';
    else if (s.plus)
      prefix[prefixLength++] = '+';
    else if (s.space)
      prefix[prefixLength++] = ' ';
  } else if ((c == 'x' || c == 'X') && s.alt && magnitude != 0) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = c;
  }
  // Zero padding applies only when no precision was given and the field is not left-justified:
  // "%08.3d" of 5 pads with spaces, giving "     005".
  emitField(out, s, prefix, prefixLength, body, length, s.zero && s.precision < 0 && !s.left);
}

std::uintmax_t unsignedArgument(const Spec &s, va_list &args) {
  // Narrow arguments arrive promoted to unsigned int and are cut back here: "%hhu" of 300 prints
  // 44.
  if (is(s, "hh")) return static_cast<unsigned char>(va_arg(args, unsigned int));
  if (is(s, "h")) return static_cast<unsigned short>(va_arg(args, unsigned int));
  if (is(s, "l")) return va_arg(args, unsigned long);
  if (is(s, "ll")) return va_arg(args, unsigned long long);
  if (is(s, "j")) return va_arg(args, std::uintmax_t);
  if (is(s, "z")) return va_arg(args, std::size_t);
  if (is(s, "t")) return static_cast<std::uintmax_t>(va_arg(args, std::ptrdiff_t));
  return va_arg(args, unsigned int);
}

std::intmax_t signedArgument(const Spec &s, va_list &args) {
  // Sign extension happens through the narrow signed type: "%hhd" of 255 prints -1.
  if (is(s, "hh")) return static_cast<signed char>(va_arg(args, int));
  if (is(s, "h")) return static_cast<short>(va_arg(args, int));
  if (is(s, "l")) return va_arg(args, long);
  if (is(s, "ll")) return va_arg(args, long long);
  if (is(s, "j")) return va_arg(args, std::intmax_t);
  if (is(s, "z")) return static_cast<std::intmax_t>(va_arg(args, std::size_t));
  if (is(s, "t")) return va_arg(args, std::ptrdiff_t);
  return va_arg(args, int);
}

// ---- floating point ----------------------------------------------------------------

// The digits of value (not negative, finite) as std::to_chars gives them in
// format with precision; -1 precision: the shortest form (only for hex).
template <class Float>
std::size_t digitsOf(char *to, std::size_t size, Float value, std::chars_format format,
                     int precision) {
  // A precision of -1 asks to_chars for the shortest form; either way a buffer that is too small
  // yields 0 characters, not an error.
  const std::to_chars_result r = precision < 0
                                     ? std::to_chars(to, to + size, value, format)
                                     : std::to_chars(to, to + size, value, format, precision);
  return r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - to) : 0;
}

// The decimal exponent of value printed with digits significant digits.
template <class Float> int decimalExponent(Float value, int digits) {
  char text[64];
  const std::size_t n =
      digitsOf(text, sizeof text, value, std::chars_format::scientific, digits - 1);
  const char *e = static_cast<const char *>(std::memchr(text, 'e', n));
  // No 'e' appears only when to_chars failed (n is 0), and that case is read as exponent 0.
  if (e == nullptr) return 0;
  int exponent = 0;
  // Skips a '+' because from_chars does not accept a leading plus sign.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), text + n, exponent);
  return exponent;
}

// Inserts a decimal point after the leading digits of body when it has
// none (the '#' flag), in front of the exponent.
void keepPoint(char *body, std::size_t &n, char exponentLetter) {
  // Bodies that already have a point, for example "1.5e+00", are left alone.
  if (std::memchr(body, '.', n) != nullptr) return;
  std::size_t at = 0;
  while (at < n && body[at] != exponentLetter) ++at;
  // Moves the exponent one place right to make room: "1e+05" becomes "1.e+05". When there is no
  // exponent letter, at is n and the point is appended at the end. The callers leave two spare
  // bytes for this.
  std::memmove(body + at + 1, body + at, n - at);
  body[at] = '.';
  ++n;
}

// Precisions above this are taken as this (glibc would write more digits).
constexpr int kMaxPrecision = 1000;

void upperCase(char *text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 32);
  }
}

template <class Float> void emitFloat(Sink &out, const Spec &s, Float value) {
  const char c = s.conversion;
  const bool upper = c == 'E' || c == 'F' || c == 'G' || c == 'A';
  // The conversion in lowercase, by the same ASCII shift of 32, so each case below handles both
  // forms.
  const char lower = static_cast<char>(upper ? c + 32 : c);
  // signbit rather than a comparison with zero, so -0.0 prints "-0.000000" and a NaN with its sign
  // bit set prints "-nan".
  const bool negative = std::signbit(value);
  char prefix[3];
  std::size_t prefixLength = 0;
  if (negative)
    prefix[prefixLength++] = '-';
  else if (s.plus)
    prefix[prefixLength++] = '+';
  else if (s.space)
    prefix[prefixLength++] = ' ';
  const Float magnitude = negative ? -value : value;

  // The longest body: the fixed form of the largest long double (4933
  // digits), its point and kMaxPrecision digits.
  char body[4933 + 2 + kMaxPrecision + 8];
  std::size_t n = 0;
  // C's default precision is 6. Hex without a precision uses to_chars' shortest exact form. A
  // precision over kMaxPrecision is clamped.
  const int precision = s.precision < 0
                            ? (lower == 'a' ? -1 : 6)
                            : (s.precision > kMaxPrecision ? kMaxPrecision : s.precision);
  bool zeroPad = s.zero && !s.left;
  if (!std::isfinite(value)) {
    std::memcpy(body, std::isnan(value) ? "nan" : "inf", 3);
    n = 3;
    // inf and nan are never zero-padded: "%05f" of infinity prints "  inf".
    zeroPad = false;
  } else if (lower == 'e') {
    // Passes sizeof body - 2 so that keepPoint always has room to insert its point.
    n = digitsOf(body, sizeof body - 2, magnitude, std::chars_format::scientific, precision);
    if (s.alt && precision == 0) keepPoint(body, n, 'e');
  } else if (lower == 'f') {
    n = digitsOf(body, sizeof body - 2, magnitude, std::chars_format::fixed, precision);
    // Fixed output has no 'e', so the point goes at the end: "%#.0f" of 3 prints "3.".
    if (s.alt && precision == 0) keepPoint(body, n, 'e');
  } else if (lower == 'g') {
    // C treats a %g precision of 0 as 1.
    const int p = precision == 0 ? 1 : precision;
    if (!s.alt) {
      // chars_format::general with p significant digits chooses between the fixed and scientific
      // forms and drops trailing zeros, as plain %g does.
      n = digitsOf(body, sizeof body - 2, magnitude, std::chars_format::general, p);
    } else {
      // %#g keeps its trailing zeros: the %e or %f form that %g chooses.
      const int x = magnitude == 0 ? 0 : decimalExponent(magnitude, p);
      // This is the C rule for choosing the form: fixed with p - 1 - x decimals when p > x >= -4,
      // otherwise scientific. For "%#g" of 123.456, p is 6 and x is 2, giving "123.456". For
      // 0.00001, x is -5, giving "1.00000e-05".
      if (p > x && x >= -4) {
        n = digitsOf(body, sizeof body - 2, magnitude, std::chars_format::fixed, p - 1 - x);
      } else {
        n = digitsOf(body, sizeof body - 2, magnitude, std::chars_format::scientific, p - 1);
      }
      // '#' keeps the point even when no digits follow it: "%#.1g" of 5 prints "5.".
      keepPoint(body, n, 'e');
    }
  } else { // 'a'
    // to_chars writes hex digits without "0x", so the prefix supplies it, after any sign.
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = upper ? 'X' : 'x';
    n = digitsOf(body, sizeof body - 2, magnitude, std::chars_format::hex, precision);
    if (s.alt && precision == 0) keepPoint(body, n, 'p');
  }
  // Uppercases the whole body, so "inf" becomes "INF", 'e' becomes 'E', 'p' becomes 'P', and hex
  // digits become capitals.
  if (upper) upperCase(body, n);
  emitField(out, s, prefix, prefixLength, body, n, zeroPad);
}

// ---- characters and strings ---------------------------------------------------------

void emitString(Sink &out, const Spec &s, const char *text) {
  // A null string prints "(null)" only when the precision would let all six characters through; a
  // shorter precision prints nothing.
  if (text == nullptr) text = (s.precision < 0 || s.precision >= 6) ? "(null)" : "";
  std::size_t n =
      s.precision < 0 ? std::strlen(text) : strnlen(text, static_cast<std::size_t>(s.precision));
  emitField(out, s, nullptr, 0, text, n, false);
}

// Wide text in the "C" locale: only the characters below 128 have a
// multibyte form there.  False for any other.
bool emitWideString(Sink &out, const Spec &s, const wchar_t *text) {
  static const wchar_t kNull[] = L"(null)";
  // Same rule for null as emitString.
  if (text == nullptr) text = (s.precision < 0 || s.precision >= 6) ? kNull : L"";
  char narrow[256];
  std::size_t n = 0;
  std::size_t limit = s.precision < 0 ? SIZE_MAX : static_cast<std::size_t>(s.precision);
  // Longer texts are written in pieces, without padding of their own.
  std::size_t length = 0;
  // Every character is checked before anything is written, so a false result leaves no output
  // behind from this conversion.
  while (text[length] != 0 && length < limit) {
    if (static_cast<unsigned long>(text[length]) >= 128) return false;
    ++length;
  }
  // Each character here is one byte, so the width counts characters and bytes alike.
  const std::size_t width = s.width > 0 ? static_cast<std::size_t>(s.width) : 0;
  const std::size_t pad = width > length ? width - length : 0;
  if (!s.left) out.repeat(' ', pad);
  for (std::size_t i = 0; i < length; ++i) {
    narrow[n++] = static_cast<char>(text[i]);
    // Full pieces of 256 bytes are sent on one at a time; the remainder goes after the loop.
    if (n == sizeof narrow) {
      out.put(narrow, n);
      n = 0;
    }
  }
  out.put(narrow, n);
  if (s.left) out.repeat(' ', pad);
  return true;
}

// ---- the format -----------------------------------------------------------------------

int parseNumber(const char *&p) {
  // Saturates at INT_MAX: while n is below INT_MAX / 10, n * 10 + 9 cannot pass INT_MAX, and once
  // n reaches INT_MAX it stays there.
  long n = 0;
  while (*p >= '0' && *p <= '9') {
    if (n < INT_MAX / 10)
      n = n * 10 + (*p - '0');
    else
      n = INT_MAX;
    ++p;
  }
  return static_cast<int>(n);
}

// Formats everything; false for an unknown conversion.
bool formatAll(Sink &out, const char *format, va_list &args) {
  const char *p = format;
  while (*p != '\0') {
    if (*p != '%') {
      // Copies the whole run of ordinary text up to the next '%' in one put.
      const char *next = std::strchr(p, '%');
      const std::size_t n = next != nullptr ? static_cast<std::size_t>(next - p) : std::strlen(p);
      out.put(p, n);
      p += n;
      continue;
    }
    ++p;
    Spec s;
    // Flags may come in any order and may repeat.
    for (;; ++p) {
      if (*p == '-')
        s.left = true;
      else if (*p == '+')
        s.plus = true;
      else if (*p == ' ')
        s.space = true;
      else if (*p == '#')
        s.alt = true;
      else if (*p == '0')
        s.zero = true;
      else
        break;
    }
    if (*p == '*') {
      // A negative '*' width means left-justify with its magnitude. INT_MIN cannot be negated in
      // an int, so it becomes INT_MAX.
      s.width = va_arg(args, int);
      if (s.width < 0) {
        s.left = true;
        s.width = s.width == INT_MIN ? INT_MAX : -s.width;
      }
      ++p;
    } else {
      s.width = parseNumber(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        s.precision = va_arg(args, int);
        // A negative '*' precision counts as no precision at all.
        if (s.precision < 0) s.precision = -1;
        ++p;
      } else {
        s.precision = parseNumber(p);
      }
    }
    std::size_t lengthChars = 0;
    // At most two length letters are taken; any third one is read as the conversion.
    while ((*p == 'h' || *p == 'l' || *p == 'j' || *p == 'z' || *p == 't' || *p == 'L') &&
           lengthChars < 2) {
      s.length[lengthChars++] = *p++;
    }
    s.conversion = *p;
    // A format that ends right after '%' and its modifiers is unknown, and the caller returns -1.
    if (*p == '\0') return false;
    ++p;
    switch (s.conversion) {
    case '%':
      out.put('%');
      break;
    case 'd':
    case 'i': {
      const std::intmax_t v = signedArgument(s, args);
      // Negates in unsigned arithmetic, so INTMAX_MIN gives its true magnitude with no signed
      // overflow.
      const std::uintmax_t magnitude = v < 0 ? std::uintmax_t{0} - static_cast<std::uintmax_t>(v)
                                             : static_cast<std::uintmax_t>(v);
      emitInteger(out, s, magnitude, v < 0);
      break;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      emitInteger(out, s, unsignedArgument(s, args), false);
      break;
    case 'c':
      if (is(s, "l")) {
        // wint_t (an unsigned short on Windows) is passed as an int.
        const wchar_t wide[2] = {static_cast<wchar_t>(va_arg(args, int)), 0};
        if (wide[0] == 0) {
          // "%lc" of 0 writes a single NUL byte, padded to the width like any other character.
          emitField(out, s, nullptr, 0, "", 1, false);
        } else if (!emitWideString(
                       out, Spec{s.left, false, false, false, false, s.width, -1, {}, 's'}, wide)) {
          return false;
        }
      } else {
        const char ch = static_cast<char>(va_arg(args, int));
        emitField(out, s, nullptr, 0, &ch, 1, false);
      }
      break;
    case 's':
      if (is(s, "l")) {
        if (!emitWideString(out, s, va_arg(args, const wchar_t *))) return false;
      } else {
        emitString(out, s, va_arg(args, const char *));
      }
      break;
    case 'p': {
      const void *pointer = va_arg(args, const void *);
      if (pointer == nullptr) {
        // A null pointer prints "(nil)" in the field's width, ignoring any precision.
        emitString(out, Spec{s.left, false, false, false, false, s.width, -1, {}, 's'}, "(nil)");
      } else {
        // A non-null pointer prints as "%#x", which keeps width, precision and zero flags. The
        // length is cleared because the value is passed in directly.
        Spec hex = s;
        hex.conversion = 'x';
        hex.alt = true;
        hex.length[0] = '\0';
        emitInteger(out, hex, reinterpret_cast<std::uintptr_t>(pointer), false);
      }
      break;
    }
    case 'n': {
      // The count includes characters that a full buffer dropped, so it matches the position in
      // the whole text.
      const int count = static_cast<int>(out.count());
      if (is(s, "hh"))
        *va_arg(args, signed char *) = static_cast<signed char>(count);
      else if (is(s, "h"))
        *va_arg(args, short *) = static_cast<short>(count);
      else if (is(s, "l"))
        *va_arg(args, long *) = count;
      else if (is(s, "ll"))
        *va_arg(args, long long *) = count;
      else if (is(s, "j"))
        *va_arg(args, std::intmax_t *) = count;
      else if (is(s, "z"))
        *va_arg(args, std::size_t *) = static_cast<std::size_t>(count);
      else if (is(s, "t"))
        *va_arg(args, std::ptrdiff_t *) = count;
      else
        *va_arg(args, int *) = count;
      break;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      // Without 'L' the argument is a double; a float argument has already been promoted to
      // double.
      if (is(s, "L"))
        emitFloat(out, s, va_arg(args, long double));
      else
        emitFloat(out, s, va_arg(args, double));
      break;
    default:
      return false;
    }
  }
  return true;
}

} // namespace

int formatToBuffer(char *buffer, std::size_t size, const char *format, va_list args) {
  Sink out(buffer, size);
  va_list own;
  // Formats from a copy, so the caller's va_list is not advanced.
  va_copy(own, args);
  const bool known = formatAll(out, format, own);
  va_end(own);
  // Terminates the buffer even after an unknown conversion, keeping whatever text came before it.
  out.finish();
  // A length that does not fit in int is reported as -1.
  if (!known || out.count() > static_cast<std::size_t>(INT_MAX)) return -1;
  return static_cast<int>(out.count());
}

int formatToStream(std::FILE *stream, const char *format, va_list args) {
  Sink out(stream);
  va_list own;
  va_copy(own, args);
  const bool known = formatAll(out, format, own);
  va_end(own);
  // Output flushed before a failure or an unknown conversion stays in the stream, but the result
  // is still -1.
  if (!out.finish() || !known || out.count() > static_cast<std::size_t>(INT_MAX)) return -1;
  return static_cast<int>(out.count());
}

} // namespace platform::textio
