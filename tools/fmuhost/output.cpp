#include "tools/fmuhost/output.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

namespace fmuhost {

namespace {

constexpr std::size_t blockSize = 64 * 1024;

// Held while a block is written, and by the signal thread from the moment it
// ends the process.  Never destroyed: the signal thread may hold it while
// the process exits.
std::timed_mutex &outputLock() {
  static std::timed_mutex *lock = new std::timed_mutex;
  return *lock;
}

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
  if (stream_.interactive() || pending_.size() >= blockSize) flush();
}

void LineOutput::flush() {
  if (pending_.empty()) return;
  std::lock_guard<std::timed_mutex> hold(outputLock());
  const int error = stream_.write(pending_);
  pending_.clear();
  if (error) throw OutputError(name_, error);
}

void holdOutputUntilExit() {
  // Kept (when taken) until the process ends.
  (void)outputLock().try_lock_for(std::chrono::seconds(1));
}

} // namespace fmuhost
