// A folder of 70,000 entries: Wine makes each new name in a folder cost a
// look through the folder, so that the Windows build would spend minutes.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "source/runtime.h"
#include "tests/modelica/support.h"

namespace {

namespace fs = std::filesystem;
using FileSystemTest = ModelicaTest;

std::vector<std::string> readAll(DirectoryStream *stream) {
  std::vector<std::string> names;
  while (DirectoryEntry *entry = readDirectoryEntry(stream)) names.emplace_back(entry->name);
  return names;
}

TEST_F(FileSystemTest, AFolderOfSeventyThousandEntriesIsCountedWhole) {
  constexpr int kEntries = 70000;
  const std::string dir = path("big");
  fs::create_directory(dir);
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = dir + "/" + std::to_string(i);
    const int fd = platform::sys.createNew(name.c_str(), 0600);
    ASSERT_GE(fd, 0) << name;
    platform::sys.close(fd);
  }
  EXPECT_EQ(countDirectoryEntries(dir.c_str()), kEntries);

  DirectoryStream *stream = openDirectory(dir.c_str());
  ASSERT_NE(stream, nullptr);
  const std::vector<std::string> all = readAll(stream);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kEntries + 2));
  seekDirectory(stream, 40000);
  EXPECT_EQ(tellDirectory(stream), 40000);
  DirectoryEntry *next = readDirectoryEntry(stream);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->name, all[40000]);
  EXPECT_EQ(tellDirectory(stream), 40001);
  EXPECT_EQ(closeDirectory(stream), 0);

  // The names do not fit the thread's character area: an error, not a cut list.
  std::vector<const char *> names(kEntries);
  EXPECT_EQ(errorText([&] { readDirectory(dir.c_str(), kEntries, names.data()); }),
            "Not possible to get file names of \"" + dir + "\":\nNot enough storage");
}

} // namespace
