// Per-thread blocks: a table of the registered types (offset into each
// thread's area, initializer), shared by both sides; the area itself is the
// side's (threadArea).  The last bytes of an area hold one flag per type: set
// once the thread's block of that type is initialized.
#include "platform/threadslot.h"

#include <atomic>

#include "platform/side.h"

namespace platform {
namespace {

struct BlockType {
  std::size_t offset;
  ThreadBlockInit init;
};

// Written at static initialization, read afterwards; a type becomes visible
// through typeCount once its entry is complete.
BlockType types[kThreadBlockTypes];
std::atomic<int> typeCount{0};
std::size_t usedBytes = 0;

} // namespace

int threadBlockRegister(std::size_t size, std::size_t alignment, ThreadBlockInit init) {
  const int n = typeCount.load(std::memory_order_relaxed);
  if (alignment == 0 || alignment > 16 || (alignment & (alignment - 1)) != 0) return 0;
  const std::size_t offset = (usedBytes + alignment - 1) & ~(alignment - 1);
  if (n == kThreadBlockTypes || offset > kThreadBlockBytes || size > kThreadBlockBytes - offset)
    return 0;
  types[n] = BlockType{offset, init};
  usedBytes = offset + size;
  typeCount.store(n + 1, std::memory_order_release);
  return n + 1;
}

std::size_t threadBlockOffset(int key) {
  if (key <= 0 || key > typeCount.load(std::memory_order_acquire)) return 0;
  return types[key - 1].offset;
}

void threadBlockInit(int key, unsigned char *area) {
  if (key <= 0 || key > typeCount.load(std::memory_order_acquire)) return;
  const BlockType &type = types[key - 1];
  if (type.init != nullptr) type.init(area + type.offset);
  area[kThreadBlockBytes + static_cast<std::size_t>(key - 1)] = 1;
}

void *threadBlockGet(int key) {
  if (key <= 0 || key > typeCount.load(std::memory_order_acquire)) return nullptr;
  unsigned char *area = threadArea();
  if (area == nullptr) return nullptr;
  if (area[kThreadBlockBytes + static_cast<std::size_t>(key - 1)] == 0) threadBlockInit(key, area);
  return area + types[key - 1].offset;
}

} // namespace platform
