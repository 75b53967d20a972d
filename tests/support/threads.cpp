/*
 * Each Thread owns a heap State: on Windows the body and a C runtime thread handle, elsewhere a
 * std::thread. join waits for the thread, then drops the State, so joinable turns false and later
 * joins, moves and the destructor do nothing. Barrier makes threads that arrive early spin on a
 * round counter that the last one to arrive increments.
 */
#include "tests/support/threads.h"

#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <thread>
#endif

namespace testsupport {

#if defined(_WIN32)

struct Thread::State {
  std::function<void()> body;
  HANDLE handle = nullptr;
};

namespace {
unsigned __stdcall startThread(void *state) {
  static_cast<std::function<void()> *>(state)->operator()();
  return 0;
}
} // namespace

Thread::Thread(std::function<void()> body) : state_(std::make_unique<State>()) {
  state_->body = std::move(body);
  // The thread gets the address of the body inside the heap State; moving the Thread moves only
  // the pointer, so that address stays valid until join.
  const std::uintptr_t handle = _beginthreadex(nullptr, 0, startThread, &state_->body, 0, nullptr);
  if (handle == 0) throw std::runtime_error("no thread can be started");
  state_->handle = reinterpret_cast<HANDLE>(handle);
}

void Thread::join() {
  if (!state_) return;
  WaitForSingleObject(state_->handle, INFINITE);
  CloseHandle(state_->handle);
  state_.reset();
}

void yieldThread() { SwitchToThread(); }

#else

struct Thread::State {
  std::thread thread;
};

Thread::Thread(std::function<void()> body) : state_(std::make_unique<State>()) {
  state_->thread = std::thread(std::move(body));
}

void Thread::join() {
  if (!state_) return;
  state_->thread.join();
  state_.reset();
}

void yieldThread() { std::this_thread::yield(); }

#endif

Thread::Thread(Thread &&other) noexcept = default;

Thread &Thread::operator=(Thread &&other) noexcept {
  if (this != &other) {
    // The thread this object holds is waited for before it takes the other's, so it is never lost.
    join();
    state_ = std::move(other.state_);
  }
  return *this;
}

Thread::~Thread() { join(); }

void runTogether(int n, const std::function<void(int)> &body) {
  std::vector<Thread> threads;
  threads.reserve(static_cast<std::size_t>(n));
  // body is captured by reference, which holds because every thread is joined before runTogether
  // returns.
  for (int k = 0; k < n; ++k) threads.emplace_back([&body, k] { body(k); });
  for (Thread &t : threads) t.join();
}

void Barrier::arriveAndWait() {
  // The round is read before arriving, so a waiter cannot miss the last thread's increment.
  const unsigned round = round_.load(std::memory_order_acquire);
  // With count_ 3, the third call sees fetch_add return 2, and 2 + 1 == 3 makes it the last;
  // arrived_ is set to 0 before the round moves on, so that the next meeting starts again from
  // zero.
  if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == count_) {
    arrived_.store(0, std::memory_order_relaxed);
    round_.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  while (round_.load(std::memory_order_acquire) == round) yieldThread();
}

} // namespace testsupport
