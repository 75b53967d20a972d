// Byte images of FMU states through the loaded unit: their size and layout,
// serialization into host buffers, deserialization into other instances and
// other processes, and the refusal of broken and foreign images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "model/ModelInstanceData.h"
#include "tests/fmi/fmi_e2e.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace e2e;
using Bytes = std::vector<fmi2Byte>;

// The image layout of the vessel (nx 1, np 3, nu 1, ny 2, nw 2, no event
// indicators, no extra arrays, no Strings): the header, the format, twelve
// counts, then the fields in format order.
constexpr char kFormat[] = "ifif#f#f#f#f#f#f#f#f#f#s#fiiiiiiiiiiiUfiS(ffffff)S(iiiiiiiiiiiii)Bf#";
// The data starts after the 8-byte header, the format string with its terminating NUL (which
// sizeof counts), and twelve 4-byte counts.
constexpr size_t kDataStart = 8 + sizeof kFormat + 4 * 12;
// Adds up to 21 doubles that sit between the start of the data and the time field.
constexpr size_t kValueDoubles = 2 + 2 + 4 + 2 + 3 + 3 + 1 + 2 + 1 + 1;
// The time field comes after 16 bytes, then 21 doubles (168 bytes), then 4 more bytes, so it sits
// at kDataStart + 188.
constexpr size_t kTimeOffset = kDataStart + 16 + 8 * kValueDoubles + 4;
// The state code is 12 bytes past the time: the 8-byte time plus one 4-byte field. The tests patch
// it as a 32-bit value.
constexpr size_t kStateOffset = kTimeOffset + 8 + 4; // after computedLevel
// The result-generation flag lies 8 bytes after the state code.
constexpr size_t kResultGenerationOffset = kStateOffset + 8;
// This is 68 bytes past the time: 8 for the time, eleven 4-byte integers, then two 8-byte fields.
constexpr size_t kSwitchOffset = kTimeOffset + 8 + 11 * 4 + 8 + 8; // useStateInDerivative
// This is the switch's offset plus 4, 48 and 52 bytes, so kTimeOffset + 172. The 4-byte field here
// holds the length of the model data block, which is checked against sizeof(ModelInstanceData).
constexpr size_t kBlockSizeOffset = kTimeOffset + 8 + 11 * 4 + 8 + 8 + 4 + 48 + 52;
// The block starts right after its 4-byte length field.
constexpr size_t kBlockOffset = kBlockSizeOffset + 4;
// 40000 doubles follow the block.
constexpr size_t kDelayDoubles = 2 * 20000;
// The image ends with the block and 320000 bytes of those doubles. The tests check real image
// sizes against this total.
constexpr size_t kImageSize = kBlockOffset + sizeof(ModelInstanceData) + 8 * kDelayDoubles;

