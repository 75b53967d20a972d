// The POSIX side of the per-thread slot (Linux only: the Windows side frees
// a thread's record at thread detach, tested in tests/win32): a thread's
// blocks go with its value.  A caller may keep the value in one of the
// thread's blocks (the FMI layer keeps the runtime's record of a thread so);
// when the thread ends and the slot releases the value, the blocks come back
// zero-filled, so that a later destructor of the same thread (one of the
// host's, on a key made after the slot's) that calls in again never finds the
// released value.
#include "platform/threadslot.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<int> released{0};
void countRelease(void *value) {
  released.fetch_add(1);
  delete static_cast<int *>(value);
}

// Where a thread keeps its value.
platform::ThreadBlock<void *> keptValue;

// What the host's destructor found kept when it ran.
std::atomic<void *> foundKept{nullptr};
std::atomic<bool> hostDestructorRan{false};

void hostDestructor(void *) {
  void **kept = keptValue.get();
  foundKept = kept != nullptr ? *kept : &foundKept;
  hostDestructorRan = true;
}

TEST(ThreadEnd, TheBlocksOfAThreadGoWithItsValue) {
  ASSERT_TRUE(platform::threadSlotOpen(countRelease));
  // Made after the slot's key: at a thread's end it runs after the slot's.
  pthread_key_t hostKey;
  ASSERT_EQ(pthread_key_create(&hostKey, hostDestructor), 0);
  const int before = released.load();
  std::thread([&] {
    int *value = new int(1);
    ASSERT_TRUE(platform::threadSlotSet(value));
    void **kept = keptValue.get();
    ASSERT_NE(kept, nullptr);
    *kept = value;
    ASSERT_EQ(pthread_setspecific(hostKey, &hostKey), 0);
  }).join();
  EXPECT_TRUE(hostDestructorRan.load());
  EXPECT_EQ(released.load(), before + 1);
  EXPECT_EQ(foundKept.load(), nullptr) << "the released value was still kept";
  pthread_key_delete(hostKey);
}

// Closing the slot (the library's unload) frees the records of all threads.
// A thread still alive that calls again (while the process runs its
// exit-time destructors), and a thread started later, find no blocks and
// never the freed record: they are handed the shared stand-in.  Closing is
// final for the process, so it runs in a child process.
platform::ThreadBlock<int> ownNumber;

[[noreturn]] void closeAndCallAgain() {
  int shared = -1;
  int *mine = ownNumber.get();
  if (mine == nullptr) std::_Exit(10);
  *mine = 1;
  std::atomic<int> phase{0};
  bool aliveFindsNone = false;
  std::thread alive([&] {
    int *own = ownNumber.get();
    if (own == nullptr) std::_Exit(11);
    *own = 2;
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
    aliveFindsNone = ownNumber.get() == nullptr && ownNumber.getOr(&shared) == &shared &&
                     platform::threadArea() == nullptr;
  });
  while (phase.load() != 1) std::this_thread::yield();
  platform::threadSlotClose();
  phase = 2;
  alive.join();
  const bool callerFindsNone = ownNumber.get() == nullptr && ownNumber.getOr(&shared) == &shared;
  bool laterFindsNone = false;
  std::thread([&] {
    laterFindsNone = ownNumber.get() == nullptr && ownNumber.getOr(&shared) == &shared &&
                     platform::threadArea() == nullptr;
  }).join();
  std::_Exit(aliveFindsNone && callerFindsNone && laterFindsNone && shared == -1 ? 0 : 1);
}

TEST(ThreadSlotClose, NoThreadReachesAFreedRecordAfterwards) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(closeAndCallAgain(), ::testing::ExitedWithCode(0), "");
}

} // namespace
