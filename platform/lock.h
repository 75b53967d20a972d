#pragma once
// A process-wide lock for the few tables the unit shares between threads
// (live instances, the open-file cache, the environment, the "C" locale's
// creation).  The system's own lock is kept in place: a POSIX mutex, or a
// slim reader/writer lock on Windows, whose static initializers are both
// all-zero bytes, so that a Lock at namespace scope is ready before any code
// runs and needs nothing released when the library goes.  Not recursive.
//
//   platform::Lock tableLock;
//   { std::lock_guard guard(tableLock); ... }

namespace platform {

class Lock {
public:
  constexpr Lock() = default;
  Lock(const Lock &) = delete;
  Lock &operator=(const Lock &) = delete;

  void lock();
  void unlock();

private:
  alignas(8) unsigned char state_[48] = {};
};

} // namespace platform