// memcpy reads a 32-bit field at any offset without an aligned load, in host byte order. The
// caller must keep at + 4 within the image.
uint32_t readU32(const Bytes &b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
// Uses the same host byte order that readU32 reads, so a patched field reads back as written.
void writeI32(Bytes &b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Tests record what they create in owned_ and other_, so TearDown can release it even after an
// assertion has failed.
class StateImageTest : public UnitTest {
protected:
  // States are freed first, each through the instance that made it, while every instance still
  // exists. Then the second instance is freed, and the base teardown runs last.
  void TearDown() override {
    for (auto &[c, s] : owned_) EXPECT_EQ(fmi().fmi2FreeFMUstate(c, &s), fmi2OK);
    owned_.clear();
    if (other_ != nullptr) fmi().fmi2FreeInstance(other_);
    other_ = nullptr;
    UnitTest::TearDown();
  }
  // Only one second instance is held at a time. It uses the test host's callbacks, so its messages
  // land in host_ as well.
  fmi2Component otherInstance(fmi2Type type = fmi2ModelExchange) {
    other_ = fmi().fmi2Instantiate("other", type, FMI_MODEL_GUID, nullptr, &host_.functions(),
                                   fmi2False, fmi2True);
    EXPECT_NE(other_, nullptr);
    return other_;
  }
  // A state of instance c, released at the end of the test.
  fmi2FMUstate save(fmi2Component c) {
    fmi2FMUstate s = nullptr;
    EXPECT_EQ(fmi().fmi2GetFMUstate(c, &s), fmi2OK) << host_.dump();
    owned_.push_back({c, s});
    return s;
  }
  // Asks for the size first, then serializes into a buffer of exactly that length. If either call
  // fails, the EXPECTs record it and the returned bytes stay zero.
  Bytes serialize(fmi2Component c, fmi2FMUstate s) {
    size_t size = 0;
    EXPECT_EQ(fmi().fmi2SerializedFMUstateSize(c, s, &size), fmi2OK) << host_.dump();
    Bytes image(size);
    EXPECT_EQ(fmi().fmi2SerializeFMUstate(c, s, image.data(), image.size()), fmi2OK)
        << host_.dump();
    return image;
  }
  // Reads nine reals in a fixed order. The NAN fill makes any value left unread compare unequal,
  // because NAN never equals itself.
  std::vector<double> snapshot(fmi2Component c) {
    const fmi2ValueReference refs[] = {vrTime,        vrState,        vrVornSurface,
                                       vrHoleSurface, vrInitialLevel, vrInputRate,
                                       vrDerivative,  vrLevel,        vrOutflow};
    std::vector<double> v(std::size(refs), NAN);
    EXPECT_EQ(fmi().fmi2GetReal(c, refs, v.size(), v.data()), fmi2OK) << host_.dump();
    return v;
  }
  // A Model Exchange instance at t = 0.5, level 2.5, inputRate 0.25.
  void movedInstance() {
    continuousTime();
    const double x = 2.5;
    const double rate = 0.25;
    ASSERT_EQ(fmi().fmi2SetTime(c_, 0.5), fmi2OK);
    ASSERT_EQ(fmi().fmi2SetContinuousStates(c_, &x, 1), fmi2OK);
    ASSERT_EQ(fmi().fmi2SetReal(c_, &vrInputRate, 1, &rate), fmi2OK);
  }

  // Each state is paired with the instance that created it, for freeing.
  std::vector<std::pair<fmi2Component, fmi2FMUstate>> owned_;
  fmi2Component other_ = nullptr;
};

TEST_F(StateImageTest, SizeIsTheSameForEveryStateAndInstance) {
  movedInstance();
  const fmi2FMUstate a = save(c_);
  size_t sizeA = 0;
  ASSERT_EQ(fmi().fmi2SerializedFMUstateSize(c_, a, &sizeA), fmi2OK);
  // The size does not depend on the state's values.
  EXPECT_EQ(sizeA, kImageSize);

  fmi2Component o = otherInstance();
  const fmi2FMUstate b = save(o); // saved before initialization
  size_t sizeB = 0;
  ASSERT_EQ(fmi().fmi2SerializedFMUstateSize(o, b, &sizeB), fmi2OK);
  // Even a state saved before initialization has the full image size.
  EXPECT_EQ(sizeB, sizeA);
  EXPECT_EQ(serialize(o, b).size(), serialize(c_, a).size());

  const Bytes image = serialize(c_, a);
  // The first three bytes are the magic. Byte 3 is a flag byte, which the broken-image test
  // varies.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(image.data()), 3), "bim");
  // Bytes 4 to 7 carry the total image length.
  EXPECT_EQ(readU32(image, 4), kImageSize);
  // The format string follows the header and ends in a NUL, so STREQ stops at its end.
  EXPECT_STREQ(reinterpret_cast<const char *>(image.data() + 8), kFormat);
  EXPECT_EQ(readU32(image, kBlockSizeOffset), sizeof(ModelInstanceData));
  double time = NAN;
  // memcpy is used because the time field need not be 8-byte aligned within the buffer.
  std::memcpy(&time, image.data() + kTimeOffset, 8);
  EXPECT_EQ(time, 0.5);
}

TEST_F(StateImageTest, BufferOneByteShortIsRefused) {
  movedInstance();
  const fmi2FMUstate s = save(c_);
  size_t size = 0;
  ASSERT_EQ(fmi().fmi2SerializedFMUstateSize(c_, s, &size), fmi2OK);
  // The 16 spare bytes, filled with 0xAB, act as a sentinel that would show any write past the
  // image.
  Bytes buffer(size + 16, static_cast<fmi2Byte>(0xAB));
  host_.clearMessages();
  // The length passed is size - 1, even though the buffer itself is larger.
  EXPECT_EQ(fmi().fmi2SerializeFMUstate(c_, s, buffer.data(), size - 1), fmi2Error);
  // last() is the final record; the serializer's detailed warning is logged before it.
  EXPECT_EQ(last().message, "fmi2SerializeFMUstate: bim_dump failed");
  EXPECT_EQ(last().status, fmi2Error);
  // The serializer's own report reaches the logger, not standard output.
  const std::string report =
      "fmi2SerializeFMUstate: bim_dump: buffer too small, need " + std::to_string(size) + " bytes";
  const auto messages = host_.messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const fmihost::LogRecord &m) {
    return m.message == report && m.status == fmi2Warning;
  })) << host_.dump();
  // A longer buffer: the bytes beyond the image are left alone.
  ASSERT_EQ(fmi().fmi2SerializeFMUstate(c_, s, buffer.data(), buffer.size()), fmi2OK);
  for (size_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], static_cast<fmi2Byte>(0xAB));
  // The written prefix must equal a fresh serialization into an exact-size buffer.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), serialize(c_, s));
}

