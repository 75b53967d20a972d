// The lock as a POSIX mutex in place (zero bytes: PTHREAD_MUTEX_INITIALIZER).
#include "platform/lock.h"

#include <pthread.h>

namespace platform {

static_assert(sizeof(pthread_mutex_t) <= 48 && alignof(pthread_mutex_t) <= 8);

void Lock::lock() { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t *>(state_)); }
void Lock::unlock() { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t *>(state_)); }

} // namespace platform
