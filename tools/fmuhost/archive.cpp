#include "tools/fmuhost/archive.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <zip.h>

#include "tools/fmuhost/process.h"

namespace fmuhost {

namespace fs = std::filesystem;

bool isSafeEntryName(const std::string &name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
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
struct FileCloser {
  void operator()(std::FILE *f) const {
    FolderChange change;
    std::fclose(f);
  }
};

void extractAll(const std::string &fmuPath, const fs::path &root) {
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(fmuPath.c_str(), ZIP_RDONLY, &error));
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
    fs::path target = root / name;
    // Each failure to write says why: a full disk, a file-size limit.
    const auto cannotWrite = [&](const std::string &why) {
      return std::runtime_error(fmuPath + ": " + name +
                                ": cannot write it into the temporary folder under " +
                                root.parent_path().string() + ": " + why);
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
    std::unique_ptr<std::FILE, FileCloser> out;
    {
      FolderChange change;
      fs::create_directories(target.parent_path(), ec);
      if (ec) throw cannotWrite(ec.message());
      errno = 0;
      out.reset(std::fopen(target.c_str(), "wb"));
      if (!out) throw cannotWrite(std::strerror(errno ? errno : EIO));
    }
    zip_int64_t n;
    while ((n = zip_fread(in.get(), buffer.data(), buffer.size())) > 0) {
      FolderChange change;
      errno = 0;
      if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out.get()) !=
          static_cast<std::size_t>(n))
        throw cannotWrite(std::strerror(errno ? errno : EIO));
    }
    if (n < 0) throw std::runtime_error(fmuPath + ": cannot read entry \"" + name + "\"");
    FolderChange change;
    errno = 0;
    if (std::fclose(out.release()) != 0) throw cannotWrite(std::strerror(errno ? errno : EIO));
  }
}

} // namespace

ExtractedArchive::ExtractedArchive(const std::string &fmuPath) : name_(fmuPath) {
  // An absolute folder: the resource location is a file URI, which a
  // relative path would turn into a host name.  The folder is made in
  // TMPDIR as the user gave it, else in /tmp; a failure names it.
  const char *tmpdir = std::getenv("TMPDIR");
  const bool fromEnvironment = tmpdir && *tmpdir;
  const std::string given = fromEnvironment ? tmpdir : "/tmp";
  const std::string where = fromEnvironment ? "TMPDIR=" + given : given;
  std::error_code ec;
  fs::path base = fs::absolute(given, ec);
  if (ec) throw std::runtime_error(where + ": cannot make the path absolute: " + ec.message());
  std::string pattern = (base / "fmuhost.XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  {
    FolderChange change;
    if (!mkdtemp(buffer.data())) {
      const int error = errno;
      throw std::runtime_error(where + ": cannot create the temporary folder " + pattern + ": " +
                               std::strerror(error));
    }
    root_ = buffer.data();
    try {
      rememberFolder(root_.string());
    } catch (...) {
      fs::remove(root_, ec);
      throw;
    }
  }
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
  forgetFolder(root_.string());
}

std::string ExtractedArchive::resourceLocation() const {
  std::string path = (root_ / "resources").string();
  std::string uri = "file://";
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '.' || c == '_' || c == '~' || c == '-';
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
  const std::string folder = root_.string() + "/";
  for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
    text.erase(at, folder.size());
  return text;
}

} // namespace fmuhost
