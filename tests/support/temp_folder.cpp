/*
 * Makes a new folder with a name not yet taken under the system's folder for temporary files,
 * trying fresh names until one can be created, and removes it with all its contents when the
 * object ends. file joins names onto the stored path, and clear empties the folder while keeping
 * it.
 */
#include "tests/support/temp_folder.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace testsupport {

namespace fs = std::filesystem;

namespace {

unsigned long processNumber() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// A name part that differs between the folders of one process and, with the
// clock, from those of an earlier process of the same number.
std::string uniquePart() {
  // Shared by every TempFolder of the process, so two folders made in the same tick still get
  // different names.
  static std::atomic<unsigned> counter{0};
  const auto ticks =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  // The tick count is cut to at most ten digits to keep the name short.
  return std::to_string(processNumber()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(ticks % 1000000007ULL);
}

} // namespace

TempFolder::TempFolder(std::string_view tag) {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) throw std::runtime_error("no folder for temporary files: " + error.message());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / (std::string(tag) + "-" + uniquePart());
    // A name that is already taken makes create_directory return false, with no error or with
    // file_exists, and the loop tries a new name.
    if (fs::create_directory(candidate, error)) {
      path_ = fs::canonical(candidate, error).generic_string();
      // When the canonical name cannot be found, the name as made is kept.
      if (error) path_ = candidate.generic_string();
      return;
    }
    // Any other failure, such as a missing permission, will not go away by trying again.
    if (error && error != std::errc::file_exists) break;
  }
  throw std::runtime_error("cannot make a temporary folder in " + base.string() + ": " +
                           error.message());
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempFolder::file(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void TempFolder::clear() const {
  std::error_code ignored;
  // A folder that cannot be read gives an empty range, so clear then does nothing.
  for (const fs::directory_entry &entry : fs::directory_iterator(path_, ignored)) {
    fs::remove_all(entry.path(), ignored);
  }
}

} // namespace testsupport
