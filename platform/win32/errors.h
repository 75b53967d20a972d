#pragma once
// Windows error codes as the errno values the callers of the platform layer
// know (the serializer reports them with strerror).  Private to platform/.

namespace platform::win32 {

// The errno value for a GetLastError() code.
int errnoFromWindows(unsigned long error);

// errno := errnoFromWindows(GetLastError()); returns -1, the failure result
// of the POSIX calls.
int failWithLastError();

} // namespace platform::win32
