// Locale objects of glibc.  glibc has locale-taking variants of the
// conversions and character classes but not of the printf and scanf
// families, so those run with the calling thread's locale switched to the
// object by uselocale for the duration of the call.  uselocale is per thread,
// so the switch never affects another thread and never changes the host's
// process-wide locale.
#include <locale.h>
#include <string.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "platform/locale.h"
#include "platform/threadslot.h"

namespace platform {
namespace {

locale_t native(LocaleObject *object) { return reinterpret_cast<locale_t>(object); }

// Runs the enclosed code under the object in the calling thread.
class LocaleScope {
public:
  explicit LocaleScope(LocaleObject *object) {
    if (object != nullptr) previous_ = uselocale(native(object));
  }
  ~LocaleScope() {
    if (previous_ != nullptr) uselocale(previous_);
  }
  LocaleScope(const LocaleScope &) = delete;
  LocaleScope &operator=(const LocaleScope &) = delete;

private:
  locale_t previous_ = nullptr;
};

// The text of an error number that strerror_r writes for the calling thread
// (one it has no text for): a per-thread block, not storage of the
// compiler's (posix/threadslot.cpp says why).
struct ErrorText {
  char text[256];
};
ThreadBlock<ErrorText> threadErrorText;

} // namespace

LocaleObject *localeCreateC() {
  return reinterpret_cast<LocaleObject *>(
      newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr)));
}

void localeFree(LocaleObject *object) {
  if (object != nullptr) freelocale(native(object));
}

double strtodIn(LocaleObject *object, const char *text, char **end) {
  return object != nullptr ? strtod_l(text, end, native(object)) : std::strtod(text, end);
}

long strtolIn(LocaleObject *object, const char *text, char **end, int base) {
  return object != nullptr ? strtol_l(text, end, base, native(object))
                           : std::strtol(text, end, base);
}

int stricmpIn(LocaleObject *object, const char *a, const char *b) {
  return object != nullptr ? strcasecmp_l(a, b, native(object)) : strcasecmp(a, b);
}

int isClassIn(LocaleObject *object, CharClass charClass, int c) {
  const locale_t loc = native(object);
  switch (charClass) {
  case CharClass::alnum:
    return object != nullptr ? isalnum_l(c, loc) : isalnum(c);
  case CharClass::alpha:
    return object != nullptr ? isalpha_l(c, loc) : isalpha(c);
  case CharClass::digit:
    return object != nullptr ? isdigit_l(c, loc) : isdigit(c);
  case CharClass::lower:
    return object != nullptr ? islower_l(c, loc) : islower(c);
  case CharClass::upper:
    return object != nullptr ? isupper_l(c, loc) : isupper(c);
  case CharClass::space:
    return object != nullptr ? isspace_l(c, loc) : isspace(c);
  }
  return 0;
}

int toupperIn(LocaleObject *object, int c) {
  return object != nullptr ? toupper_l(c, native(object)) : toupper(c);
}

int tolowerIn(LocaleObject *object, int c) {
  return object != nullptr ? tolower_l(c, native(object)) : tolower(c);
}

// The caller's format decides the argument types; they are passed on as
// they came.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int vsnprintfIn(LocaleObject *object, char *buffer, std::size_t size, const char *format,
                va_list args) {
  LocaleScope scope(object);
  return std::vsnprintf(buffer, size, format, args);
}

int vsprintfIn(LocaleObject *object, char *buffer, const char *format, va_list args) {
  LocaleScope scope(object);
  return std::vsprintf(buffer, format, args);
}

int vfprintfIn(LocaleObject *object, std::FILE *stream, const char *format, va_list args) {
  LocaleScope scope(object);
  return std::vfprintf(stream, format, args);
}

int vsscanfIn(LocaleObject *object, const char *text, const char *format, va_list args) {
  LocaleScope scope(object);
  return std::vsscanf(text, format, args);
}

int vfscanfIn(LocaleObject *object, std::FILE *stream, const char *format, va_list args) {
  LocaleScope scope(object);
  return std::vfscanf(stream, format, args);
}
#pragma GCC diagnostic pop

const char *errorTextIn(LocaleObject *object, int errnum) {
  if (object != nullptr) return strerror_l(errnum, native(object));
  // Without the "C" object the text may be in the host's language; the call
  // is still safe from several threads (strerror too, in glibc, for a thread
  // that can have no blocks).
  ErrorText *own = threadErrorText.get();
  if (own == nullptr) return strerror(errnum);
  return strerror_r(errnum, own->text, sizeof own->text);
}

} // namespace platform
