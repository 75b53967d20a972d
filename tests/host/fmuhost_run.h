// Running the fmuhost program as a user does, for its tests, on both
// systems (under Wine the Windows build's fmuhost.exe): the arguments in, the
// exit status, stdout and stderr out; the CSV it prints read back as RFC 4180
// defines it; archives of the tests' own making.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tools/fmuhost/system.h"

namespace fmuhost_test {

namespace fs = std::filesystem;

// ---- What differs between the systems ---------------------------------------------
// The folder of binaries/ that fmuhost loads from and a library's name
// ending, and those of the other system's build (an archive of the other
// system only is refused).
inline const std::string platform = fmuhost::unitPlatform;
inline const std::string suffix = fmuhost::librarySuffix;
inline const std::string otherPlatform = platform == "win32" ? "linux64" : "win32";
inline const std::string otherSuffix = platform == "win32" ? ".so" : ".dll";
// binaries/<platform>/<id><suffix>, the member fmuhost loads.
inline std::string libraryMember(const std::string &id) {
  return "binaries/" + platform + "/" + id + suffix;
}
// The variable that names the temporary folder fmuhost unpacks into.
#if defined(_WIN32)
inline const char *const temporaryFolderVariable = "TMP";
#else
inline const char *const temporaryFolderVariable = "TMPDIR";
#endif
// How a unit's abort() and its crashes (a write through a null pointer, a
// stack overflow) end fmuhost: by the signal on POSIX systems (the status as
// a shell gives it, 128 + N); on Windows with abort()'s 3 and the
// exception's code.
#if defined(_WIN32)
inline constexpr int abortedStatus = 3;
inline constexpr int crashedStatus = static_cast<int>(0xC0000005u);
inline constexpr int overflowedStatus = static_cast<int>(0xC00000FDu);
#else
inline constexpr int abortedStatus = 128 + 6;     // SIGABRT
inline constexpr int crashedStatus = 128 + 11;    // SIGSEGV
inline constexpr int overflowedStatus = 128 + 11; // SIGSEGV
#endif

inline std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of this test process, removed with the object.
struct ScratchFolder {
  testsupport::TempFolder folder;
  fs::path path;
  explicit ScratchFolder(const std::string &use = "files")
      : folder("fmuhost_test-" + use), path(folder.path()) {}
};

struct Result {
  int exitStatus = -1; // 128 + N when ended by signal N (as a shell gives it)
  std::string out, err;
};

// Where fmuhost runs: its working folder (empty: this process's) and
// variables set (a value) or removed (nullopt) in its environment.
struct Where {
  std::string folder;
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

// `text` split into words as a POSIX shell splits a command line: blanks
// between words, '...' taken as it is, "..." with \" and \\ inside; a
// backslash outside quotes is itself (a separator of Windows names).
inline std::vector<std::string> shellWords(const std::string &text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      EXPECT_NE(end, std::string::npos) << "unterminated ' in " << text;
      if (end == std::string::npos) break;
      word += text.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
          ++i;
        word += text[i];
      }
      EXPECT_LT(i, text.size()) << "unterminated \" in " << text;
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// fmuhost with `arguments` (split as a shell splits them), `where`; stdout
// and stderr captured, a run that hangs ended after two minutes (exit
// status 124), so that a hang fails the test instead of stalling it.
inline Result runFmuhost(const std::string &arguments, const Where &where = {}) {
  testsupport::ProgramRun run;
  run.arguments = shellWords(arguments);
  run.arguments.insert(run.arguments.begin(), FMUHOST_PATH);
  run.workingFolder = where.folder;
  run.environment = where.environment;
  const testsupport::ProgramResult r = testsupport::runProgram(run);
  Result result;
  result.exitStatus = r.signal ? 128 + r.signal : r.exitStatus;
  result.out = r.out;
  result.err = r.err;
  return result;
}

// The environment of a run whose temporary folder is `folder`.
inline Where inTemporaryFolder(const fs::path &folder) {
  return {"", {{temporaryFolderVariable, folder.string()}}};
}

// The CSV as RFC 4180 reads it: fields split at commas outside quotes, a
// quoted field's doubled quotes as one.
struct Csv {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  int column(const std::string &name) const {
    for (std::size_t i = 0; i < header.size(); ++i)
      if (header[i] == name) return static_cast<int>(i);
    return -1;
  }
  // The field of column `name` in row `row` ("" when there is none).
  std::string cell(std::size_t row, const std::string &name) const {
    int c = column(name);
    EXPECT_GE(c, 0) << name;
    if (c < 0 || row >= rows.size() || static_cast<std::size_t>(c) >= rows[row].size()) return "";
    return rows[row][static_cast<std::size_t>(c)];
  }
  double number(std::size_t row, const std::string &name) const {
    return std::strtod(cell(row, name).c_str(), nullptr);
  }
};

inline std::vector<std::string> csvRecord(const std::string &line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  EXPECT_FALSE(quoted) << "unterminated quote in " << line;
  return fields;
}

inline Csv parseCsv(const std::string &text) {
  Csv t;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return t;
  t.header = csvRecord(line);
  while (std::getline(in, line)) {
    t.rows.push_back(csvRecord(line));
    EXPECT_EQ(t.rows.back().size(), t.header.size()) << line;
  }
  return t;
}

// A zip archive at `path` with the given entries (name, content).
inline void writeArchive(const fs::path &path,
                         const std::vector<std::pair<std::string, std::string>> &entries) {
  int error = 0;
  zip_t *z = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr) << error;
  for (const auto &[name, content] : entries) {
    zip_source_t *src = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE), 0) << name;
  }
  ASSERT_EQ(zip_close(z), 0);
}

// The entry `name` of the zip archive `path`.
inline std::string zipEntry(const std::string &path, const char *name) {
  int error = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(z, nullptr);
  if (!z) return "";
  std::string text;
  zip_stat_t st;
  zip_file_t *f = nullptr;
  if (zip_stat(z, name, 0, &st) == 0 && (f = zip_fopen(z, name, 0))) {
    text.resize(static_cast<std::size_t>(st.size));
    EXPECT_EQ(zip_fread(f, text.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
  }
  zip_discard(z);
  return text;
}

// `text` with every `from` replaced by `to`.
inline std::string replaced(std::string text, const std::string &from, const std::string &to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

inline std::size_t occurrences(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

} // namespace fmuhost_test
