#pragma once
// The C runtime's locale objects, behind one opaque type, and the
// locale-taking forms of the standard functions the "C"-locale wrappers need
// (source/clocale/).  Each function works under the object it is given, or
// under the current locale when that is null.  The POSIX side runs the plain
// function with the calling thread's locale switched to the object
// (uselocale) or calls its _l form; the Windows side takes an object of
// _create_locale for the conversions and character classes, and prints and
// scans numbers through platform/textio.h, so that they look as on Linux
// whatever locale the host has set.

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace platform {

// One locale object of the C runtime.
struct LocaleObject;

// A new object for the "C" locale, all categories; null when none can be
// made.  Freed with localeFree (null is ignored).
LocaleObject *localeCreateC();
void localeFree(LocaleObject *object);

double strtodIn(LocaleObject *object, const char *text, char **end);
long strtolIn(LocaleObject *object, const char *text, char **end, int base);
int stricmpIn(LocaleObject *object, const char *a, const char *b);

// The character classes the wrappers offer; c is EOF or an unsigned char.
enum class CharClass { alnum, alpha, digit, lower, upper, space };
int isClassIn(LocaleObject *object, CharClass charClass, int c);
int toupperIn(LocaleObject *object, int c);
int tolowerIn(LocaleObject *object, int c);

// vsnprintf, vsprintf (unbounded), vfprintf, vsscanf and vfscanf.
int vsnprintfIn(LocaleObject *object, char *buffer, std::size_t size, const char *format,
                va_list args);
int vsprintfIn(LocaleObject *object, char *buffer, const char *format, va_list args);
int vfprintfIn(LocaleObject *object, std::FILE *stream, const char *format, va_list args);
int vsscanfIn(LocaleObject *object, const char *text, const char *format, va_list args);
int vfscanfIn(LocaleObject *object, std::FILE *stream, const char *format, va_list args);

// The system's description of errnum, in English under the "C" object;
// valid until the calling thread asks again.
const char *errorTextIn(LocaleObject *object, int errnum);

} // namespace platform
