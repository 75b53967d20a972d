// Threads for the host programs of tests/transcript/, which the Windows build
// compiles with a C++ library that has no std::thread (the win32 thread
// model): there they are the system's own (CreateThread).
#pragma once

#include <functional>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <thread>
#endif

namespace hostthreads {

#if defined(_WIN32)
struct Start {
  const std::function<void(int)> *body;
  int index;
};

inline DWORD WINAPI startThread(void *start) {
  const Start *s = static_cast<const Start *>(start);
  (*s->body)(s->index);
  return 0;
}
#endif

// Runs body(0) ... body(n - 1) on n threads at once and waits for all.
inline void runTogether(int n, const std::function<void(int)> &body) {
#if defined(_WIN32)
  std::vector<Start> starts(static_cast<std::size_t>(n));
  std::vector<HANDLE> threads;
  for (int k = 0; k < n; ++k) {
    starts[static_cast<std::size_t>(k)] = Start{&body, k};
    HANDLE h =
        CreateThread(nullptr, 0, startThread, &starts[static_cast<std::size_t>(k)], 0, nullptr);
    if (h != nullptr) threads.push_back(h);
  }
  WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
  for (HANDLE h : threads) CloseHandle(h);
#else
  std::vector<std::thread> threads;
  for (int k = 0; k < n; ++k) threads.emplace_back(body, k);
  for (std::thread &t : threads) t.join();
#endif
}

} // namespace hostthreads