TEST_F(StateImageTest, NullArgumentsAreRefused) {
  movedInstance();
  const fmi2FMUstate s = save(c_);
  size_t size = 0;
  Bytes buffer(16);
  // Output target for the case whose image pointer is null, so that only that one argument is
  // wrong.
  fmi2FMUstate none = nullptr;
  struct Case {
    const char *message;
    fmi2Status status;
  };
  // Every call runs while the array is built, before any check, and each passes otherwise valid
  // arguments. Each check searches all of host_'s log for its message, so the order of the cases
  // does not matter.
  const Case cases[] = {
      {"fmi2SerializedFMUstateSize: FMUstate == NULL",
       fmi().fmi2SerializedFMUstateSize(c_, nullptr, &size)},
      {"fmi2SerializedFMUstateSize: size == NULL",
       fmi().fmi2SerializedFMUstateSize(c_, s, nullptr)},
      {"fmi2SerializeFMUstate: FMUstate == NULL",
       fmi().fmi2SerializeFMUstate(c_, nullptr, buffer.data(), buffer.size())},
      {"fmi2SerializeFMUstate: serializedState == NULL",
       fmi().fmi2SerializeFMUstate(c_, s, nullptr, 16)},
      {"fmi2DeSerializeFMUstate: serializedState == NULL",
       fmi().fmi2DeSerializeFMUstate(c_, nullptr, 16, &none)},
      {"fmi2DeSerializeFMUstate: FMUstate == NULL",
       fmi().fmi2DeSerializeFMUstate(c_, buffer.data(), buffer.size(), nullptr)},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.message);
    EXPECT_EQ(k.status, fmi2Error);
    EXPECT_TRUE(host_.hasMessage(k.message, fmi2Error)) << host_.dump();
  }
}

