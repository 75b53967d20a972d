// The lock as a slim reader/writer lock in place (zero bytes: SRWLOCK_INIT),
// taken exclusively.
#include "platform/lock.h"

#include <windows.h>

namespace platform {

static_assert(sizeof(SRWLOCK) <= 48 && alignof(SRWLOCK) <= 8);

void Lock::lock() { AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK *>(state_)); }
void Lock::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK *>(state_)); }

} // namespace platform
