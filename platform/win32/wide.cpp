/*
 * Converts text in codePage to a malloc'd UTF-16 copy, or keeps none and records an errno value;
 * the destructor frees it.
 */
#include "platform/win32/wide.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>

namespace platform::win32 {

WideName::WideName(const char *text, unsigned codePage) {
  const int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (units <= 0) {
    error_ = EINVAL;
    return;
  }
  // units counts the terminator: a 259-unit name (260) passes, while a 260-unit one (261) is
  // refused.
  if (units > MAX_PATH) {
    error_ = ENAMETOOLONG;
    return;
  }
  wide_ = static_cast<wchar_t *>(std::malloc(sizeof(wchar_t) * static_cast<std::size_t>(units)));
  if (wide_ == nullptr) {
    error_ = ENOMEM;
    return;
  }
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, -1, wide_, units);
}

WideName::~WideName() { std::free(wide_); }

} // namespace platform::win32