TEST_F(StateImageTest, DeserializedStateRestoresAnotherInstance) {
  movedInstance();
  const std::vector<double> saved = snapshot(c_);
  const Bytes image = serialize(c_, save(c_));

  fmi2Component o = otherInstance();
  // A null pointer asks the unit to create a new record.
  fmi2FMUstate fresh = nullptr;
  ASSERT_EQ(fmi().fmi2DeSerializeFMUstate(o, image.data(), image.size(), &fresh), fmi2OK)
      << host_.dump();
  ASSERT_NE(fresh, nullptr);
  // Registered with o, so TearDown frees it through the instance that made it.
  owned_.push_back({o, fresh});
  ASSERT_EQ(fmi().fmi2SetFMUstate(o, fresh), fmi2OK) << host_.dump();
  EXPECT_EQ(snapshot(o), saved);
  // The image of the deserialized state is the image it came from, except
  // in the model data block, whose pointers are bound to the new record.
  const Bytes again = serialize(o, fresh);
  // The block bytes are left out of the comparison; everything before and after them must match
  // exactly.
  ASSERT_EQ(again.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + kBlockOffset, again.begin()));
  const size_t blockEnd = kBlockOffset + sizeof(ModelInstanceData);
  EXPECT_TRUE(std::equal(image.begin() + blockEnd, image.end(), again.begin() + blockEnd));

  // Deserializing into an existing record overwrites it.
  const fmi2FMUstate existing = save(c_);
  double x = 1.0;
  // Changing the level after saving means the snapshot below matches only if SetFMUstate really
  // put the record's values back.
  ASSERT_EQ(fmi().fmi2SetContinuousStates(c_, &x, 1), fmi2OK);
  fmi2FMUstate into = existing;
  ASSERT_EQ(fmi().fmi2DeSerializeFMUstate(c_, image.data(), image.size(), &into), fmi2OK);
  // The pointer is unchanged: the record is reused, not replaced.
  EXPECT_EQ(into, existing);
  ASSERT_EQ(fmi().fmi2SetFMUstate(c_, into), fmi2OK);
  EXPECT_EQ(snapshot(c_), saved);
}

// Broken and foreign images: each is refused with an error, the host's
// pointer stays null, nothing is allocated for good, and an existing record
// keeps its content.
TEST_F(StateImageTest, BrokenImagesChangeNothing) {
  movedInstance();
  const std::vector<double> before = snapshot(c_);
  const fmi2FMUstate kept = save(c_);
  const Bytes good = serialize(c_, kept);
  // An exact size match confirms that the fixed offsets used below point at the intended fields.
  ASSERT_EQ(good.size(), kImageSize);

  // The total length at offset 4 and the block length are both rewritten to match. The outer
  // checks therefore pass, and only unpacking the block can refuse the image.
  const auto shrunkBlock = [&] {
    // A well-formed image whose model data block is 8 bytes short.
    Bytes b = good;
    b.erase(b.begin() + kBlockOffset, b.begin() + kBlockOffset + 8);
    writeI32(b, 4, static_cast<int32_t>(b.size()));
    writeI32(b, kBlockSizeOffset, static_cast<int32_t>(sizeof(ModelInstanceData) - 8));
    return b;
  };
  // Overwrites one 32-bit field in a copy of the good image.
  const auto patched = [&](size_t at, int32_t value) {
    Bytes b = good;
    writeI32(b, at, value);
    return b;
  };
  // The ring fields are located inside the serialized block through ModelInstanceData's own
  // layout.
  const size_t ringOffset = kBlockOffset + offsetof(ModelInstanceData, delayBuffers);
  // Cases that break the structure expect the load message; cases that keep the structure but
  // carry a bad value expect the unpack message.
  const char *const load = "fmi2DeSerializeFMUstate: bim_load failed";
  const char *const unpack = "fmi2DeSerializeFMUstate: bim_unpack failed";
  struct Case {
    const char *what;
    Bytes image;
    const char *message;
  };
  // The array-count case patches the first of the twelve counts, which sits right after the format
  // string.
  std::vector<Case> cases = {
      {"truncated by one byte", Bytes(good.begin(), good.end() - 1), load},
      {"grown by one byte",
       [&] {
         Bytes b = good;
         b.push_back(0);
         return b;
       }(),
       load},
      {"magic flipped",
       [&] {
         Bytes b = good;
         b[0] ^= 0x20;
         return b;
       }(),
       load},
      {"unknown flag",
       [&] {
         Bytes b = good;
         b[3] |= 4;
         return b;
       }(),
       load},
      {"length field", patched(4, static_cast<int32_t>(good.size() + 1)), load},
      {"other format",
       [&] {
         Bytes b = good;
         b[8] = 'u';
         return b;
       }(),
       load},
      {"other array count", patched(8 + sizeof kFormat, 3), load},
      {"block length field", patched(kBlockSizeOffset, 100), load},
      {"block of another size", shrunkBlock(), unpack},
      {"state code 2", patched(kStateOffset, 2), unpack},
      {"state code 99", patched(kStateOffset, 99), unpack},
      {"result generation on", patched(kResultGenerationOffset, 1), unpack},
      {"states inside the directional derivative", patched(kSwitchOffset, 1), unpack},
      {"ring slot outside", patched(ringOffset + offsetof(DelayBuffer, first), 20000), unpack},
      {"ring of another size", patched(ringOffset + offsetof(DelayBuffer, size), 10), unpack},
      {"empty", Bytes{}, load},
      {"header only", Bytes(good.begin(), good.begin() + 8), load},
      {"foreign bytes", Bytes(4096, static_cast<fmi2Byte>(0x5A)), load},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // If the count is the same after the call, nothing allocated for a refused image is still
    // alive.
    const size_t blocks = fmihost::liveBlocks();
    host_.clearMessages();
    fmi2FMUstate s = nullptr;
    const fmi2Byte byte = 0;
    // An empty vector's data() may be null, which would trigger the null-argument check instead. A
    // one-byte dummy keeps the zero-length case on the load path.
    const fmi2Byte *data = k.image.empty() ? &byte : k.image.data();
    EXPECT_EQ(fmi().fmi2DeSerializeFMUstate(c_, data, k.image.size(), &s), fmi2Error);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(host_.hasMessage(k.message, fmi2Error)) << host_.dump();
    EXPECT_EQ(fmihost::liveBlocks(), blocks);

    // Deserializing into an existing record must leave both the pointer and the record's bytes as
    // they were.
    fmi2FMUstate into = kept;
    EXPECT_EQ(fmi().fmi2DeSerializeFMUstate(c_, data, k.image.size(), &into), fmi2Error);
    EXPECT_EQ(into, kept);
    EXPECT_EQ(serialize(c_, kept), good);
    // The instance itself must also be untouched.
    EXPECT_EQ(snapshot(c_), before);
  }
}

