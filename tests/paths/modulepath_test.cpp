// Storing and deriving resources folders, the module's own path and the
// UTF-8 to UTF-16 conversion, in the test process itself.

#include "source/dsblock5/modulepath.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/ModelInstanceData.h"
#include "tests/support/process.h"
#include "tests/support/system_names.h"

namespace {

// Zero-fills the whole record so resourcePath starts as an empty text. The tests then read and
// write it directly as a char array.
std::unique_ptr<ModelInstanceData> newRecord() {
  auto record = std::make_unique<ModelInstanceData>();
  std::memset(record.get(), 0, sizeof(ModelInstanceData));
  return record;
}

// Each case is traced from a prefilled "stale/" text. A path with no trailing separator gets one
// '/' appended ("C:/units/vorn/resources" becomes "C:/units/vorn/resources/"). A path already
// ending in '/' or '\\' is stored as given. Both an empty path and nullptr overwrite the old text
// with "".
TEST(InstanceResourcePath, EndsInOneSeparator) {
  struct Case {
    const char *path;
    const char *stored;
  };
  const Case cases[] = {
      {"C:/units/vorn/resources", "C:/units/vorn/resources/"},
      {"/units/vorn/resources/", "/units/vorn/resources/"},
      {"C:\\units\\vorn\\resources\\", "C:\\units\\vorn\\resources\\"},
      {"", ""},
      {nullptr, ""},
  };
  auto record = newRecord();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
    // Prefilling shows that a case storing "" really replaced the earlier text rather than leaving
    // it in place.
    std::strcpy(record->resourcePath, "stale/");
    setResourcePath(record.get(), c.path);
    EXPECT_STREQ(record->resourcePath, c.stored);
  }
}

// Once the instance's folder is cleared, getResourcePath for the record gives the same text as
// getResourcePath(nullptr), which is the process-wide default.
TEST(InstanceResourcePath, EmptyFolderFallsBackToTheDefault) {
  auto record = newRecord();
  setResourcePath(record.get(), "/units/vorn/resources");
  EXPECT_STREQ(getResourcePath(record.get()), "/units/vorn/resources/");
  setResourcePath(record.get(), "");
  EXPECT_STREQ(getResourcePath(record.get()), getResourcePath(nullptr));
}

// A 1500-character path keeps 1022 characters and gains a '/', 1023 characters in all.
TEST(InstanceResourcePath, LongPathKeepsItsFirst1022Characters) {
  auto record = newRecord();
  std::string path(1500, 'a');
  setResourcePath(record.get(), path.c_str());
  EXPECT_EQ(std::string(record->resourcePath), std::string(1022, 'a') + "/");

  // With '/' at index 1021, the kept 1022 characters already end in a separator, so nothing is
  // appended and the stored text is exactly that prefix.
  path[1021] = '/';
  setResourcePath(record.get(), path.c_str());
  EXPECT_EQ(std::string(record->resourcePath), path.substr(0, 1022));
}

// The default is bounded differently from an instance's folder. 998 characters plus '/' gives 999.
TEST(DefaultResourcePath, IsStoredWithSeparatorAndBounded) {
  setDefaultResourcePath("R:/res");
  EXPECT_STREQ(getResourcePath(nullptr), "R:/res/");

  setDefaultResourcePath(std::string(1500, 'r').c_str());
  EXPECT_EQ(std::string(getResourcePath(nullptr)), std::string(998, 'r') + "/");

  // The default is process-wide, so the test ends by setting it with nullptr instead of leaving
  // the long text for later tests.
  setDefaultResourcePath(nullptr);
}

// The file name and two folder levels are cut, then "resources/" is appended. For example,
// "/units/vorn/binaries/linux64/vornwin3264.so" loses "vornwin3264.so", "linux64/" and
// "binaries/", leaving "/units/vorn/resources/".
TEST(DeriveResourcePath, FolderTwoLevelsAboveTheModuleFolder) {
  struct Case {
    const char *moduleFile;
    const char *folder;
  };
  const Case cases[] = {
      {"/units/vorn/binaries/linux64/vornwin3264.so", "/units/vorn/resources/"},
      {"units/vorn/binaries/linux64/vornwin3264.so", "units/vorn/resources/"},
      // Fewer separators end the cutting early; a drive's root folder is
      // its own parent.
      {"C:/vornwin3264.so", testsupport::kDriveLetters ? "C:/resources/" : "C:resources/"},
      // The root folder is its own parent.
      {"/vornwin3264.so", "/resources/"},
      {"/top/vornwin3264.so", "/resources/"},
      {"/top/binaries/vornwin3264.so", "/resources/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.moduleFile);
    // deriveResourcePath rewrites the buffer in place, so each case copies its name into a fresh
    // buffer of the size the function is told.
    char buffer[kModulePathBufferSize];
    std::strcpy(buffer, c.moduleFile);
    ASSERT_TRUE(deriveResourcePath(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, c.folder);
  }
}

// 989 + 10 = 999 characters, which is kModulePathBufferSize - 1 by the check below, so the
// terminator takes the last byte. One character more cannot fit.
TEST(DeriveResourcePath, RefusesAnEmptyNameAndAFolderThatDoesNotFit) {
  char buffer[kModulePathBufferSize] = "";
  EXPECT_FALSE(deriveResourcePath(buffer, sizeof buffer));

  // 989 characters and "resources/" fill the buffer exactly.
  std::strcpy(buffer, std::string(989, 'm').c_str());
  ASSERT_TRUE(deriveResourcePath(buffer, sizeof buffer));
  EXPECT_EQ(std::strlen(buffer), kModulePathBufferSize - 1);

  // A refused name leaves the buffer empty, not half-rewritten.
  std::strcpy(buffer, std::string(990, 'm').c_str());
  EXPECT_FALSE(deriveResourcePath(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
}

// The runtime is linked into the test executable, so the module path must equal that program's own
// file, and the module base must be non-null.
TEST(ModulePath, NamesTheModuleThatHoldsTheRuntime) {
  // Linked into this executable, the runtime's module is the executable.
  EXPECT_EQ(std::string(getModulePath()), testsupport::ownProgramFile());
  EXPECT_NE(getModuleBase(), nullptr);
}

// utf8ToWide returns a zero-terminated char16_t array that the caller frees with std::free.
// Collecting units up to the terminator keeps it out of the compared vector, so "" gives an empty
// vector.
TEST(Utf8ToWide, ConvertsOneTwoAndThreeByteSequences) {
  struct Case {
    const char *text;
    std::vector<char16_t> units;
  };
  const Case cases[] = {
      {"", {}},
      {"ab", {u'a', u'b'}},
      {"\xC3\xA9", {0x00E9}},
      {"x\xE2\x82\xAC", {u'x', 0x20AC}},
      // Any other byte of 0x80 or more leads three bytes.
      {"\x80\x41\x42", {0x0042}},
      // A sequence cut by the terminator ends the text before it.
      {"a\xC3", {u'a'}},
      {"a\xE2\x82", {u'a'}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    char16_t *wide = utf8ToWide(c.text);
    ASSERT_NE(wide, nullptr);
    std::vector<char16_t> units;
    for (const char16_t *p = wide; *p != 0; ++p) units.push_back(*p);
    EXPECT_EQ(units, c.units);
    std::free(wide);
  }
}

} // namespace
