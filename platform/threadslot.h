#pragma once
// Per-thread slot of the runtime: one value per thread, released by a
// caller-given function when the thread ends, and for every value still held
// when the slot is closed (library unload).  On Windows the slot is the
// thread-local storage index that the library takes when it is attached to
// the process, and the releases follow the thread and process detach
// notifications; on POSIX systems a thread-specific data key stands in for
// both, and one pointer of the compiler's thread-local storage finds the
// thread's record.
//
// The slot is opened exactly once per process (safe against a first use from
// two threads at once).  A value is only ever set by its own thread; the
// records of live threads are kept in a list so that closing the slot can
// release the values of threads that are still alive.  The list's lock is
// taken only when a thread's record is made or its value set, when the
// thread ends and at close, never while a thread uses its value or blocks.
//
// Beside the value, each thread has small blocks of the subsystems' own
// per-thread data (ThreadBlock below), kept in the thread's record with the
// value, so that nothing per-thread needs a thread-local variable of the
// compiler's, which on Windows would take a storage index at every load that
// no unload gives back.

#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>

namespace platform {

// Releases one thread's value.  Called at most once per value set.
using ThreadValueRelease = void (*)(void *value);

// Installs the release function.  Has an effect only before the slot's first
// use; later calls are ignored.  Returns whether the slot is usable.
[[nodiscard]] bool threadSlotOpen(ThreadValueRelease release);

// The calling thread's value, or null when it has none (or the slot is closed
// or could not be created).
void *threadSlotGet();

// Stores the calling thread's value (null clears it without releasing the old
// value; the caller owns it again).  Returns false when the slot is closed or
// could not be created, or the thread can have no record to keep a value in
// (no memory for it); nothing is stored then.
[[nodiscard]] bool threadSlotSet(void *value);

// Releases the values of all threads (the calling thread's included) through
// the release function and closes the slot: from then on threadSlotGet
// returns null and threadSlotSet fails, and no thread's end calls the release
// function any more.
void threadSlotClose();

// Number of values currently held by live threads (for tests).
int threadSlotCount();

// Set for good once the slot is closed (threadSlotClose, or the library's
// detach on Windows): a value kept from threadSlotGet is released then and
// must not be used any more.  A thread's value and its per-thread blocks go
// together, when the thread ends and when the slot closes (then the blocks
// of every thread are gone or zero-filled again), so a caller may keep the
// value in one of the thread's blocks instead of asking again.
inline std::atomic<bool> threadSlotShut{false};
inline bool threadSlotClosed() { return threadSlotShut.load(std::memory_order_acquire); }

// Test seam: while set, a thread that has no record yet gets none, as when
// there is no memory for it (its value cannot be set, it has no per-thread
// blocks).  Process-wide.
inline std::atomic<bool> threadRecordsRefused{false};

// ---- per-thread blocks ----------------------------------------------------------

// Fills a thread's new, zero-filled block of one type.
using ThreadBlockInit = void (*)(void *block);

// Bytes of a thread's area of per-thread blocks: the blocks of all types,
// then one byte per type that is set once the thread's block of that type
// is initialized, and a last byte that is never set (the mark of a type that
// could not be registered).
inline constexpr std::size_t kThreadAreaBytes = 4096;
inline constexpr int kThreadBlockTypes = 31;
inline constexpr std::size_t kThreadBlockBytes = kThreadAreaBytes - kThreadBlockTypes - 1;
inline constexpr std::size_t kThreadNoTypeMark = kThreadAreaBytes - 1;

// Registers a type of per-thread block (at static initialization): its size,
// alignment (at most 16) and initializer (null: zero-filled is ready).
// Returns the key of the type, or 0 when the area of per-thread blocks
// (kThreadBlockBytes for all types together) has no room left.
int threadBlockRegister(std::size_t size, std::size_t alignment, ThreadBlockInit init);

// The offset of the block of the type with that key in a thread's area
// (key > 0).
std::size_t threadBlockOffset(int key);

// The calling thread's area of per-thread blocks (kThreadAreaBytes, 16-byte
// aligned), zero-filled when the thread first asks, then kept until the
// thread ends (or the library goes); null when no area can be had for the
// thread (no memory for its record, or the library is being unloaded).
unsigned char *threadArea();

// Initializes the block of the type with that key in area and marks it so.
void threadBlockInit(int key, unsigned char *area);

// The calling thread's block of the type with that key, made at the thread's
// first request; null for key 0 and when the thread can have no blocks.
void *threadBlockGet(int key);

} // namespace platform

// threadAreaOrBlank(): the calling thread's area when it has one already,
// else a zero-filled area that is never written, so that a block's mark
// reads as not initialized in both cases.  Each side defines it in a header
// of its own, which the build names (posix/threadarea.h, win32/threadarea.h).
#include UNIT_PLATFORM_THREAD_AREA

namespace platform {

// One type of per-thread block: T is default-initialized in each thread that
// asks for it and never destroyed (it must be trivially destructible).
//   platform::ThreadBlock<Window> threadWindow;     // at namespace scope
//   Window *w = threadWindow.get();                 // null when unavailable
// A lookup reads the thread's area and tests the block's mark: the mark is
// set only in a real area, for a registered type, once its block is
// initialized, so one test covers all three; the first lookup of a thread
// (and every lookup of one that can have no blocks) takes the call.
template <class T> class ThreadBlock {
  static_assert(std::is_trivially_destructible_v<T>, "a thread's block is never destroyed");

public:
  ThreadBlock()
      : key_(threadBlockRegister(sizeof(T), alignof(T), &construct)),
        offset_(key_ > 0 ? threadBlockOffset(key_) : 0),
        mark_(key_ > 0 ? kThreadBlockBytes + static_cast<std::size_t>(key_ - 1)
                       : kThreadNoTypeMark) {}
  ThreadBlock(const ThreadBlock &) = delete;
  ThreadBlock &operator=(const ThreadBlock &) = delete;

  // The calling thread's T, or null (see threadBlockGet).
  T *get() const {
    unsigned char *area = threadAreaOrBlank();
    if (area[mark_] != 0) [[likely]]
      return std::launder(reinterpret_cast<T *>(area + offset_));
    return static_cast<T *>(threadBlockGet(key_));
  }

  // The calling thread's T, or shared when it can have none.
  T *getOr(T *shared) const {
    unsigned char *area = threadAreaOrBlank();
    if (area[mark_] != 0) [[likely]]
      return std::launder(reinterpret_cast<T *>(area + offset_));
    return firstGet(shared);
  }

private:
  static void construct(void *block) { ::new (block) T(); }
  [[gnu::noinline]] T *firstGet(T *shared) const {
    T *own = static_cast<T *>(threadBlockGet(key_));
    return own != nullptr ? own : shared;
  }
  int key_;
  std::size_t offset_;
  std::size_t mark_;
};

} // namespace platform
