// Writing onto a device that refuses every write.  Linux only: Windows has
// no such device (/dev/full).
#include "tests/matfile/support.h"

namespace {

using namespace amattest;

class WriteFull : public MatfileTest {};

// A full device: the class matrix of a text file cannot be written.
TEST_F(WriteFull, AFullDeviceFailsTheClose) {
  AmatPutFile full{};
  EXPECT_EQ(amatPutOpen("/dev/full", 0, binNormal, "C", "1", "d", &full), 0)
      << "buffered: the failure shows when the stream is flushed";
  EXPECT_EQ(amatPutClose(&full), 1);
  EXPECT_EQ(message(), "Error when closing file \"/dev/full\":\nNo space left on device\n");
}

} // namespace
