// Threads for tests, on every platform.  The C++ library of the Windows
// build (the win32 thread model of GCC 12) has no std::thread, std::mutex or
// std::barrier: a test starts its threads here, and locks with
// platform::Lock (platform/lock.h), as the unit does.
//
//   testsupport::Thread worker(run, instance, 0.5);   // as std::thread
//   worker.join();
//
//   testsupport::Barrier sync(3);   // three threads meet
//   sync.arriveAndWait();
//
// On Windows a thread is the C runtime's (_beginthreadex); a test program
// there also forwards every thread's end to the platform layer, as the
// unit's DllMain does (tests/support/win32_test_program.cpp), so that a
// thread's records are released when it ends on both platforms.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

namespace testsupport {

class Thread {
public:
  // Runs f(args...) on a new thread; the arguments are copied (std::ref
  // passes a reference).  Throws std::runtime_error when no thread can be
  // started.
  template <class F, class... A>
  explicit Thread(F &&f, A &&...args)
      : Thread(std::function<void()>(
            [f = std::forward<F>(f), t = std::make_tuple(std::forward<A>(args)...)]() mutable {
              std::apply(f, t);
            })) {}
  explicit Thread(std::function<void()> body);
  Thread(Thread &&other) noexcept;
  Thread &operator=(Thread &&other) noexcept;
  // Waits for a thread not joined yet.
  ~Thread();
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;

  // Waits until the thread has ended.
  void join();
  bool joinable() const { return state_ != nullptr; }

private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs body(0) ... body(n - 1) on n threads at once and waits for all.
void runTogether(int n, const std::function<void(int)> &body);

// n threads meet: each arriveAndWait() returns once all n have called it,
// and the barrier is then ready for the next meeting.
class Barrier {
public:
  explicit Barrier(int n) : count_(n) {}
  void arriveAndWait();

private:
  const int count_;
  std::atomic<int> arrived_{0};
  std::atomic<unsigned> round_{0};
};

// Gives the rest of the calling thread's time slice to other threads.
void yieldThread();

} // namespace testsupport
