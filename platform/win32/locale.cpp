// Locale objects of msvcrt (_create_locale) for the conversions, the
// character classes and the case-blind comparison (their _l forms).  Numbers
// are printed and scanned by platform/textio.h, which uses no locale: msvcrt's
// own printf writes three exponent digits ("1e-005") and rounds halfway
// cases away from zero, and mingw's C99 printf takes its decimal point from
// the host's locale.
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/locale.h"
#include "platform/textio.h"
#include "platform/win32/errors.h"

namespace platform {
namespace {

_locale_t native(LocaleObject *object) { return reinterpret_cast<_locale_t>(object); }

} // namespace

LocaleObject *localeCreateC() {
  return reinterpret_cast<LocaleObject *>(_create_locale(LC_ALL, "C"));
}

void localeFree(LocaleObject *object) {
  if (object != nullptr) _free_locale(native(object));
}

double strtodIn(LocaleObject *object, const char *text, char **end) {
  return object != nullptr ? _strtod_l(text, end, native(object)) : std::strtod(text, end);
}

long strtolIn(LocaleObject *object, const char *text, char **end, int base) {
  return object != nullptr ? _strtol_l(text, end, base, native(object))
                           : std::strtol(text, end, base);
}

int stricmpIn(LocaleObject *object, const char *a, const char *b) {
  return object != nullptr ? _stricmp_l(a, b, native(object)) : _stricmp(a, b);
}

int isClassIn(LocaleObject *object, CharClass charClass, int c) {
  const _locale_t loc = native(object);
  switch (charClass) {
  case CharClass::alnum:
    return object != nullptr ? _isalnum_l(c, loc) : isalnum(c);
  case CharClass::alpha:
    return object != nullptr ? _isalpha_l(c, loc) : isalpha(c);
  case CharClass::digit:
    return object != nullptr ? _isdigit_l(c, loc) : isdigit(c);
  case CharClass::lower:
    return object != nullptr ? _islower_l(c, loc) : islower(c);
  case CharClass::upper:
    return object != nullptr ? _isupper_l(c, loc) : isupper(c);
  case CharClass::space:
    return object != nullptr ? _isspace_l(c, loc) : isspace(c);
  }
  return 0;
}

int toupperIn(LocaleObject *object, int c) {
  return object != nullptr ? _toupper_l(c, native(object)) : toupper(c);
}

int tolowerIn(LocaleObject *object, int c) {
  return object != nullptr ? _tolower_l(c, native(object)) : tolower(c);
}

int vsnprintfIn(LocaleObject *, char *buffer, std::size_t size, const char *format, va_list args) {
  return textio::formatToBuffer(buffer, size, format, args);
}

int vsprintfIn(LocaleObject *, char *buffer, const char *format, va_list args) {
  return textio::formatToBuffer(buffer, static_cast<std::size_t>(-1) / 2, format, args);
}

int vfprintfIn(LocaleObject *, std::FILE *stream, const char *format, va_list args) {
  return textio::formatToStream(stream, format, args);
}

int vsscanfIn(LocaleObject *, const char *text, const char *format, va_list args) {
  return textio::scanText(text, format, args);
}

int vfscanfIn(LocaleObject *, std::FILE *stream, const char *format, va_list args) {
  return textio::scanStream(stream, format, args);
}

const char *errorTextIn(LocaleObject *, int errnum) {
  // Worded as on Linux (win32/errors.cpp); a value without a text there as
  // msvcrt words it, in English in every locale, in a buffer of the calling
  // thread.
  if (const char *text = win32::errnoText(errnum)) return text;
  return std::strerror(errnum);
}

} // namespace platform
