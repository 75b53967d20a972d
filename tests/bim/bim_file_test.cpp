// File and descriptor dumps and loads on every build: failing system calls
// (through the system-call record) and what they leave.
#include "tests/bim/bim_file_support.h"

namespace {

using namespace bimtest;

// A file dump that fails at any point (writing, flushing, renaming) reports
// the reason and returns -1; the earlier file keeps its contents and no
// other file is left beside it.
TEST_F(BimFile, AFailedFileDumpLeavesTheEarlierFileAsItWas) {
  const struct {
    const char *name;
    void (*inject)();
    const char *report; // its start
  } cases[] = {
      {"write", [] { platform::sys.write = Fake::failingWrite; }, "error writing to "},
      {"fsync", [] { platform::sys.fsync = Fake::fsync; }, "error writing to "},
      {"rename", [] { platform::sys.rename = Fake::rename; }, "Couldn't rename "},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    writeFile(path_, "earlier contents");
    SystemCallOverride fakes; // the case's fake goes with the case
    Fake::error = ENOSPC;
    tc.inject();
    reports().clear();
    EXPECT_EQ(bim_dump(map_, BIM_TO_FILE, path_.c_str()), -1);
    fakes.restore();
    ASSERT_EQ(reports().size(), 1u) << allReports();
    EXPECT_TRUE(startsWith(reports()[0], tc.report)) << reports()[0];
    EXPECT_NE(reports()[0].find("No space left on device\n"), std::string::npos);
    EXPECT_EQ(readFile(path_), "earlier contents");
    EXPECT_EQ(filesBeside(path_), std::vector<std::string>{});
  }
}

TEST_F(BimFile, ADescriptorDumpRetriesAndAFailedOneGivesTheFileItsLengthBack) {
  const platform::SystemCalls &system = platform::defaultSystemCalls();
  platform::sys.write = Fake::write;
  int fd = system.open(path_.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(system.write(fd, "keep", 4), 4);
  // Partial, interrupted and would-block writes: the whole image arrives.
  ASSERT_EQ(bim_dump(map_, BIM_TO_FD, fd), 0);
  EXPECT_EQ(fileSize(path_), off_t(4 + size_));
  // A write error after some bytes: reported, the bytes of this call cut off.
  Fake::writeCalls = 0;
  Fake::failWriteAt = 9;
  Fake::error = EIO;
  EXPECT_EQ(bim_dump(map_, BIM_TO_FD, fd), -1);
  EXPECT_EQ(allReports(), "[error writing to fd " + std::to_string(fd) + ": Input/output error\n]");
  EXPECT_EQ(fileSize(path_), off_t(4 + size_));
  EXPECT_EQ(system.lseek(fd, 0, SEEK_CUR), off_t(4 + size_));
  // When cutting back fails too, that is reported as well.
  reports().clear();
  Fake::writeCalls = 0;
  platform::sys.ftruncate = Fake::ftruncate;
  EXPECT_EQ(bim_dump(map_, BIM_TO_FD, fd), -1);
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_EQ(reports()[1], "can't rewind: Input/output error\n");
  system.close(fd);
  // A descriptor that is not open.
  reports().clear();
  platform::sys.write = system.write;
  EXPECT_EQ(bim_dump(map_, BIM_TO_FD, fd), -1);
  EXPECT_EQ(allReports(),
            "[error writing to fd " + std::to_string(fd) + ": Bad file descriptor\n]");
}

} // namespace
