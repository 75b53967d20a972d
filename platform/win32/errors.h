#pragma once
// Windows error codes as the errno values the callers of the platform layer
// know (the serializer reports them with strerror).  Private to platform/.

namespace platform::win32 {

// The errno value for a GetLastError() code.
int errnoFromWindows(unsigned long error);

// errno := errnoFromWindows(GetLastError()); returns -1, the failure result
// of the POSIX calls.
int failWithLastError();

// The description of an errno value as Linux's C library words it (the
// messages of the unit read the same on both platforms, whatever the
// Windows C runtime would say: msvcrt has "Result too large" for ERANGE,
// "Not enough space" for ENOMEM, and no text for ELOOP or EOVERFLOW); null
// for a value this table does not know.
const char *errnoText(int errnum);

} // namespace platform::win32
