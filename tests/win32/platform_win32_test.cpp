// What the Windows side of the platform layer alone has, run under Wine:
// drive letters and shares in names and resource locations, byte files,
// replacing a file (and Windows refusing it while the file is mapped),
// mappings, names too long for the system, and numbers in the "C" locale
// whatever locale the process has.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "fmi/fmiResource.h"
#include "platform/path.h"
#include "platform/sys.h"
#include "source/clocale/clocale_io.h"
#include "source/dsblock5/modulepath.h"

namespace {

using platform::sys;

// Names a file in the system temp folder that includes the process id, so test processes running
// side by side don't collide; for example, pid 412 and lines.txt give
// <temp>vornwin3264-test-412-lines.txt. GetTempPathA's result ends in a backslash, so no separator
// is added.
std::string scratch(const char *name) {
  char folder[MAX_PATH + 1];
  GetTempPathA(sizeof folder, folder);
  return std::string(folder) + "vornwin3264-test-" + std::to_string(GetCurrentProcessId()) + "-" +
         name;
}

// Reads the whole file in binary mode, so CR bytes come back as they are; a file that can't be
// opened gives an empty string.
std::string bytesOf(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes through a binary stream so the bytes land unchanged.
void writeBytes(const std::string &file, const std::string &bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// fmiResourceFolder turns a file URI into a folder. It drops the slash before a drive letter and
// turns a host other than localhost into a //server prefix. It decodes %20 to a space, keeps a
// leading slash when no drive follows, and returns false for other schemes and for a relative
// file: location.
TEST(Win32Paths, ResourceLocationsNameDrivesAndShares) {
  struct Case {
    const char *location;
    const char *folder; // null: refused
  };
  const Case cases[] = {
      {"file:///C:/dir/res", "C:/dir/res"},
      {"file:/C:/dir/res", "C:/dir/res"},
      {"file://localhost/D:/units/vorn/resources", "D:/units/vorn/resources"},
      {"file:///c:/a%20b", "c:/a b"},
      {"file://server/share/res", "//server/share/res"},
      {"file:///home/res", "/home/res"},
      {"http://server/res", nullptr},
      {"file:relative", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.location);
    char out[1024];
    const bool ok = fmiResourceFolder(c.location, out, sizeof out);
    // ok must be false exactly when the table expects a refusal; out is compared only when a
    // folder is expected.
    EXPECT_EQ(ok, c.folder != nullptr);
    if (c.folder != nullptr) {
      EXPECT_STREQ(out, c.folder);
    }
  }
}

TEST(Win32Paths, RootsOfDrivesAndShares) {
  struct Case {
    const char *name;
    std::size_t root;
  };
  const Case cases[] = {{"C:\\dir", 3}, {"C:/dir", 3},         {"C:", 2},
                        {"c:name", 2},  {"\\dir", 1},          {"/dir", 1},
                        {"dir", 0},     {"\\\\srv\\sh\\x", 9}, {"//srv/sh", 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::pathRootLength(c.name), c.root);
  }
}

TEST(Win32Paths, ResourcesFolderTwoLevelsAboveTheDll) {
  struct Case {
    const char *moduleFile;
    const char *folder;
  };
  const Case cases[] = {
      {"D:\\units\\vorn\\binaries\\win32\\vornwin3264.dll", "D:\\units\\vorn\\resources\\"},
      {"C:/units/vorn/binaries/win32/vornwin3264.dll", "C:/units/vorn/resources/"},
      // The root of a drive or a share is its own parent.
      {"C:\\vornwin3264.dll", "C:\\resources\\"},
      {"C:\\binaries\\vornwin3264.dll", "C:\\resources\\"},
      {"\\\\server\\share\\binaries\\win32\\vornwin3264.dll", "\\\\server\\share\\resources\\"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.moduleFile);
    char buffer[kModulePathBufferSize];
    std::strcpy(buffer, c.moduleFile);
    ASSERT_TRUE(deriveResourcePath(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, c.folder);
  }
  // The program's own file (the runtime is linked into it) and its folder.
  char exe[MAX_PATH + 1];
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  EXPECT_STREQ(getModulePath(), exe);
}

// Even in "w" and "r" mode the stream acts as a byte file: the written file has no CR, and a CR LF
// file reads back as all 4 bytes. The Windows C runtime's text mode would read only 3.
TEST(Win32Files, StreamsAreByteFilesWithLfLineEnds) {
  const std::string file = scratch("lines.txt");
  std::FILE *out = sys.fopen(file.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fputs("a\nb\n", out);
  sys.fclose(out);
  EXPECT_EQ(bytesOf(file), "a\nb\n") << "no CR written";
  writeBytes(file, "x\r\ny");
  std::FILE *in = sys.fopen(file.c_str(), "r");
  ASSERT_NE(in, nullptr);
  // text is zeroed and has 8 bytes, while at most 4 are read, so it stays NUL-terminated for
  // EXPECT_STREQ.
  char text[8] = {};
  EXPECT_EQ(sys.fread(text, 1, sizeof text, in), 4u) << "CR LF read as it is";
  sys.fclose(in);
  EXPECT_STREQ(text, "x\r\ny");
  // "x": a file that exists is not overwritten.
  EXPECT_EQ(sys.fopen(file.c_str(), "wbx"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  sys.unlink(file.c_str());
}

// renameNoReplace refuses an existing target with EEXIST and leaves both files alone. A plain
// rename replaces the target unless a view of it is mapped.
TEST(Win32Files, RenameReplacesAndIsRefusedWhileTheTargetIsMapped) {
  const std::string a = scratch("new.bin");
  const std::string b = scratch("old.bin");
  writeBytes(a, "new");
  writeBytes(b, "old");
  EXPECT_EQ(sys.renameNoReplace(a.c_str(), b.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);

  // A reader maps the target: Windows refuses to replace it, and both files
  // stay as they were.
  const int fd = sys.open(b.c_str(), O_RDONLY | O_BINARY, 0);
  ASSERT_GE(fd, 0);
  // A read-only private view of the 3 bytes of old.bin; while it exists, Windows refuses the
  // rename with EACCES.
  void *view = sys.mmap(nullptr, 3, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(view, MAP_FAILED);
  EXPECT_EQ(std::memcmp(view, "old", 3), 0);
  EXPECT_EQ(sys.rename(a.c_str(), b.c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(bytesOf(a), "new");
  EXPECT_EQ(bytesOf(b), "old");
  EXPECT_EQ(sys.munmap(view, 3), 0);
  sys.close(fd);

  // With the view unmapped and the descriptor closed, the same rename now replaces old.bin.
  EXPECT_EQ(sys.rename(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(bytesOf(b), "new");
  sys.unlink(b.c_str());
}

TEST(Win32Files, MappingsOfThePagingFileAndOfFiles) {
  // MAP_ANONYMOUS with fd -1 maps memory backed by the paging file. Writing the last byte, at
  // index 1048575, shows the whole 1 MiB is usable.
  void *block =
      sys.mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  static_cast<char *>(block)[(1 << 20) - 1] = 7;
  EXPECT_EQ(sys.munmap(block, 1 << 20), 0);
  EXPECT_EQ(sys.mmap(nullptr, 0, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0),
            MAP_FAILED)
      << "no mapping has length 0";
  EXPECT_EQ(errno, EINVAL);
  // A descriptor number this process has not opened is expected to fail with EBADF.
  EXPECT_EQ(sys.mmap(nullptr, 16, PROT_READ, MAP_PRIVATE, 12345, 0), MAP_FAILED);
  EXPECT_EQ(errno, EBADF);
}

TEST(Win32Files, NamesTooLongAreRefusedWhole) {
  // The target is over 300 characters, past MAX_PATH (260), so the rename fails with ENAMETOOLONG
  // and the source keeps its one byte.
  const std::string longName = scratch(std::string(300, 'n').c_str());
  const std::string a = scratch("short.bin");
  writeBytes(a, "x");
  EXPECT_EQ(sys.rename(a.c_str(), longName.c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(bytesOf(a), "x");
  sys.unlink(a.c_str());
}

// Tries each locale name until one gives a decimal comma; setlocale returns null for a name the
// system lacks. The test is skipped when none of them works.
TEST(Win32Locale, NumbersAreCWhateverTheProcessLocale) {
  const char *locales[] = {"German_Germany.1252", "de-DE", "deu"};
  bool comma = false;
  for (const char *name : locales) {
    if (std::setlocale(LC_ALL, name) != nullptr &&
        std::strcmp(localeconv()->decimal_point, ",") == 0) {
      comma = true;
      break;
    }
  }
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma here";
  char text[64];
  // %g of 1.5, %.3e of 1e-5 and %f of 0.25 must give 1.5, 1.000e-05 and 0.250000 with points,
  // although the process locale would write commas.
  sprintfC(text, "%g %.3e %f", 1.5, 1e-5, 0.25);
  EXPECT_STREQ(text, "1.5 1.000e-05 0.250000");
  EXPECT_EQ(atofC("2.75"), 2.75);
  double value = 0;
  EXPECT_EQ(sscanfDoubleC(" 3.5", &value), 1);
  EXPECT_EQ(value, 3.5);
  // Puts the C locale back so later tests in the process don't run under the comma locale.
  std::setlocale(LC_ALL, "C");
}

} // namespace
