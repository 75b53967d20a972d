// Gathering images out of streams: blocking descriptors and memory chunks,
// with hostile length fields and streams that end early.
#include "tests/bim/bim_gather_support.h"

namespace {

using namespace bimtest;

// Adds nothing to BimTest; it only gives these tests their own suite name.
class BimGather : public BimTest {};

// The whole three-image stream is written and the writer closed before any read. Each blocking
// call therefore returns exactly one image, and the call after the third sees the end of the pipe
// and returns 0.
TEST_F(BimGather, BlockingGatherReadsImageByImageUntilTheEnd) {
  Pipe p;
  p.send(stream());
  p.closeWriter();
  const Bytes want[] = {image(1), image(2, true), image(3)};
  for (const Bytes &w : want) {
    void *got = nullptr;
    size_t length = 0;
    // This uses the mode-dispatching bim_gather with BIM_GATHER_BLOCKING_FD, while the final call
    // uses bim_gather_fd_blocking directly. Both entry points read the same descriptor in turn,
    // and each image comes back in a buffer the caller must free.
    ASSERT_EQ(bim_gather(BIM_GATHER_BLOCKING_FD, p.r, &got, &length), 1);
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(got), static_cast<uint8_t *>(got) + length), w);
    std::free(got);
  }
  void *got = nullptr;
  size_t length = 0;
  // At the end of the pipe the expected result is 0, with no buffer and no report, which is
  // different from the failures of the next test.
  EXPECT_EQ(bim_gather_fd_blocking(p.r, &got, &length), 0);
  EXPECT_EQ(allReports(), "");
}

TEST_F(BimGather, BlockingGatherRefusesHostileAndTruncatedStreams) {
  Bytes tooLong = image(1);
  // A length field above BIM_DEFAULT_GATHER_LIMIT, so the gather refuses with -2 before it reads
  // the body.
  setLengthField(tooLong, 0x7FFFFFFF);
  Bytes zero = image(1), eight = image(1);
  setLengthField(zero, 0);
  setLengthField(eight, 8);
  Bytes cutBody = image(1);
  // Dropping the last byte leaves the length field promising one byte more than the pipe will ever
  // deliver.
  cutBody.pop_back();
  const struct {
    const char *name;
    Bytes input;
    int result;
    std::string report;
  } cases[] = {
      {"not bim", {'x', 'i', 'm', 0, 9, 0, 0, 0}, -1, "bim_gather_fd_blocking: non-bim input\n"},
      {"ends inside the preamble", {'b', 'i', 'm'}, -1, "internal error\n"},
      {"ends inside the image", cutBody, -1, "internal error\n"},
      {"length 0", zero, -3, "bim prefix invalid\n"},
      {"length below the header", eight, -3, "bim prefix invalid\n"},
      {"above the limit", tooLong, -2,
       "bim exceeds max length " + std::to_string(BIM_DEFAULT_GATHER_LIMIT) + "\n"},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    reports().clear();
    Pipe p;
    p.send(tc.input);
    p.closeWriter();
    void *got = nullptr;
    size_t length = 0;
    EXPECT_EQ(bim_gather_fd_blocking(p.r, &got, &length), tc.result);
    // A failed gather must leave the output pointer null, so a caller never frees or uses half an
    // image.
    EXPECT_EQ(got, nullptr);
    // The brackets around the case's text match exactly one report equal to it.
    EXPECT_EQ(allReports(), "[" + tc.report + "]");
    // bim_load from the descriptor fails the same way.
    Pipe q;
    q.send(tc.input);
    q.closeWriter();
    uint32_t u = 0;
    bim_element *m = bim_map("u", &u);
    // Only the result is checked here. The load's reports stay in the list until the next case
    // clears them.
    EXPECT_EQ(bim_load(m, BIM_TO_FD, q.r), -1);
    bim_destroy(m);
  }
  reports().clear();
  void *got = nullptr;
  size_t length = 0;
  // A descriptor of -1 fails on the first read, and the report carries the system's text for
  // EBADF.
  EXPECT_EQ(bim_gather_fd_blocking(-1, &got, &length), -1);
  EXPECT_EQ(allReports(), "[bim_gather_fd_blocking failed: Bad file descriptor\n]");
}

// A descriptor load whose input ends before an image is complete (also
// before its first byte) says where: the bytes of the image read, and its
// length once the length field was read.
TEST_F(BimGather, ADescriptorLoadAtTheEndOfItsInputSaysWhereTheInputEnded) {
  const Bytes whole = image(1);
  const struct {
    const char *name;
    Bytes input;
    std::string report;
  } cases[] = {
      {"nothing", {}, "end of input after 0 bytes of an image of unknown length\n"},
      {"inside the preamble",
       {'b', 'i', 'm'},
       "end of input after 3 bytes of an image of unknown length\n"},
      {"inside the image", Bytes(whole.begin(), whole.end() - 1),
       "end of input after " + std::to_string(whole.size() - 1) + " bytes of an image of " +
           std::to_string(whole.size()) + "\n"},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    reports().clear();
    Pipe p;
    // An empty input is never written, so the load meets end of file before any byte and reports 0
    // bytes of an image of unknown length.
    if (!tc.input.empty()) p.send(tc.input);
    p.closeWriter();
    uint32_t u = 0;
    bim_element *m = bim_map("u", &u);
    EXPECT_EQ(bim_load(m, BIM_TO_FD, p.r), -1);
    // For the last case, with whole.size() being N, the load has read N-1 bytes and knows the
    // length N from the field. Example: if N is 16, the report says 15 bytes of an image of 16.
    EXPECT_EQ(allReports(), "[" + tc.report + "]");
    bim_destroy(m);
  }
}

