// What the DLL defines for the C++ runtime that it links statically, so that
// a load and an unload leave nothing behind.  Only the DLL links this file
// (with win32/dllmain.cpp), no program that links the platform layer; the
// static link takes these definitions, and the runtime's own never come in.
//
// The per-thread exception record.  The C++ runtime keeps each thread's
// caught exceptions and count of uncaught ones in a record that
// __cxa_get_globals returns.  Its own definition keeps that record in
// emulated thread-local storage, whose index no unload gives back; here both
// look-ups use the platform layer's thread records.
//
// The runtime's thread primitives (its "gthreads" of the win32 thread model:
// once, keys, mutexes and recursive mutexes).  The runtime locks its
// emergency exception pool and the initialization of function-local statics
// with them, and its own mutexes are semaphores, made when a mutex is first
// set up and never closed for some (two handles lost at every load).  Here a
// mutex is a slim reader/writer lock kept in the place of the semaphore's
// handle: nothing is made, nothing needs closing.  The record layouts are
// those of the runtime's header (gthr-default.h of the win32 thread model).
//
// The unwinder's lock.  The unwinder registers the DLL's frame tables when
// the DLL is loaded, under a mutex of its own whose semaphore it makes with
// CreateSemaphoreW, inline, and never closes.  Its call goes through the
// DLL's import slot of CreateSemaphoreW, which the DLL fills itself: the
// semaphores made through it are kept and closed when the DLL is freed
// (closeRuntimeSemaphores, at process detach; no thread is in the DLL then,
// and the unwinder takes its mutex uncontended, without the semaphore,
// when it deregisters the tables afterwards).
#include <windows.h>

#include "platform/win32/attach.h"

namespace __cxxabiv1 {
struct __cxa_eh_globals;
extern "C" __cxa_eh_globals *__cxa_get_globals() noexcept;
extern "C" __cxa_eh_globals *__cxa_get_globals_fast() noexcept;
} // namespace __cxxabiv1

extern "C" __cxxabiv1::__cxa_eh_globals *__cxxabiv1::__cxa_get_globals() noexcept {
  return reinterpret_cast<__cxa_eh_globals *>(platform::win32::threadExceptions());
}

extern "C" __cxxabiv1::__cxa_eh_globals *__cxxabiv1::__cxa_get_globals_fast() noexcept {
  return __cxa_get_globals();
}

namespace {

struct GthreadOnce {
  int done;
  long started; // -1 before the first call
};

struct GthreadMutex {
  long counter;
  void *sema; // here: the slim reader/writer lock
};

struct GthreadRecursiveMutex {
  long counter;
  long depth;
  unsigned long owner; // the thread that holds it, 0 when none
  void *sema;          // here: the slim reader/writer lock
};

SRWLOCK *lockOf(void **place) { return reinterpret_cast<SRWLOCK *>(place); }

} // namespace

namespace {

using CreateSemaphoreFunction = HANDLE(WINAPI *)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR);

constexpr LONG kMaxRuntimeSemaphores = 8;
HANDLE runtimeSemaphores[kMaxRuntimeSemaphores];
LONG runtimeSemaphoreCount = 0;

HANDLE WINAPI createRuntimeSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum,
                                     LPCWSTR name) {
  // The system's function itself (the import slot is this function).
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  const auto create = reinterpret_cast<CreateSemaphoreFunction>(
      reinterpret_cast<void *>(GetProcAddress(kernel, "CreateSemaphoreW")));
  if (create == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  HANDLE semaphore = create(attributes, initial, maximum, name);
  if (semaphore != nullptr) {
    const LONG slot = InterlockedIncrement(&runtimeSemaphoreCount) - 1;
    if (slot < kMaxRuntimeSemaphores) runtimeSemaphores[slot] = semaphore;
  }
  return semaphore;
}

} // namespace

