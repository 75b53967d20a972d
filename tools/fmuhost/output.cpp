/*
 * Lines gather in a buffer and reach the OutputStream as blocks of whole lines, each block written
 * under OutputWrite and followed by OutputError when the write fails.
 */
#include "tools/fmuhost/output.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/fmuhost/process.h"

namespace fmuhost {

namespace {

constexpr std::size_t blockSize = 64 * 1024;

} // namespace

OutputError::OutputError(const std::string &name, int errorNumber)
    : std::runtime_error("cannot write to " + name + ": " + std::strerror(errorNumber)),
      error(errorNumber) {}

LineOutput::LineOutput(FILE *out, std::string name) : stream_(out), name_(std::move(name)) {
  pending_.reserve(blockSize + 256);
}

void LineOutput::line(std::string_view text) {
  pending_.append(text);
  pending_ += '\n';
  // A terminal flushes every line; other streams wait for about 64 KiB.
  if (stream_.interactive() || pending_.size() >= blockSize) flush();
}

void LineOutput::flush() {
  if (pending_.empty()) return;
  OutputWrite hold;
  const int error = stream_.write(pending_);
  // Cleared before throwing, so a failed block is never sent again.
  pending_.clear();
  if (error) throw OutputError(name_, error);
}

} // namespace fmuhost
