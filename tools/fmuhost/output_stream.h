// The stream the trajectory goes to, as the operating system sees it: what
// kind of file it is, and writes that leave it holding whole rows only,
// however a write fails or the process ends.  The POSIX side is
// output_stream_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace fmuhost {

class OutputStream {
public:
  // The stream behind `out`; nothing goes through `out`'s own buffer.
  explicit OutputStream(FILE *out);

  // 0 when the stream is open for writing, else the errno value (a closed
  // stdout, EBADF).
  int openError() const;
  // A terminal: rows are wanted as they come.
  bool interactive() const { return terminal_; }

  // Writes `rows` (whole lines, each ending with '\n'); returns 0, or the
  // errno value of the write that failed.  The stream holds whole rows only,
  // whatever happens:
  // - a regular file: a write that fails part-way (a full disk, a file-size
  //   limit) is cut back to the last whole row it wrote, when that row is at
  //   the end of the file;
  // - anything else (a pipe, a socket, a terminal, a device): whole rows in
  //   writes of at most PIPE_BUF bytes, each made only once the stream is
  //   ready to take more, so that a write that waits for a reader who does
  //   not read holds no part of a row.  A pipe takes such a write whole or
  //   not at all, and so does a socket, written to without waiting; a
  //   terminal that takes part of a row and then stops taking output is the
  //   one case where a row can be left cut (by a signal that ends the
  //   process while the write waits).  A single row longer than PIPE_BUF is
  //   written alone and can be cut there too.
  int write(std::string_view rows);

private:
  enum class Kind { File, Socket, Stream, Buffered };

  FILE *out_;
  int fd_;
  Kind kind_;
  bool terminal_;
};

// The end of the piece of `rows` that starts at `at` (a row's start): the
// whole rows from there that come to at most `limit` bytes together, or
// the one row there when it alone is longer.  Both sides write a stream that
// is no regular file in such pieces.
inline std::size_t rowsPieceEnd(std::string_view rows, std::size_t at, std::size_t limit) {
  std::size_t end = at;
  while (end < rows.size()) {
    const std::size_t lineBreak = rows.find('\n', end);
    const std::size_t next = lineBreak == std::string_view::npos ? rows.size() : lineBreak + 1;
    if (next - at > limit && end > at) break;
    end = next;
  }
  return end;
}

} // namespace fmuhost
