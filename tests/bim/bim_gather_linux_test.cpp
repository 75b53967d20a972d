// Gathering images out of a non-blocking descriptor.  Linux only: the pipe
// is made non-blocking with fcntl, which Windows pipes do not have.
#include "tests/bim/bim_gather_support.h"

#include <fcntl.h>

namespace {

using namespace bimtest;

class BimGatherNonBlocking : public BimTest {};

TEST_F(BimGatherNonBlocking, KeepsThePartialImageUntilTheRestArrives) {
  Pipe p;
  ASSERT_EQ(::fcntl(p.r, F_SETFL, O_NONBLOCK), 0);
  Bytes s = stream();
  Collected c;
  bim_partial *partial = nullptr;
  p.send(Bytes(s.begin(), s.begin() + 17)); // the first image and 3 bytes
  EXPECT_EQ(bim_gather(BIM_GATHER_NONBLOCKING_FD, p.r, &partial, collect, &c), 1);
  ASSERT_EQ(c.images.size(), 1u);
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->length, 3u);
  p.send(Bytes(s.begin() + 17, s.end()));
  EXPECT_EQ(bim_fd_gather(p.r, &partial, collect, &c), 1);
  EXPECT_EQ(partial, nullptr);
  p.closeWriter();
  EXPECT_EQ(bim_fd_gather(p.r, &partial, collect, &c), 0);
  EXPECT_EQ(c.images, (std::vector<Bytes>{image(1), image(2, true), image(3)}));
  EXPECT_EQ(allReports(), "");
}

} // namespace
