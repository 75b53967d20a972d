// The per-thread slot: one value per thread, released when its thread ends
// and, for threads still alive, when the slot is closed.
#include "platform/threadslot.h"
#include "tests/support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<int> released{0};

void countRelease(void *value) {
  released.fetch_add(1);
  delete static_cast<int *>(value);
}

class ThreadSlotTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(platform::threadSlotOpen(countRelease)); }
};

TEST_F(ThreadSlotTest, EachThreadSeesOnlyItsOwnValue) {
  int *mine = new int(1);
  ASSERT_TRUE(platform::threadSlotSet(mine));
  void *other = &mine;
  testsupport::Thread([&] {
    other = platform::threadSlotGet();
    int *theirs = new int(2);
    EXPECT_TRUE(platform::threadSlotSet(theirs));
    EXPECT_EQ(platform::threadSlotGet(), theirs);
  }).join();
  EXPECT_EQ(other, nullptr) << "a new thread starts without a value";
  EXPECT_EQ(platform::threadSlotGet(), mine);
  ASSERT_TRUE(platform::threadSlotSet(nullptr)); // clearing hands the value back
  EXPECT_EQ(platform::threadSlotGet(), nullptr);
  delete mine;
}

TEST_F(ThreadSlotTest, EndingThreadReleasesItsValueOnceAndIdleThreadsNothing) {
  const int before = released.load();
  const int heldBefore = platform::threadSlotCount();
  testsupport::Thread([] {}).join();
  EXPECT_EQ(released.load(), before) << "a thread without a value releases nothing";

  testsupport::Barrier sync(3);
  auto worker = [&] {
    ASSERT_TRUE(platform::threadSlotSet(new int(3)));
    sync.arriveAndWait();
    sync.arriveAndWait(); // held until the count was checked
  };
  testsupport::Thread a(worker), b(worker);
  sync.arriveAndWait();
  EXPECT_EQ(platform::threadSlotCount(), heldBefore + 2);
  sync.arriveAndWait();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), before + 2);
  EXPECT_EQ(platform::threadSlotCount(), heldBefore);
}

// Per-thread blocks: one of a type that fits, one of a type that finds no
// room in a thread's area (never anybody's).
platform::ThreadBlock<int> ownNumber;
struct Oversized {
  unsigned char bytes[platform::kThreadAreaBytes];
};
platform::ThreadBlock<Oversized> oversized;

// A thread that can have no record (no memory for it) has no blocks and no
// value; it is handed the shared stand-in, and once records can be had again
// it gets its own, which it then keeps.
TEST_F(ThreadSlotTest, AThreadWithoutARecordHasNoBlocksUntilItCanHaveOne) {
  struct Refusal {
    Refusal() { platform::threadRecordsRefused = true; }
    ~Refusal() { platform::threadRecordsRefused = false; }
  };
  int shared = -1;
  const int before = released.load();
  testsupport::Thread([&] {
    int *value = new int(7);
    {
      const Refusal refusal;
      EXPECT_EQ(platform::threadArea(), nullptr);
      EXPECT_EQ(ownNumber.get(), nullptr);
      EXPECT_EQ(ownNumber.getOr(&shared), &shared);
      EXPECT_FALSE(platform::threadSlotSet(value)) << "no record to keep the value in";
      EXPECT_EQ(platform::threadSlotGet(), nullptr);
      EXPECT_TRUE(platform::threadSlotSet(nullptr)) << "nothing to clear";
    }
    int *own = ownNumber.getOr(&shared);
    ASSERT_NE(own, &shared);
    EXPECT_EQ(own, ownNumber.get());
    EXPECT_EQ(*own, 0) << "a new block is zero-filled";
    *own = 5;
    ASSERT_TRUE(platform::threadSlotSet(value));
    const Refusal refusal;
    EXPECT_EQ(ownNumber.getOr(&shared), own) << "a record once had is kept";
    EXPECT_EQ(*own, 5);
    EXPECT_EQ(platform::threadSlotGet(), value);
  }).join();
  EXPECT_EQ(shared, -1) << "the stand-in was never written";
  EXPECT_EQ(released.load(), before + 1) << "the thread's end released its value";
}

// Each thread has its own block, and a type that found no room has none
// anywhere.
TEST_F(ThreadSlotTest, EachThreadHasItsOwnBlockAndAnUnregisteredTypeNone) {
  Oversized none{};
  int *mine = ownNumber.get();
  ASSERT_NE(mine, nullptr);
  *mine = 1;
  int *theirs = nullptr;
  int seen = -1;
  testsupport::Thread([&] {
    theirs = ownNumber.get();
    if (theirs != nullptr) seen = *theirs;
    EXPECT_EQ(oversized.get(), nullptr);
    EXPECT_EQ(oversized.getOr(&none), &none);
  }).join();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(*ownNumber.get(), 1);
  EXPECT_EQ(oversized.get(), nullptr);
  EXPECT_EQ(oversized.getOr(&none), &none);
}

// Closing is final for the process, so it runs in a child process.
[[noreturn]] void closeWithALiveThread() {
  const int before = released.load();
  if (!platform::threadSlotSet(new int(4))) std::_Exit(10);
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  testsupport::Thread alive([&] {
    if (!platform::threadSlotSet(new int(5))) std::_Exit(11);
    ready = true;
    while (!stop) std::this_thread::yield();
  });
  while (!ready) std::this_thread::yield();
  platform::threadSlotClose();
  const int afterClose = released.load() - before;
  stop = true;
  alive.join(); // its end must not release the value again
  int *late = new int(6);
  const bool closed = platform::threadSlotGet() == nullptr && !platform::threadSlotSet(late) &&
                      platform::threadSlotCount() == 0;
  delete late;
  std::_Exit(afterClose == 2 && released.load() - before == 2 && closed ? 0 : 1);
}

TEST_F(ThreadSlotTest, CloseReleasesTheValuesOfLiveThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(closeWithALiveThread(), ::testing::ExitedWithCode(0), "");
}

// A value kept in one of the thread's blocks goes with the value when the
// slot closes, in the closing thread and in every other live thread: the
// block is gone, or zero-filled again.
platform::ThreadBlock<void *> keptValue;

[[noreturn]] void closeWithKeptValues() {
  auto keep = [] {
    int *value = new int(8);
    void **kept = keptValue.get();
    if (kept == nullptr || !platform::threadSlotSet(value)) std::_Exit(10);
    *kept = value;
  };
  auto keptIsGone = [] {
    void **kept = keptValue.get();
    return kept == nullptr || *kept == nullptr;
  };
  keep();
  std::atomic<int> phase{0};
  bool otherLost = false;
  testsupport::Thread alive([&] {
    keep();
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
    otherLost = keptIsGone();
  });
  while (phase.load() != 1) std::this_thread::yield();
  platform::threadSlotClose();
  phase = 2;
  alive.join();
  std::_Exit(keptIsGone() && otherLost ? 0 : 1);
}

TEST_F(ThreadSlotTest, CloseTakesWhatTheBlocksKeptOfTheValues) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(closeWithKeptValues(), ::testing::ExitedWithCode(0), "");
}

} // namespace