// Every allocation of the three functions, made to fail in turn.  A scratch
// allocation is reported as "out of memory", a failing creation of a new
// record as "memory allocation failed"; either leaves the instance running.
// Nothing leaks and the host's pointer stays as it was.
TEST_F(StateImageTest, AllocationFailuresAreReported) {
  movedInstance();
  const fmi2FMUstate s = save(c_);
  const Bytes image = serialize(c_, s);
  // The buffer is exactly the image size, so only an allocation failure can make the serialize
  // operation fail.
  Bytes buffer(image.size());
  struct Operation {
    const char *what;
    bool createsRecord;
    std::function<fmi2Status(fmi2Component, fmi2FMUstate *)> run;
  };
  // Only the third operation creates a record. The second one checks, within its own call, that
  // the host's pointer is kept whatever the status.
  const Operation operations[] = {
      {"serialize", false,
       [&](fmi2Component c, fmi2FMUstate *) {
         return fmi().fmi2SerializeFMUstate(c, s, buffer.data(), buffer.size());
       }},
      {"deserialize into an existing record", false,
       [&](fmi2Component c, fmi2FMUstate *) {
         fmi2FMUstate into = s;
         const fmi2Status status =
             fmi().fmi2DeSerializeFMUstate(c, image.data(), image.size(), &into);
         EXPECT_EQ(into, s);
         return status;
       }},
      {"deserialize into a new record", true,
       [&](fmi2Component c, fmi2FMUstate *fresh) {
         return fmi().fmi2DeSerializeFMUstate(c, image.data(), image.size(), fresh);
       }},
  };
  for (const Operation &op : operations) {
    SCOPED_TRACE(op.what);
    // n picks which allocation fails. The first n beyond the operation's last allocation lets the
    // call succeed, which ends the loop; ASSERT_LT stops it at 99.
    for (size_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      ASSERT_LT(n, 100u);
      // New records are made by a second instance, which a failure may end.
      fmihost::ScopedInstance o(fmi(), op.createsRecord ? otherInstance() : nullptr);
      // Clearing other_ stops TearDown from freeing an instance that ScopedInstance already owns.
      other_ = nullptr;
      fmi2Component target = op.createsRecord ? o.get() : c_;
      // Counted after the instance is made, so only blocks created by the operation itself are
      // compared.
      const size_t blocks = fmihost::liveBlocks();
      host_.clearMessages();
      fmi2FMUstate fresh = nullptr;
      fmihost::failAllocation(n);
      const fmi2Status status = op.run(target, &fresh);
      // Reset before the checks, so their own allocations cannot be made to fail.
      fmihost::failAllocation(0);
      // For the first two operations fresh stays null, and this expectation requires that free
      // call to return OK as well.
      if (status == fmi2OK) {
        EXPECT_EQ(fmi().fmi2FreeFMUstate(target, &fresh), fmi2OK);
        break;
      }
      EXPECT_EQ(status, fmi2Error);
      EXPECT_EQ(fresh, nullptr);
      EXPECT_EQ(fmihost::liveBlocks(), blocks);
      // The record-creation message may appear only where a new record is made; in every other
      // case the scratch message is required.
      if (host_.hasMessage("memory allocation failed", fmi2Error)) {
        EXPECT_TRUE(op.createsRecord);
      } else {
        EXPECT_TRUE(host_.hasMessage("out of memory", fmi2Error)) << host_.dump();
      }
      if (op.createsRecord) {
        // Terminate returning OK shows the instance survived the failure.
        EXPECT_EQ(fmi().fmi2Terminate(target), fmi2OK); // not terminated by the failure
      } else {
        double x = NAN;
        // Reading the states succeeds only if the main instance is still usable.
        EXPECT_EQ(fmi().fmi2GetContinuousStates(target, &x, 1), fmi2OK); // still running
      }
    }
  }
  // After every failed attempt, the record still serializes to the original bytes.
  EXPECT_EQ(serialize(c_, s), image);
}