// Each case expects partial to be null after the failure, so the gather must free whatever it
// held. The result codes are -1 for an end inside an image, -4 for a callback abort and -3 for a
// bad prefix.
TEST_F(BimGather, NonBlockingGatherFailuresFreeThePartialImage) {
  Bytes s = stream();
  const struct {
    const char *name;
    Bytes input;
    int abortAt;
    int result;
    const char *report;
  } cases[] = {
      {"ends inside an image", Bytes(s.begin(), s.end() - 1), 0, -1,
       "bim_gather: partial bim image precedes EOF\n"},
      {"callback aborts", s, 2, -4, "bim_fd_gather aborted by app callback\n"},
      {"garbage after an image",
       [&] {
         Bytes b = image(1);
         // Nine 'x' bytes follow a valid image, so the first image is delivered and the bytes
         // after it fail the prefix check.
         b.insert(b.end(), 9, 'x');
         return b;
       }(),
       0, -3, "bim prefix invalid\n"},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    reports().clear();
    Pipe p;
    p.send(tc.input);
    p.closeWriter();
    Collected c;
    c.abortAt = tc.abortAt;
    bim_partial *partial = nullptr;
    // The writer is already closed, so this single call runs on until it reaches the case's
    // failure. With abortAt 2, collect returns -1 on the second image.
    EXPECT_EQ(bim_fd_gather(p.r, &partial, collect, &c), tc.result);
    EXPECT_EQ(partial, nullptr);
    EXPECT_EQ(allReports(), std::string("[") + tc.report + "]");
  }
  reports().clear();
  bim_partial *partial = nullptr;
  // A bad descriptor fails before any image is delivered, so collect never runs and its null data
  // is never touched.
  EXPECT_EQ(bim_fd_gather(-1, &partial, collect, nullptr), -1);
  EXPECT_EQ(allReports(), "[bim_gather failed: Bad file descriptor\n]");
}

// The stream cut into chunks of every size gives the same three images; the
// limit holds each image, not the bytes that one round joins.
TEST_F(BimGather, MemoryGatherGivesTheSameImagesForEveryChunkSize) {
  const Bytes s = stream();
  // The limit is set to the size of one image. A large chunk joins several images in one call, so
  // this only passes if the limit is checked per image.
  bim_active_hooks.gatherLimit = image(1).size();
  // Chunk sizes run from 1 byte, which makes the gather join an image across many calls, up to the
  // whole stream in a single call.
  for (size_t chunk = 1; chunk <= s.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    Collected c;
    bim_partial *partial = nullptr;
    for (size_t at = 0; at < s.size(); at += chunk) {
      // std::min trims the last chunk to the bytes that are left when chunk does not divide the
      // stream size.
      size_t n = std::min(chunk, s.size() - at);
      // Every call returns 1, even when a chunk ends mid-image. The unfinished bytes wait in
      // partial for the next call.
      ASSERT_EQ(bim_gather(BIM_GATHER_MEMORY, s.data() + at, n, &partial, collect, &c), 1);
    }
    // Once the last chunk is in, no partial image may be left pending.
    EXPECT_EQ(partial, nullptr);
    EXPECT_EQ(c.images, (std::vector<Bytes>{image(1), image(2, true), image(3)}));
  }
}

TEST_F(BimGather, MemoryGatherRefusesHostileLengthsAndHonoursTheLimit) {
  Bytes zero = image(1), big = image(1);
  setLengthField(zero, 0);
  setLengthField(big, 1000);
  const struct {
    const char *name;
    Bytes input;
    size_t limit;
    int abortAt;
    int result;
    std::string report;
  } cases[] = {
      {"length 0", zero, BIM_DEFAULT_GATHER_LIMIT, 0, -3, "bim prefix invalid\n"},
      {"no magic", Bytes(9, 'x'), BIM_DEFAULT_GATHER_LIMIT, 0, -3, "bim prefix invalid\n"},
      {"above a set limit", big, 999, 0, -2, "bim exceeds max length 999\n"},
      {"no limit", big, 0, 0, 1, ""},
      {"callback aborts", stream(), BIM_DEFAULT_GATHER_LIMIT, 1, -4,
       "bim_mem_gather aborted by app callback\n"},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    reports().clear();
    // A limit of 0 turns the check off. The "no limit" case then takes the length 1000 without
    // complaint and waits for bytes that never come.
    bim_active_hooks.gatherLimit = tc.limit;
    Collected c;
    c.abortAt = tc.abortAt;
    bim_partial *partial = nullptr;
    // A pending partial image is freed by a failure too.
    ASSERT_EQ(bim_mem_gather(tc.input.data(), 4, &partial, collect, &c), 1);
    EXPECT_EQ(bim_mem_gather(tc.input.data() + 4, tc.input.size() - 4, &partial, collect, &c),
              tc.result);
    EXPECT_EQ(allReports(), tc.report.empty() ? "" : "[" + tc.report + "]");
    if (tc.result < 0) {
      EXPECT_EQ(partial, nullptr);
    }
    // In the "no limit" case the image promises 1000 bytes but gets fewer, so partial stays
    // pending and the test frees its buffer and the struct itself.
    if (partial) {
      std::free(partial->address);
      std::free(partial);
    }
  }
  reports().clear();
  // An unknown mode fails with -1 and a report that names the mode number.
  EXPECT_EQ(bim_gather(7), -1);
  EXPECT_EQ(allReports(), "[unsupported bim_gather mode 7\n]");
}

} // namespace
