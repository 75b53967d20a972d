// Loading and unloading the DLL many times in one process, as hosts that
// load the unit once per run (sweeps, optimisers) do: each cycle loads it
// with LoadLibraryA, runs a short Co-Simulation, frees the instance and the
// library.  Every cycle must succeed; from cycle 100 on the process's memory
// (the C runtime's heap in use plus its committed private pages) may grow
// by at most 512 kB, and the free thread-local storage indexes and the
// handles in use must stay as they were.
//
//   leak_host <dll> <cycles>
#include <malloc.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/model_data.h"
#include "tests/support/fmi_host.h"

namespace {

constexpr fmi2ValueReference vrLevel = 0x14000000;
constexpr long long kAllowedGrowth = 512 * 1024;
constexpr int kMeasuredFrom = 100;

struct Usage {
  long long heapInUse = 0;        // bytes of the C runtime's heap in use
  long long privateCommitted = 0; // bytes of committed private pages
  int freeTlsIndexes = 0;
  unsigned long handles = 0; // the value a new handle gets
  long long memory() const { return heapInUse + privateCommitted; }
};

Usage measure() {
  Usage u;
  _HEAPINFO entry{};
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) u.heapInUse += static_cast<long long>(entry._size);
  }
  MEMORY_BASIC_INFORMATION info;
  for (const char *p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) {
      u.privateCommitted += static_cast<long long>(info.RegionSize);
    }
    const char *next = static_cast<const char *>(info.BaseAddress) + info.RegionSize;
    if (next <= p) break;
    p = next;
  }
  DWORD taken[1100];
  int n = 0;
  while (n < 1100 && (taken[n] = TlsAlloc()) != TLS_OUT_OF_INDEXES) ++n;
  u.freeTlsIndexes = n;
  while (n > 0) TlsFree(taken[--n]);
  // The system gives a new handle the lowest free slot of the process's
  // table: a handle that is never closed makes the next one's value grow.
  // (Wine does not count handles: GetProcessHandleCount answers 0 there.)
  HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  u.handles = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(probe));
  CloseHandle(probe);
  return u;
}

// One cycle; false when anything fails.
bool cycle(const std::string &dll) {
  fmihost::Fmi2Library lib(dll);
  fmihost::HostCallbacks host;
  fmi2Component c = lib.fmi.fmi2Instantiate("cycle", fmi2CoSimulation, FMI_MODEL_GUID, nullptr,
                                            &host.functions(), fmi2False, fmi2False);
  if (c == nullptr) return false;
  bool ok = lib.fmi.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, 1.0) == fmi2OK &&
            lib.fmi.fmi2EnterInitializationMode(c) == fmi2OK &&
            lib.fmi.fmi2ExitInitializationMode(c) == fmi2OK;
  for (int i = 0; ok && i < 10; ++i) ok = lib.fmi.fmi2DoStep(c, i * 0.1, 0.1, fmi2True) == fmi2OK;
  double level = 0.0;
  ok = ok && lib.fmi.fmi2GetReal(c, &vrLevel, 1, &level) == fmi2OK && level > 0.0;
  ok = ok && lib.fmi.fmi2Terminate(c) == fmi2OK;
  lib.fmi.fmi2FreeInstance(c);
  return ok && fmihost::liveBlocks() == 0;
}

void print(const char *when, int cycles, const Usage &u) {
  std::printf("%s (%d cycles): heap in use %lld B, private committed %lld B, free TLS indexes %d, "
              "next handle %#lx\n",
              when, cycles, u.heapInUse, u.privateCommitted, u.freeTlsIndexes, u.handles);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: leak_host <dll> <cycles>\n");
    return 2;
  }
  const std::string dll = argv[1];
  const int cycles = std::atoi(argv[2]);
  Usage start;
  for (int i = 1; i <= cycles; ++i) {
    bool ok = false;
    try {
      ok = cycle(dll);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "cycle %d: %s\n", i, e.what());
    }
    if (!ok) {
      std::fprintf(stderr, "leak_host: cycle %d failed\n", i);
      return 1;
    }
    if (i == kMeasuredFrom || (i == cycles && cycles < kMeasuredFrom)) {
      start = measure();
      print("start", i, start);
    }
  }
  const Usage end = measure();
  print("end", cycles, end);
  const long long growth = end.memory() - start.memory();
  std::printf("memory growth %lld B (allowed %lld B)\n", growth, kAllowedGrowth);
  int status = 0;
  if (growth > kAllowedGrowth) {
    std::fprintf(stderr, "leak_host: memory grew by %lld B\n", growth);
    status = 1;
  }
  if (end.freeTlsIndexes != start.freeTlsIndexes) {
    std::fprintf(stderr, "leak_host: free TLS indexes went from %d to %d\n", start.freeTlsIndexes,
                 end.freeTlsIndexes);
    status = 1;
  }
  if (end.handles > start.handles) {
    std::fprintf(stderr, "leak_host: handles left open: a new one is %#lx, not %#lx\n", end.handles,
                 start.handles);
    status = 1;
  }
  return status;
}
