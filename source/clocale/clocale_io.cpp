// "C"-locale wrappers: each standard function under the process-wide "C"
// object, through the platform's locale-taking forms (platform/locale.h).
#include "source/clocale/clocale_io.h"

#include <atomic>
#include <climits>
#include <mutex>

#include "platform/locale.h"
#include "platform/lock.h"

namespace {

// Null before the first use, after releaseCLocale, and when localeCreateC failed; the wrappers
// pass it to the platform's forms as it stands.
CLocaleHandle cLocale = nullptr;
// Set while the object is still to be created (after load and after a
// release).  The creation takes a lock so that two first uses at once make
// one object.
std::atomic<int> cLocalePending{1};
platform::Lock cLocaleLock;

// Every wrapper fetches the object through getCLocale, so the first wrapper called (or the first
// after a release) creates it.
platform::LocaleObject *object() { return *getCLocale(); }

// The classification functions are only defined for EOF and unsigned char
// values; anything else is no member of any class.
bool classifiable(int c) { return c == EOF || (c >= 0 && c <= UCHAR_MAX); }

// Out-of-range values are answered 0 without consulting the locale: a char 0xE9 passed as the
// signed value -23 is in no class.
int classOf(platform::CharClass charClass, int c) {
  return classifiable(c) ? platform::isClassIn(object(), charClass, c) : 0;
}

// The scans: the standard function under the "C" locale.
__attribute__((format(scanf, 2, 3))) int scanStream(std::FILE *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = platform::vfscanfIn(object(), stream, format, args);
  va_end(args);
  return n;
}

__attribute__((format(scanf, 2, 3))) int scanText(const char *text, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = platform::vsscanfIn(object(), text, format, args);
  va_end(args);
  return n;
}

} // namespace

CLocaleHandle *getCLocale() {
  // After the release store below, this acquire load sees 0 and the published object without
  // taking the lock; under the lock a relaxed re-check is enough.
  if (cLocalePending.load(std::memory_order_acquire) != 0) {
    std::lock_guard guard(cLocaleLock);
    if (cLocalePending.load(std::memory_order_relaxed) != 0) {
      // A failed creation still clears the pending flag, so nothing retries until releaseCLocale
      // and the null object stays in use.
      cLocale = platform::localeCreateC();
      cLocalePending.store(0, std::memory_order_release);
    }
  }
  return &cLocale;
}

void releaseCLocale() {
  std::lock_guard guard(cLocaleLock);
  platform::localeFree(cLocale);
  cLocale = nullptr;
  cLocalePending.store(1, std::memory_order_release);
}

// ---- conversions and classes -----------------------------------------------

double atofC(const char *text) {
  // Null text yields 0.0 without reaching the conversion; no end pointer is asked for, so trailing
  // text is ignored.
  if (text == nullptr) return 0.0;
  return platform::strtodIn(object(), text, nullptr);
}

long atolC(const char *text) {
  if (text == nullptr) return 0;
  // Base 10, unlike the %i scans below: "0x1A" gives 0 and "010" gives 10.
  return platform::strtolIn(object(), text, nullptr, 10);
}

int atoiC(const char *text) { return static_cast<int>(atolC(text)); }

int stricmpC(const char *a, const char *b) { return platform::stricmpIn(object(), a, b); }

int isalnumC(int c) { return classOf(platform::CharClass::alnum, c); }
int isalphaC(int c) { return classOf(platform::CharClass::alpha, c); }
int isdigitC(int c) { return classOf(platform::CharClass::digit, c); }
int islowerC(int c) { return classOf(platform::CharClass::lower, c); }
int isupperC(int c) { return classOf(platform::CharClass::upper, c); }
int isspaceC(int c) { return classOf(platform::CharClass::space, c); }
// Values outside EOF..UCHAR_MAX come back unchanged, e.g. 300 stays 300.
int toupperC(int c) { return classifiable(c) ? platform::toupperIn(object(), c) : c; }
int tolowerC(int c) { return classifiable(c) ? platform::tolowerIn(object(), c) : c; }

// ---- stream scans ----------------------------------------------------------

int fscanfWordC(std::FILE *stream, char *word) { return scanStream(stream, "%255s", word); }

int fscanfNameC(std::FILE *stream, char *name, char *next) {
  // The name is everything up to the next '[' or backslash (bounded to 255
  // characters; the text "255s" behind the set is matched literally); the
  // second read takes the next non-blank character.
  (void)scanStream(stream, "%255[^\\[]255s", name);
  // Only this second scan's result is returned: "abc[1]" puts "abc" in name, "[" in next and
  // returns 1, and blanks and newlines stay in the name; if the stream starts at '[', name is left
  // untouched and next still gets "[".
  return scanStream(stream, "%1s", next);
}

int fscanfDoubleC(std::FILE *stream, double *value) { return scanStream(stream, " %lg", value); }

int fscanfDouble3C(std::FILE *stream, double *a, double *b, double *c) {
  return scanStream(stream, " %lg %lg %lg", a, b, c);
}

int fscanfFloatC(std::FILE *stream, float *value) { return scanStream(stream, " %g", value); }