// Random damage to a good image, seeded: every result is a usable state or
// a refusal, never a crash, a leak or undefined behaviour (run under the
// sanitizers).
TEST_F(StateImageTest, MutatedImagesAreHandled) {
  movedInstance();
  const Bytes good = serialize(c_, save(c_));
  fmi2Component target = otherInstance();
  // The fixed seed makes all 300 rounds reproducible, and SCOPED_TRACE names the round that fails.
  std::mt19937 random(20261210u);
  // Draws from 0 to n - 1. n must be positive, which holds because the image is never left empty.
  const auto uniform = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  size_t accepted = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Bytes image = good;
    // Each round applies one to three edits.
    const int edits = 1 + static_cast<int>(uniform(3));
    for (int e = 0; e < edits; ++e) {
      // Half of the edits hit the header, the counts and the scalar fields.
      const size_t at = uniform(2) == 0 ? uniform(std::min<size_t>(kBlockOffset + 64, image.size()))
                                        : uniform(image.size());
      // Case 0 flips one bit, 1 sets a random byte, 2 truncates at the position, 3 inserts 1 to 16
      // copies of one byte, and the default overwrites 32 bits when they fit.
      switch (uniform(5)) {
      case 0:
        image[at] ^= static_cast<fmi2Byte>(1u << uniform(8));
        break;
      case 1:
        image[at] = static_cast<fmi2Byte>(uniform(256));
        break;
      case 2:
        image.resize(at);
        break;
      case 3:
        image.insert(image.begin() + at, uniform(16) + 1, static_cast<fmi2Byte>(uniform(256)));
        break;
      default:
        if (at + 4 <= image.size()) writeI32(image, at, static_cast<int32_t>(random()));
      }
      // A truncation at 0 would empty the image. One byte keeps data() usable and keeps the next
      // draw's range positive.
      if (image.empty()) image.push_back(0);
    }
    fmi2FMUstate s = nullptr;
    const fmi2Status status = fmi().fmi2DeSerializeFMUstate(target, image.data(), image.size(), &s);
    // A refusal must be an error and must leave the pointer null.
    if (status != fmi2OK) {
      EXPECT_EQ(status, fmi2Error);
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ++accepted;
    ASSERT_NE(s, nullptr);
    // An accepted state must also be settable and freeable.
    EXPECT_EQ(fmi().fmi2SetFMUstate(target, s), fmi2OK);
    EXPECT_EQ(fmi().fmi2FreeFMUstate(target, &s), fmi2OK);
  }
  EXPECT_GT(accepted, 0u); // some edits only change values
  host_.clearMessages();
}

