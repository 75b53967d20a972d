// The model data record in the layouts of the builds: the lengths that tell
// a block's layout, and the reading of a block into this build's record
// (takes every value, never an address, and reads nothing beyond the
// block).  That each layout's reading gives the writer's values is shown
// across the builds by tests/stateimage/.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fmi/fmiStateLayout.h"
#include "model/ModelInstanceData.h"

namespace {

struct FreeRecord {
  void operator()(ModelInstanceData *r) const { std::free(r); }
};
using Record = std::unique_ptr<ModelInstanceData, FreeRecord>;

Record zeroedRecord() {
  return Record(static_cast<ModelInstanceData *>(std::calloc(1, sizeof(ModelInstanceData))));
}

const unsigned char *bytes(const ModelInstanceData *r) {
  return reinterpret_cast<const unsigned char *>(r);
}

// The record's length in the layout of each build, as each build's compiler
// lays it out (the figures of the builds' own size checks).
TEST(StateLayout, EachBuildsLayoutHasItsOwnLength) {
  struct Case {
    const char *layout;
    size_t bytes;
  };
  const Case cases[] = {{"x86-64", 882160}, {"32-bit Windows", 882104}, {"32-bit Linux", 882084}};
  ASSERT_EQ(std::size(kFmiRecordLayouts), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].layout);
    EXPECT_EQ(std::string(kFmiRecordLayouts[k].name), cases[k].layout);
    EXPECT_EQ(fmiRecordBytes(kFmiRecordLayouts[k]), cases[k].bytes);
    EXPECT_EQ(fmiRecordLayoutOfBytes(cases[k].bytes), &kFmiRecordLayouts[k]);
  }
  EXPECT_EQ(fmiRecordBytes(fmiThisRecordLayout()), sizeof(ModelInstanceData));
  for (const size_t other : {size_t{0}, size_t{882152}, size_t{882168}, size_t{882112}}) {
    EXPECT_EQ(fmiRecordLayoutOfBytes(other), nullptr) << other;
  }
}

// A block of this build's layout read into a zero-filled record: every byte
// is either the block's or zero, and the zeros are the address fields and
// the padding (a few bytes).
TEST(StateLayout, ReadingThisBuildsLayoutTakesTheValuesAndNoAddress) {
  std::vector<Record> read;
  for (const int fill : {0x5A, 0xA5}) {
    Record block = zeroedRecord();
    std::memset(static_cast<void *>(block.get()), fill, sizeof(ModelInstanceData));
    read.push_back(zeroedRecord());
    fmiReadRecord(fmiThisRecordLayout(), bytes(block.get()), read.back().get());
  }
  // The address fields, as the record's own list has them.
  Record addresses = zeroedRecord();
  std::memset(static_cast<void *>(addresses.get()), 0xFF, sizeof(ModelInstanceData));
  InstanceDataAddresses saved{};
  takeInstanceDataAddresses(addresses.get(), &saved);

  size_t taken = 0, addressBytes = 0, padding = 0;
  for (size_t at = 0; at < sizeof(ModelInstanceData); ++at) {
    const unsigned char a = bytes(read[0].get())[at];
    const unsigned char b = bytes(read[1].get())[at];
    const bool address = bytes(addresses.get())[at] == 0;
    if (a == 0x5A && b == 0xA5) {
      ++taken;
      EXPECT_FALSE(address) << "an address taken at byte " << at;
    } else {
      ASSERT_TRUE(a == 0 && b == 0) << "byte " << at;
      ++(address ? addressBytes : padding);
    }
  }
  EXPECT_EQ(addressBytes, (2 + 2 + 1 + 2 + 4 + 1) * sizeof(void *));
  EXPECT_LT(padding, 64u);
  EXPECT_EQ(taken + addressBytes + padding, sizeof(ModelInstanceData));
}

// Whatever a block of any layout holds, the record read from it holds no
// address, and the reading stays inside the block (a block of exactly its
// layout's length: AddressSanitizer sees a read beyond it).
TEST(StateLayout, BlocksOfEveryLayoutGiveNoAddress) {
  for (const fmiRecordLayout &layout : kFmiRecordLayouts) {
    SCOPED_TRACE(layout.name);
    const std::vector<unsigned char> block(fmiRecordBytes(layout), 0xC3);
    Record record = zeroedRecord();
    fmiReadRecord(layout, block.data(), record.get());
    InstanceDataAddresses saved{};
    std::memset(static_cast<void *>(&saved), 0xFF, sizeof saved);
    takeInstanceDataAddresses(record.get(), &saved);
    const auto *words = reinterpret_cast<const unsigned char *>(&saved);
    for (size_t k = 0; k < sizeof saved; ++k) ASSERT_EQ(words[k], 0) << "byte " << k;
    uint64_t time = 0;
    std::memcpy(&time, &record->time, sizeof time);
    EXPECT_EQ(time, 0xC3C3C3C3C3C3C3C3u) << "the values are taken";
  }
}

} // namespace
