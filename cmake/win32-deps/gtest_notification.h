// GoogleTest's one-shot notification, for a C++ library without std::mutex
// and std::condition_variable (the win32 thread model).  GoogleTest uses it
// only to let a thread it starts wait for its go; everything else of its
// locking is its own (critical sections on this target).  Included before
// GoogleTest's headers (compile option -include), in the C sources of a
// test program too, where it is empty.
#pragma once
#if defined(__cplusplus)

#include <atomic>

namespace testing {
namespace internal {

class Notification {
public:
  Notification() = default;
  Notification(const Notification &) = delete;
  Notification &operator=(const Notification &) = delete;

  void Notify() { notified_.store(true, std::memory_order_release); }
  void WaitForNotification() {
    while (!notified_.load(std::memory_order_acquire)) {}
  }

private:
  std::atomic<bool> notified_{false};
};

} // namespace internal
} // namespace testing

#endif
