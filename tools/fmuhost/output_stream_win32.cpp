// The Windows side of output_stream.h: the kind of the handle behind the
// stream, and writes that keep rows whole.
#include "tools/fmuhost/output_stream.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "tools/fmuhost/system_win32.h"

namespace fmuhost {

namespace {

// What a pipe takes whole from one write on POSIX systems (PIPE_BUF); here
// the size of the pieces of rows that go to a pipe or a console.
constexpr std::size_t pieceSize = 4096;

// The handle behind the descriptor `fd`, or null when it has none.
HANDLE handleOf(int fd) {
  if (fd < 0) return nullptr;
  const std::intptr_t h = _get_osfhandle(fd);
  if (h == -1 || h == -2 || h == 0) return nullptr;
  return reinterpret_cast<HANDLE>(h);
}

// The first `size` bytes of `rows` less the part of a row at their end.
std::size_t wholeRows(std::string_view rows, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t lastBreak = rows.rfind('\n', size - 1);
  return lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
}

// All of `data` to `h`; 0 or the errno value, with `written` telling how
// much of it went out.
int writeAll(HANDLE h, std::string_view data, std::size_t &written) {
  written = 0;
  while (written < data.size()) {
    const std::size_t left = data.size() - written;
    DWORD n = 0;
    if (!WriteFile(h, data.data() + written,
                   static_cast<DWORD>(left < (1u << 30) ? left : 1u << 30), &n, nullptr))
      return win32::errnoOf(GetLastError());
    if (n == 0) return EIO;
    written += n;
  }
  return 0;
}

// A write of `rows` to a file that failed after `written` bytes: the part of
// a row at the end of the file goes again.  Only where the file ends right
// there (no one else has written after it).
void cutBackToWholeRows(HANDLE h, std::string_view rows, std::size_t written) {
  const std::size_t cut = written - wholeRows(rows, written);
  if (cut == 0) return;
  LARGE_INTEGER zero{}, end{}, size{};
  if (!SetFilePointerEx(h, zero, &end, FILE_CURRENT) || !GetFileSizeEx(h, &size) ||
      size.QuadPart != end.QuadPart || end.QuadPart < static_cast<LONGLONG>(cut))
    return;
  LARGE_INTEGER wholeEnd{};
  wholeEnd.QuadPart = end.QuadPart - static_cast<LONGLONG>(cut);
  if (SetFilePointerEx(h, wholeEnd, nullptr, FILE_BEGIN)) SetEndOfFile(h);
}

} // namespace

OutputStream::OutputStream(FILE *out)
    : out_(out), fd_(_fileno(out)), kind_(Kind::Buffered), terminal_(false) {
  std::fflush(out_);
  const HANDLE h = handleOf(fd_);
  if (!h) return;
  switch (GetFileType(h)) {
  case FILE_TYPE_DISK:
    kind_ = Kind::File;
    break;
  case FILE_TYPE_CHAR: {
    DWORD mode = 0;
    terminal_ = GetConsoleMode(h, &mode) != 0;
    kind_ = Kind::Stream;
    break;
  }
  case FILE_TYPE_UNKNOWN:
    // A handle the system does not know (closed): writes fail, and say so.
    kind_ = GetLastError() == NO_ERROR ? Kind::Stream : Kind::Buffered;
    break;
  default:
    kind_ = Kind::Stream;
  }
}

int OutputStream::openError() const {
  // A program started without the stream (no handle, or one that is closed).
  if (fd_ == -2) return EBADF;
  if (fd_ < 0) return 0;
  const HANDLE h = handleOf(fd_);
  if (!h) return EBADF;
  if (GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return EBADF;
  return 0;
}

int OutputStream::write(std::string_view rows) {
  if (kind_ == Kind::Buffered) {
    errno = 0;
    if (std::fwrite(rows.data(), 1, rows.size(), out_) == rows.size() && std::fflush(out_) == 0 &&
        !std::ferror(out_))
      return 0;
    return errno ? errno : EIO;
  }
  const HANDLE h = handleOf(fd_);
  if (!h) return EBADF;
  std::size_t written = 0;
  if (kind_ == Kind::File) {
    const int error = writeAll(h, rows, written);
    if (error) cutBackToWholeRows(h, rows, written);
    return error;
  }
  // A pipe or a console: whole lines of at most pieceSize bytes together,
  // or one longer line.
  std::size_t at = 0;
  while (at < rows.size()) {
    const std::size_t end = rowsPieceEnd(rows, at, pieceSize);
    if (const int error = writeAll(h, rows.substr(at, end - at), written)) return error;
    at = end;
  }
  return 0;
}

} // namespace fmuhost
