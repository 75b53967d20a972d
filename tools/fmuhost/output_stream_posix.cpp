// The POSIX side of output_stream.h: the kind of the descriptor, and writes
// that keep rows whole.
#include "tools/fmuhost/output_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace fmuhost {

namespace {

// The first `size` bytes of `rows` less the part of a row at their end.
std::size_t wholeRows(std::string_view rows, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t lastBreak = rows.rfind('\n', size - 1);
  return lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
}

// All of `data` to the regular file `fd`; 0 or the errno value, with
// `written` telling how much of it went out.
int writeAll(int fd, std::string_view data, std::size_t &written) {
  written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// A write of `rows` that failed after `written` bytes: the part of a row at
// the end of the file goes again.  Only where the file ends right there (no
// one else has written after it).
void cutBackToWholeRows(int fd, std::string_view rows, std::size_t written) {
  const std::size_t cut = written - wholeRows(rows, written);
  if (cut == 0) return;
  struct stat st;
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < static_cast<off_t>(cut) || ::fstat(fd, &st) != 0 || st.st_size != end) return;
  const off_t wholeEnd = end - static_cast<off_t>(cut);
  if (::ftruncate(fd, wholeEnd) == 0) ::lseek(fd, wholeEnd, SEEK_SET);
}

// Waits until `fd` can take more (or has failed: the write then says how).
int waitUntilWritable(int fd) {
  for (;;) {
    struct pollfd p = {fd, POLLOUT, 0};
    if (::poll(&p, 1, -1) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

} // namespace

OutputStream::OutputStream(FILE *out)
    : out_(out), fd_(fileno(out)), kind_(Kind::Buffered), terminal_(false) {
  std::fflush(out_);
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return;
  terminal_ = ::isatty(fd_) != 0;
  kind_ = S_ISREG(st.st_mode) ? Kind::File : S_ISSOCK(st.st_mode) ? Kind::Socket : Kind::Stream;
}

int OutputStream::openError() const {
  if (fd_ < 0) return 0;
  return ::fcntl(fd_, F_GETFD) < 0 ? errno : 0;
}

int OutputStream::write(std::string_view rows) {
  if (kind_ == Kind::Buffered) {
    errno = 0;
    if (std::fwrite(rows.data(), 1, rows.size(), out_) == rows.size() && std::fflush(out_) == 0 &&
        !std::ferror(out_))
      return 0;
    return errno ? errno : EIO;
  }
  if (kind_ == Kind::File) {
    std::size_t written = 0;
    const int error = writeAll(fd_, rows, written);
    if (error) cutBackToWholeRows(fd_, rows, written);
    return error;
  }
  std::size_t at = 0;
  while (at < rows.size()) {
    // Whole lines of at most PIPE_BUF bytes together, or one longer line.
    const std::size_t end = rowsPieceEnd(rows, at, PIPE_BUF);
    while (at < end) {
      if (const int error = waitUntilWritable(fd_)) return error;
      const ssize_t n = kind_ == Kind::Socket
                            ? ::send(fd_, rows.data() + at, end - at, MSG_DONTWAIT | MSG_NOSIGNAL)
                            : ::write(fd_, rows.data() + at, end - at);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;
      at += static_cast<std::size_t>(n);
    }
  }
  return 0;
}

} // namespace fmuhost
