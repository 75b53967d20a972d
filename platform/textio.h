#pragma once
// The printf and scanf families written out here, for a C library whose own
// ones do not print and read numbers as C99 and the "C" locale say (on
// Windows, msvcrt prints three exponent digits and rounds halfway cases
// away from zero, and mingw's C99 printf takes its decimal point from the
// host's locale).  Numbers are converted by std::to_chars and
// std::from_chars, which know no locale; the output is that of glibc's
// printf in the "C" locale, byte for byte (tests/platform compares the two),
// and the scans read what glibc's scanf reads.  Private to platform/; used
// by the Windows side.

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace platform::textio {

// vsnprintf: at most size - 1 characters and a terminator into buffer
// (nothing for size 0); the length of the whole text, or -1 for a format
// this does not know.
int formatToBuffer(char *buffer, std::size_t size, const char *format, va_list args);

// vfprintf: the text written with fwrite; its length, or -1 when the format
// is unknown or the stream fails.
int formatToStream(std::FILE *stream, const char *format, va_list args);

// vsscanf and vfscanf: the number of conversions stored, or EOF when the
// input ends before the first one.  The stream scan reads with getc and puts
// back at most the one character that ended a field (ungetc).
int scanText(const char *text, const char *format, va_list args);
int scanStream(std::FILE *stream, const char *format, va_list args);

} // namespace platform::textio