// ---- A second process ---------------------------------------------------------
//
// The parent saves a run at t = 1, writes the image to a file and continues
// from the restored state; a child process (this executable again, selected
// by a gtest filter, with the files named in the environment) deserializes
// the image into a fresh instance, restores it and continues the same way.
// Both trajectories must be the same to the bit.

constexpr const char *kImageVariable = "UNIT_STATE_IMAGE";
constexpr const char *kKindVariable = "UNIT_STATE_KIND";
constexpr const char *kOutputVariable = "UNIT_STATE_OUTPUT";

// From the restored state at t = 1 to t = 2: Model Exchange by explicit
// Euler steps of 0.125 driven here, Co-Simulation by steps of 0.25.  The
// levels at the step ends.
std::vector<double> continueRun(fmi2Component c, fmi2Type kind) {
  // One level per step end: four for Co-Simulation, eight for Model Exchange.
  std::vector<double> levels;
  const fmihost::Fmi2Functions &f = fmi();
  // The steps start at 1.0, 1.25, 1.5 and 1.75, and the last one ends at t = 2.
  if (kind == fmi2CoSimulation) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(f.fmi2DoStep(c, 1.0 + 0.25 * k, 0.25, fmi2True), fmi2OK);
      double level = NAN;
      EXPECT_EQ(f.fmi2GetReal(c, &vrLevel, 1, &level), fmi2OK);
      levels.push_back(level);
    }
    return levels;
  }
  // The Euler state starts from the restored continuous state.
  double x = NAN;
  EXPECT_EQ(f.fmi2GetContinuousStates(c, &x, 1), fmi2OK);
  for (int k = 0; k < 8; ++k) {
    double der = NAN;
    EXPECT_EQ(f.fmi2GetDerivatives(c, &der, 1), fmi2OK);
    // For example, x = 2.0 with der = -0.5 becomes 2.0 + 0.125 * -0.5 = 1.9375.
    x += 0.125 * der;
    // Time is set to the step's end (1.125 up to 2.0) before the new state is set.
    EXPECT_EQ(f.fmi2SetTime(c, 1.0 + 0.125 * (k + 1)), fmi2OK);
    EXPECT_EQ(f.fmi2SetContinuousStates(c, &x, 1), fmi2OK);
    fmi2Boolean enterEventMode = fmi2False;
    fmi2Boolean terminate = fmi2False;
    // The event and terminate flags are read but not acted on, identically in both processes.
    EXPECT_EQ(f.fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminate), fmi2OK);
    double level = NAN;
    EXPECT_EQ(f.fmi2GetReal(c, &vrLevel, 1, &level), fmi2OK);
    levels.push_back(level);
  }
  return levels;
}

// The child's side; skipped unless started by the parent.
TEST(StateImageChild, ContinueFromImage) {
  const char *imagePath = std::getenv(kImageVariable);
  const char *kindText = std::getenv(kKindVariable);
  const char *outputPath = std::getenv(kOutputVariable);
  if (imagePath == nullptr || kindText == nullptr || outputPath == nullptr) {
    GTEST_SKIP() << "started by StateImageProcess only";
  }
  // The kind arrives as the enum's integer value, written by the parent.
  const auto kind = static_cast<fmi2Type>(std::atoi(kindText));
  std::ifstream in(imagePath, std::ios::binary);
  // Reads the whole file as bytes.
  const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());

  fmihost::HostCallbacks host;
  fmihost::ScopedInstance c(fmi(), fmi().fmi2Instantiate("child", kind, FMI_MODEL_GUID, nullptr,
                                                         &host.functions(), fmi2False, fmi2True));
  ASSERT_TRUE(c);
  fmi2FMUstate s = nullptr;
  ASSERT_EQ(fmi().fmi2DeSerializeFMUstate(c.get(), image.data(), image.size(), &s), fmi2OK)
      << host.dump();
  // The record is freed only after SetFMUstate has copied it, so the run continues from the
  // instance's restored values.
  ASSERT_EQ(fmi().fmi2SetFMUstate(c.get(), s), fmi2OK) << host.dump();
  EXPECT_EQ(fmi().fmi2FreeFMUstate(c.get(), &s), fmi2OK);
  const std::vector<double> levels = continueRun(c.get(), kind);
  // Writes raw doubles in host byte order; the parent reads back the same count.
  std::ofstream out(outputPath, std::ios::binary);
  out.write(reinterpret_cast<const char *>(levels.data()),
            static_cast<std::streamsize>(levels.size() * sizeof(double)));
  // Terminate is called only for Co-Simulation, as the parent does.
  if (kind == fmi2CoSimulation) {
    EXPECT_EQ(fmi().fmi2Terminate(c.get()), fmi2OK);
  }
}

