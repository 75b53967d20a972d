// What only Windows has of fmuhost.exe: standard streams without line-end
// translation, the temporary folder of TMP, else TEMP, and archives named
// with drives, backslashes and the long-name prefix.  (The endings Wine
// gives from a shell, Ctrl-C and a pipe whose reader goes, are in
// fmuhost_wine_test.sh; abort() and crashes in fmuhost_probe_test.cpp.)
#include "tests/host/fmuhost_run.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace fmuhost_test;
using testing::HasSubstr;
using testing::StartsWith;

// `path` as Windows names it: made absolute on the current drive, with '\'.
std::string windowsName(const std::string &path) {
  char full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return n > 0 && n < sizeof full ? std::string(full, n) : path;
}

// Rows and messages end with "\n" alone, as on Linux: the streams are not
// in text mode, which would write "\r\n".
TEST(FmuhostWindows, StandardStreamsTakeBytesAsTheyAre) {
  Result r = runFmuhost(std::string("--mode cs --stop 20 --interval 0.5 ") + UNIT_FMU_PATH);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("fmuhost: fmi2DoStep returned fmi2Error at t = 15."));
  EXPECT_THAT(r.out, StartsWith("time,level,outflow\n0,3,0.7672027111526654\n"));
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

// The archive is unpacked under TMP, else TEMP (as GetTempPath takes them);
// a folder that cannot take it is named with the variable, its value and
// the reason.  Nothing is left in a folder that can.
TEST(FmuhostWindows, TemporaryFolderIsTmpElseTemp) {
  ScratchFolder dir("tmp");
  const std::string usable = windowsName(dir.path.string());
  const std::string missing = usable + "\\missing";
  const std::string file = usable + "\\a-file";
  writeArchive(dir.path / "a-file.zip", {{"x", "y"}}); // any file
  ASSERT_TRUE(MoveFileA((usable + "\\a-file.zip").c_str(), file.c_str()));
  struct Case {
    std::optional<std::string> tmp, temp;
    std::string message; // empty: the run succeeds
  } cases[] = {
      {usable, std::nullopt, ""},
      {std::nullopt, usable, ""},
      {missing, usable,
       "fmuhost: TMP=" + missing + ": cannot create the temporary folder " + missing +
           "\\fmuhost.XXXXXX: No such file or directory\n"},
      {"", missing,
       "fmuhost: TEMP=" + missing + ": cannot create the temporary folder " + missing +
           "\\fmuhost.XXXXXX: No such file or directory\n"},
      {file, std::nullopt,
       "fmuhost: TMP=" + file + ": cannot create the temporary folder " + file +
           "\\fmuhost.XXXXXX: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("TMP=" + c.tmp.value_or("(none)") + " TEMP=" + c.temp.value_or("(none)"));
    Result r = runFmuhost(std::string("--stop 1 ") + UNIT_FMU_PATH,
                          {"", {{"TMP", c.tmp}, {"TEMP", c.temp}}});
    if (c.message.empty()) {
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      EXPECT_EQ(parseCsv(r.out).rows.size(), 101u);
    } else {
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_THAT(r.err, StartsWith(c.message));
      EXPECT_EQ(r.out, "");
    }
    std::vector<fs::path> left;
    for (const auto &e : fs::directory_iterator(dir.path))
      if (e.path().filename() != "a-file") left.push_back(e.path());
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

// An archive named as Windows users name files: a drive and '\', '/' after
// a drive, the long-name prefix "\\?\", a letter of the system's code page
// beyond ASCII (the command line's encoding; libzip takes UTF-8); messages
// name it as given.
TEST(FmuhostWindows, ArchiveNamedWithADriveAndBackslashes) {
  const std::string name = windowsName(UNIT_FMU_PATH);
  ASSERT_EQ(name[1], ':') << name;
  std::string forward = name;
  for (char &c : forward)
    if (c == '\\') c = '/';
  ScratchFolder dir("names");
  const std::string accented = windowsName(dir.path.string()) + "\\v\xf6rn.fmu"; // in cp1252
  ASSERT_TRUE(CopyFileA(name.c_str(), accented.c_str(), FALSE)) << GetLastError();
  for (const std::string &fmu : {name, forward, "\\\\?\\" + name, accented}) {
    SCOPED_TRACE(fmu);
    Result r = runFmuhost("--stop 1 '" + fmu + "'");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(parseCsv(r.out).rows.size(), 101u);
  }
  const std::string missing = name.substr(0, name.rfind('\\')) + "\\missing.fmu";
  Result r = runFmuhost("'" + missing + "'");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, StartsWith("fmuhost: " + missing + ": cannot open the archive: "));
}

} // namespace
