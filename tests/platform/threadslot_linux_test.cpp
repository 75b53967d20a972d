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

} // namespace
