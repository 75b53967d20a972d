#pragma once
// File names for the Windows API's wide-character calls.  Private to
// platform/.

namespace platform::win32 {

// text (in code page codePage, by default the ANSI code page that msvcrt
// reads names in) as UTF-16, in a block of its own.  A name of MAX_PATH
// characters or more is refused whole (ENAMETOOLONG) rather than cut, as is
// text that is no text of the code page (EINVAL), and a failed allocation
// (ENOMEM).
class WideName {
public:
  explicit WideName(const char *text, unsigned codePage = 0 /* CP_ACP */);
  ~WideName();
  WideName(const WideName &) = delete;
  WideName &operator=(const WideName &) = delete;

  bool ok() const { return wide_ != nullptr; }
  // errno value of the failure (0 when ok).
  int error() const { return error_; }
  const wchar_t *get() const { return wide_; }
  wchar_t *get() { return wide_; }

private:
  wchar_t *wide_ = nullptr;
  int error_ = 0;
};

} // namespace platform::win32
