// What the Windows side's files share: the system's error codes as the
// errno values the rest of fmuhost reports, the system's messages, and
// names between the system's code page, UTF-8 and UTF-16.
#pragma once

#include <windows.h>

#include <string>

namespace fmuhost::win32 {

// The errno value of a system error code (EIO for the codes that have none
// nearer), so that a reason reads as on POSIX systems ("No space left on
// device").
int errnoOf(DWORD code);

// The system's text for `code`, one line, with "%1" standing for `name`,
// and the code: "Bad EXE format for x.dll. (error 193)".
std::string systemMessage(DWORD code, const std::string &name);

// `text` in the code page `codePage` (CP_ACP, CP_UTF8) as UTF-16 and back;
// throws std::runtime_error when it does not convert whole.
std::wstring wide(const std::string &text, UINT codePage);
std::string narrow(const std::wstring &text, UINT codePage);

} // namespace fmuhost::win32
