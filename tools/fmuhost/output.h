// The trajectory's output: whole lines only, and every failed write known.
//
// A run may end at any moment: by a failed write, by a call of the unit, or
// by a signal or console event whose thread removes the unpacked archive and
// ends the process (process.h).  So the lines are collected and handed to
// the stream in blocks of whole lines, each written under OutputWrite; the
// ending thread takes that lock before it ends the process, so the output
// never ends inside a line.  How each kind of stream is written so that it
// holds whole lines, also when a write fails part-way or waits for a reader
// who does not read, is output_stream.h's part.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/fmuhost/output_stream.h"

namespace fmuhost {

// A write to the output that failed: `error` is the errno value (EPIPE when
// the reader of a pipe has gone, SIGPIPE being ignored, see process.h).
struct OutputError : std::runtime_error {
  OutputError(const std::string &name, int errorNumber);
  int error;
};

class LineOutput {
public:
  // `name` names the stream in messages ("stdout").  A terminal gets every
  // line as it comes; anything else blocks of about 64 KiB.
  LineOutput(FILE *out, std::string name);
  LineOutput(const LineOutput &) = delete;
  LineOutput &operator=(const LineOutput &) = delete;

  // `text` and a line break.  Throws OutputError when a write fails.
  void line(std::string_view text);
  // Every line so far to the stream.  Throws OutputError.
  void flush();

private:
  OutputStream stream_;
  std::string name_, pending_;
};

} // namespace fmuhost
