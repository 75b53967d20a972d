// What the gather tests share: small images, a stream of three, a callback
// that collects what a gather delivers, and a pipe to feed.
#pragma once

#include "platform/sys.h"
#include "tests/bim/bim_support.h"
#include "tests/support/process.h"

#include <cstdint>
#include <vector>

namespace bimtest {

using Bytes = std::vector<uint8_t>;

// Three small valid images back to back (one of them big-endian).
inline Bytes image(uint32_t value, bool big = false) {
  return ImageBuilder(0, big).format("u").u32(value).done();
}
inline Bytes stream() {
  Bytes s;
  for (const Bytes &b : {image(1), image(2, true), image(3)}) s.insert(s.end(), b.begin(), b.end());
  return s;
}

struct Collected {
  std::vector<Bytes> images;
  int abortAt = 0; // the callback fails on this image (1-based)
};
inline int collect(void *p, size_t n, void *data) {
  auto *c = static_cast<Collected *>(data);
  c->images.emplace_back(static_cast<uint8_t *>(p), static_cast<uint8_t *>(p) + n);
  return int(c->images.size()) == c->abortAt ? -1 : 0;
}

// A pipe of byte descriptors: r is read by the gather, send writes to w.
struct Pipe {
  testsupport::Pipe ends;
  const int r = ends.readEnd();
  void send(const Bytes &b) {
    EXPECT_EQ(platform::defaultSystemCalls().write(ends.writeEnd(), b.data(), b.size()),
              static_cast<ssize_t>(b.size()));
  }
  void closeWriter() { ends.closeWriteEnd(); }
};

} // namespace bimtest
