#include "tools/fmuhost/archive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <zip.h>

#include "tools/fmuhost/process.h"
#include "tools/fmuhost/system.h"

namespace fmuhost {

namespace fs = std::filesystem;

bool isSafeEntryName(const std::string &name) {
  // No root, no drive ("C:x" leaves the folder on Windows), no stream
  // ("a:b" writes another file's stream there): no ':' at all.
  if (name.empty() || name.front() == '/' || name.find_first_of("\\:") != std::string::npos)
    return false;
  std::size_t begin = 0;
  while (begin <= name.size()) {
    std::size_t end = name.find('/', begin);
    if (end == std::string::npos) end = name.size();
    if (name.compare(begin, end - begin, "..") == 0 && end - begin == 2) return false;
    begin = end + 1;
  }
  return true;
}

namespace {

struct ZipCloser {
  void operator()(zip_t *z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t *f) const { zip_fclose(f); }
};
// Writes `size` bytes to the file `path`, made afresh ("wb") or appended to
// ("ab"); 0 or the errno value.  No file inside the folder stays open
// outside a FolderChange: an ending removes the folder between two changes,
// and Windows removes no file that is open.  So every piece of an entry is
// written by an open and a close of its own.
int writePiece(const fs::path &path, const char *mode, const char *data, std::size_t size) {
  errno = 0;
  std::FILE *out = openFile(path, mode);
  if (!out) return errno ? errno : EIO;
  int error = 0;
  if (size && std::fwrite(data, 1, size, out) != size) error = errno ? errno : EIO;
  errno = 0;
  if (std::fclose(out) != 0 && !error) error = errno ? errno : EIO;
  return error;
}

// An entry's name as a path: zip entry names are UTF-8 (libzip converts the
// older code page's names), which the file system's names may not be.
fs::path entryPath(const std::string &name) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t *>(name.data()), name.size()));
}

void extractAll(const std::string &fmuPath, const fs::path &root) {
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(
      zip_open(zipFileName(fmuPath).c_str(), ZIP_RDONLY, &error));
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error(fmuPath + ": cannot open the archive: " + why);
  }
  std::vector<char> buffer(1 << 16);
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME))
      throw std::runtime_error(fmuPath + ": cannot read entry " + std::to_string(i));
    std::string name = st.name;
    if (!isSafeEntryName(name))
      throw std::runtime_error(fmuPath + ": refusing entry \"" + name +
                               "\" (absolute or outside the archive folder)");
    const fs::path target = root / entryPath(name);
    // Each failure to write says why: a full disk, a file-size limit.
    const auto cannotWrite = [&](const std::string &why) {
      return std::runtime_error(fmuPath + ": " + name +
                                ": cannot write it into the temporary folder under " +
                                pathText(root.parent_path()) + ": " + why);
    };
    std::error_code ec;
    if (name.back() == '/') {
      FolderChange change;
      fs::create_directories(target, ec);
      if (ec) throw cannotWrite(ec.message());
      continue;
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> in(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!in) throw std::runtime_error(fmuPath + ": cannot read entry \"" + name + "\"");
    {
      FolderChange change;
      fs::create_directories(target.parent_path(), ec);
      if (ec) throw cannotWrite(ec.message());
      if (const int failed = writePiece(target, "wb", nullptr, 0))
        throw cannotWrite(std::strerror(failed));
    }
    zip_int64_t n;
    while ((n = zip_fread(in.get(), buffer.data(), buffer.size())) > 0) {
      FolderChange change;
      if (const int failed = writePiece(target, "ab", buffer.data(), static_cast<std::size_t>(n)))
        throw cannotWrite(std::strerror(failed));
    }
    if (n < 0) throw std::runtime_error(fmuPath + ": cannot read entry \"" + name + "\"");
  }
}

} // namespace

ExtractedArchive::ExtractedArchive(const std::string &fmuPath)
    : name_(fmuPath), root_(makeRememberedFolder()) {
  try {
    extractAll(fmuPath, root_);
  } catch (...) {
    removeFolder();
    throw;
  }
}

ExtractedArchive::~ExtractedArchive() { removeFolder(); }

void ExtractedArchive::removeFolder() {
  FolderChange change;
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  forgetFolder(root_);
}

std::string ExtractedArchive::resourceLocation() const {
  // The path with '/' between its names, after a '/' of its own where it
  // has none at its start (a drive, "C:/...", on Windows).
  std::string path = genericPathText(root_ / "resources");
  if (path.empty() || path.front() != '/') path.insert(0, 1, '/');
  std::string uri = "file://";
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '.' || c == '_' || c == '~' || c == '-' || c == ':';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

std::string ExtractedArchive::inArchiveTerms(std::string text) const {
  // The folder as the system writes it, followed by either separator.
  for (const char separator : {'/', static_cast<char>(fs::path::preferred_separator)}) {
    const std::string folder = pathText(root_) + separator;
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
      text.erase(at, folder.size());
  }
  return text;
}

} // namespace fmuhost
