#pragma once
// What DllMain (win32/dllmain.cpp) tells the Windows side of the platform
// layer.  Private to platform/.

namespace platform::win32 {

// The C++ runtime's per-thread exception record, as its unwinder lays it
// out: the stack of caught exceptions and the count of uncaught ones.
struct CxxExceptionGlobals {
  void *caughtExceptions;
  unsigned int uncaughtExceptions;
};

// The calling thread's exception record, in its thread record (made when it
// has none).  Before the index exists and after it is gone (a throw in a
// constructor that runs before DllMain, in the loader's one thread), or
// without memory for a record, one process-wide record serves.
CxxExceptionGlobals *threadExceptions();

// The library is attached to the process: takes the thread-local storage
// index.  False when the system has none left (the load then fails).
bool processAttach();

// A thread detaches: its record (the runtime's value released first) is
// freed and its slot emptied.
void threadDetach();

// Closes the semaphores that the C++ runtime made (win32/cxxruntime.cpp);
// when the library is freed.
void closeRuntimeSemaphores();

// The library is freed: the frame tables of the libraries it loaded and
// has not released (win32/module.cpp) are deregistered from its unwinder.
void releaseModuleFrames();

// The library is detached.  When it is freed (processEnds false), the
// records of every thread, the calling thread's included, are freed and
// the index is given back; when the process ends, nothing is freed.
void processDetach(bool processEnds);

} // namespace platform::win32