// Parameterized on the kind, while keeping StateImageTest's helpers and teardown.
class StateImageProcess : public StateImageTest, public ::testing::WithParamInterface<fmi2Type> {};

TEST_P(StateImageProcess, TrajectoryContinuesInAFreshProcess) {
  const fmi2Type kind = GetParam();
  // Co-Simulation reaches t = 1 with four steps of 0.25; Model Exchange is placed at t = 1 with
  // level 2.
  if (kind == fmi2CoSimulation) {
    instantiate(fmi2CoSimulation);
    ASSERT_EQ(fmi().fmi2SetupExperiment(c_, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmi().fmi2EnterInitializationMode(c_), fmi2OK);
    ASSERT_EQ(fmi().fmi2ExitInitializationMode(c_), fmi2OK);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(fmi().fmi2DoStep(c_, 0.25 * k, 0.25, fmi2True), fmi2OK);
  } else {
    continuousTime();
    const double x = 2.0;
    ASSERT_EQ(fmi().fmi2SetTime(c_, 1.0), fmi2OK);
    ASSERT_EQ(fmi().fmi2SetContinuousStates(c_, &x, 1), fmi2OK);
  }
  const fmi2FMUstate s = save(c_);
  const Bytes image = serialize(c_, s);

  testsupport::TempFolder folder("state-image");
  const std::string imagePath = folder.file("image.bin");
  const std::string outputPath = folder.file("levels.out");
  {
    // The inner scope closes the stream, flushing the file before the child opens it.
    std::ofstream out(imagePath, std::ios::binary);
    out.write(reinterpret_cast<const char *>(image.data()),
              static_cast<std::streamsize>(image.size()));
  }
  // The parent also continues from the restored state rather than the live one, so both runs start
  // the same way.
  ASSERT_EQ(fmi().fmi2SetFMUstate(c_, s), fmi2OK);
  const std::vector<double> expected = continueRun(c_, kind);
  if (kind == fmi2CoSimulation) {
    EXPECT_EQ(fmi().fmi2Terminate(c_), fmi2OK);
  }

  // The child is this same executable, filtered down to the child test.
  testsupport::ProgramRun run;
  run.arguments = {testsupport::ownProgramFile(),
                   "--gtest_filter=StateImageChild.ContinueFromImage"};
  run.environment = {{kImageVariable, imagePath},
                     {kKindVariable, std::to_string(static_cast<int>(kind))},
                     {kOutputVariable, outputPath}};
  const testsupport::ProgramResult result = testsupport::runProgram(run);
  // The child's output is attached to any failure message.
  const std::string childLog = result.out + result.err;
  ASSERT_EQ(result.exitStatus, 0) << childLog;

  std::ifstream in(outputPath, std::ios::binary);
  // The NAN fill and the stream check together catch a short or missing output file.
  std::vector<double> levels(expected.size(), NAN);
  in.read(reinterpret_cast<char *>(levels.data()),
          static_cast<std::streamsize>(levels.size() * sizeof(double)));
  ASSERT_TRUE(in) << childLog;
  // Vector == compares every level exactly.
  EXPECT_EQ(levels, expected);
}

// The name generator gives each kind a readable test name.
INSTANTIATE_TEST_SUITE_P(BothKinds, StateImageProcess,
                         ::testing::Values(fmi2ModelExchange, fmi2CoSimulation),
                         [](const auto &kind) {
                           return kind.param == fmi2CoSimulation ? "CoSimulation" : "ModelExchange";
                         });

} // namespace