// The import slot, filled with the function above.
extern "C" CreateSemaphoreFunction runtimeCreateSemaphoreSlot asm("__imp__CreateSemaphoreW@16");
CreateSemaphoreFunction runtimeCreateSemaphoreSlot = createRuntimeSemaphore;

void platform::win32::closeRuntimeSemaphores() {
  const LONG count =
      runtimeSemaphoreCount < kMaxRuntimeSemaphores ? runtimeSemaphoreCount : kMaxRuntimeSemaphores;
  for (LONG i = 0; i < count; ++i) CloseHandle(runtimeSemaphores[i]);
  runtimeSemaphoreCount = 0;
}

extern "C" {

int __gthr_win32_once(GthreadOnce *once, void (*function)()) {
  if (once == nullptr || function == nullptr) return ERROR_INVALID_PARAMETER;
  if (!once->done) {
    if (InterlockedIncrement(&once->started) == 0) {
      function();
      once->done = TRUE;
    } else {
      // Another thread runs the function: wait until it is done.
      while (!once->done) Sleep(0);
    }
  }
  return 0;
}

int __gthr_win32_key_create(unsigned long *key, void (*)(void *)) {
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return static_cast<int>(GetLastError());
  *key = index;
  return 0;
}

int __gthr_win32_key_delete(unsigned long key) {
  return TlsFree(key) != 0 ? 0 : static_cast<int>(GetLastError());
}

void *__gthr_win32_getspecific(unsigned long key) {
  const DWORD error = GetLastError();
  void *value = TlsGetValue(key);
  SetLastError(error);
  return value;
}

int __gthr_win32_setspecific(unsigned long key, const void *value) {
  return TlsSetValue(key, const_cast<void *>(value)) != 0 ? 0 : static_cast<int>(GetLastError());
}

void __gthr_win32_mutex_init_function(GthreadMutex *mutex) {
  mutex->counter = -1;
  mutex->sema = nullptr; // SRWLOCK_INIT
}

void __gthr_win32_mutex_destroy(GthreadMutex *) {}

int __gthr_win32_mutex_lock(GthreadMutex *mutex) {
  AcquireSRWLockExclusive(lockOf(&mutex->sema));
  return 0;
}

int __gthr_win32_mutex_trylock(GthreadMutex *mutex) {
  return TryAcquireSRWLockExclusive(lockOf(&mutex->sema)) ? 0 : 1;
}

int __gthr_win32_mutex_unlock(GthreadMutex *mutex) {
  ReleaseSRWLockExclusive(lockOf(&mutex->sema));
  return 0;
}

void __gthr_win32_recursive_mutex_init_function(GthreadRecursiveMutex *mutex) {
  mutex->counter = -1;
  mutex->depth = 0;
  mutex->owner = 0;
  mutex->sema = nullptr; // SRWLOCK_INIT
}

int __gthr_win32_recursive_mutex_destroy(GthreadRecursiveMutex *) { return 0; }

int __gthr_win32_recursive_mutex_lock(GthreadRecursiveMutex *mutex) {
  const DWORD me = GetCurrentThreadId();
  if (mutex->owner != me) {
    AcquireSRWLockExclusive(lockOf(&mutex->sema));
    mutex->owner = me;
  }
  ++mutex->depth;
  return 0;
}

int __gthr_win32_recursive_mutex_trylock(GthreadRecursiveMutex *mutex) {
  const DWORD me = GetCurrentThreadId();
  if (mutex->owner != me) {
    if (!TryAcquireSRWLockExclusive(lockOf(&mutex->sema))) return 1;
    mutex->owner = me;
  }
  ++mutex->depth;
  return 0;
}

int __gthr_win32_recursive_mutex_unlock(GthreadRecursiveMutex *mutex) {
  if (--mutex->depth == 0) {
    mutex->owner = 0;
    ReleaseSRWLockExclusive(lockOf(&mutex->sema));
  }
  return 0;
}

} // extern "C"