// ---- text scans ------------------------------------------------------------

int sscanfSkipIntC(const char *text, int *value) { return scanText(text, " %d", value); }
// %i takes the base from the prefix: "0x10" reads 16 and "010" reads 8, unlike atolC.
int sscanfIC(const char *text, int *value) { return scanText(text, "%i", value); }
int sscanfInt5C(const char *text, int *a, int *b, int *c, int *d, int *e) {
  return scanText(text, " %d %d %d %d %d", a, b, c, d, e);
}
int sscanfTripleC(const char *text, int *a, int *b, int *c) {
  // The count stops at the first mismatch: "1/2/3" gives 3, while "1//3" gives 1 (the second %i
  // meets '/'), which sscanfPairSlashesC reads as 2.
  return scanText(text, "%i/%i/%i", a, b, c);
}
int sscanfPairC(const char *text, int *a, int *b) { return scanText(text, "%i/%i", a, b); }
int sscanfPairSlashesC(const char *text, int *a, int *b) { return scanText(text, "%i//%i", a, b); }
int sscanfFloatC(const char *text, float *value) { return scanText(text, " %g", value); }
int sscanfUnsignedC(const char *text, unsigned *value) { return scanText(text, "%u", value); }
int sscanfIncludeC(const char *text, char *file) {
  return scanText(text, "#include \"%255[^\"]\"", file);
}
int sscanfFloatCommaC(const char *text, float *value) { return scanText(text, " %g,", value); }
int sscanfDoubleC(const char *text, double *value) { return scanText(text, " %lg", value); }
int sscanfRelationC(const char *text, char *relation, char *rest) {
  // %255s also takes a closing parenthesis, so the literal ')' seldom matches and never counts:
  // "<= 3)" gives relation "<=", rest "3)" and 2.
  return scanText(text, " %255[<>=] %255s)", relation, rest);
}
int sscanfSkipUnsignedC(const char *text, unsigned *value) { return scanText(text, " %u", value); }
int sscanfInt4CommaC(const char *text, int *a, int *b, int *c, int *d) {
  return scanText(text, "%i,%i,%i,%i,", a, b, c, d);
}
int sscanfDoubleCharC(const char *text, double *value, char *c) {
  // The blank before %c skips white space, and %c stores one character with no terminator: "2.5 x"
  // sets c to 'x' and returns 2.
  return scanText(text, "%lg %c", value, c);
}
int sscanfWordCountC(const char *text, char *word, int *consumed) {
  // %n stores the characters consumed so far, leading white space included, and is not counted: "
  // ab cd" gives word "ab", consumed 4 and result 1.
  return scanText(text, "%255s%n", word, consumed);
}
int sscanfWordC(const char *text, char *word) { return scanText(text, "%255s", word); }

// The caller's format decides the target types; the targets are passed on as
// they came.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
int sscanf1C(const char *text, const char *format, void *a) { return scanText(text, format, a); }
// Each target is written through the type its conversion in format names; targets beyond the
// format's conversions are left untouched.
int sscanf3C(const char *text, const char *format, void *a, void *b, void *c) {
  return scanText(text, format, a, b, c);
}
int sscanfC(const char *text, const char *format, void *a, void *b, void *c, void *d) {
  return scanText(text, format, a, b, c, d);
}
int sscanf4C(const char *text, const char *format, void *a, void *b, void *c, void *d) {
  return sscanfC(text, format, a, b, c, d);
}
int sscanf5C(const char *text, const char *format, void *a, void *b, void *c, void *d, void *e) {
  return scanText(text, format, a, b, c, d, e);
}

// ---- formatting ------------------------------------------------------------

int sprintfC(char *buffer, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = platform::vsprintfIn(object(), buffer, format, args);
  va_end(args);
  return n;
}

int fprintfC(std::FILE *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = vfprintfC(stream, format, args);
  va_end(args);
  return n;
}

int vfprintfC(std::FILE *stream, const char *format, va_list args) {
  return platform::vfprintfIn(object(), stream, format, args);
}

int vsnprintfFullC(char *buffer, std::size_t size, const char *format, va_list args) {
  // With size 0 a null buffer goes to the platform form, so only the length is measured; n is
  // always the full length of the text.
  int n = platform::vsnprintfIn(object(), size == 0 ? nullptr : buffer, size, format, args);
  if (n < 0 && size > 0) buffer[0] = '\0';
  return n;
}

int vsnprintfC(char *buffer, std::size_t size, const char *format, va_list args) {
  if (size == 0) return -1;
  int n = vsnprintfFullC(buffer, size, format, args);
  buffer[size - 1] = '\0';
  // Example: size 4 and text "hello" give n = 5, so the buffer holds "hel" and the result is -1;
  // "hey" gives 3.
  if (n < 0 || static_cast<std::size_t>(n) >= size) return -1;
  return n;
}

int snprintfC(char *buffer, std::size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // Unlike vsnprintfC, the full length comes back: "hello" into 4 bytes returns 5 with "hel" in
  // the buffer.
  int n = vsnprintfFullC(buffer, size, format, args);
  va_end(args);
  return n;
}
