// The time of one Co-Simulation step, on any build of the unit: the 64-bit
// and the 32-bit Linux library (dlopen) and the Windows DLL (LoadLibraryA,
// under Wine here).  One program, built for each platform, so that
// scripts/bench.sh --win32 can run the three alike, interleaved.
//
//   step_bench <library> <step>           ns per fmi2DoStep, logging off:
//                                         whole runs from 0 to 10 s (the
//                                         stepping alone timed) until at least
//                                         0.25 s of stepping; one line
//                                         "<ns per step> <steps timed>"
//   step_bench --relay <library> <step>   one run of 10 s between two marks
//                                         for Wine's relay trace
//                                         (OutputDebugStringA "relay-mark-begin"
//                                         and "relay-mark-end"; on Linux no
//                                         marks), after 100 steps outside them;
//                                         each step an fmi2DoStep and an
//                                         fmi2GetReal; prints the steps made
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fmi/fmi2Names.h"
#include "model/model_data.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

constexpr fmi2ValueReference kLevel = 0x14000000;
constexpr double kEnd = 10.0;

void logger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}
void *allocate(size_t n, size_t size) { return std::calloc(n, size); }
void release(void *p) { std::free(p); }
const fmi2CallbackFunctions kCallbacks{logger, allocate, release, nullptr, nullptr};

void mark(const char *text) {
#if defined(_WIN32)
  OutputDebugStringA(text);
#else
  (void)text;
#endif
}

bool load(const char *path, fmi2::Functions &f) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path);
  if (module == nullptr) return false;
  const auto find = [module](const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(module, name));
  };
#else
  void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return false;
  const auto find = [module](const char *name) { return dlsym(module, name); };
#endif
  return fmi2::lookUpFunctions(find, f, [](fmi2::Use) { return true; }).empty();
}

fmi2Component start(const fmi2::Functions &f) {
  fmi2Component c = f.fmi2Instantiate("bench", fmi2CoSimulation, FMI_MODEL_GUID, nullptr,
                                      &kCallbacks, fmi2False, fmi2False);
  if (c == nullptr) return nullptr;
  f.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, kEnd);
  f.fmi2EnterInitializationMode(c);
  f.fmi2ExitInitializationMode(c);
  return c;
}

} // namespace

int main(int argc, char **argv) {
  const bool relay = argc == 4 && std::strcmp(argv[1], "--relay") == 0;
  if (argc != 3 && !relay) {
    std::fprintf(stderr, "usage: step_bench [--relay] <library> <step>\n");
    return 2;
  }
  const char *library = argv[relay ? 2 : 1];
  const double h = std::atof(argv[relay ? 3 : 2]);
  const int steps = static_cast<int>(kEnd / h + 0.5);
  fmi2::Functions f;
  if (!load(library, f)) {
    std::fprintf(stderr, "step_bench: cannot load %s\n", library);
    return 1;
  }
  if (relay) {
    fmi2Component c = start(f);
    if (c == nullptr) return 1;
    // The communication points as the unit counts them: each the last plus h.
    double t = 0.0, level = 0.0;
    int failed = 0;
    for (int i = 0; i < 100; ++i, t += h) failed += f.fmi2DoStep(c, t, h, fmi2True) != fmi2OK;
    mark("relay-mark-begin");
    int made = 0;
    for (int i = 100; i < steps; ++i, ++made, t += h) {
      failed += f.fmi2DoStep(c, t, h, fmi2True) != fmi2OK;
      failed += f.fmi2GetReal(c, &kLevel, 1, &level) != fmi2OK;
    }
    mark("relay-mark-end");
    f.fmi2FreeInstance(c);
    std::printf("%d\n", made);
    return failed == 0 ? 0 : 1;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration stepping{};
  long long timed = 0;
  int failed = 0;
  for (int run = 0; stepping < std::chrono::milliseconds(250) || run < 2; ++run) {
    fmi2Component c = start(f);
    if (c == nullptr) return 1;
    double t = 0.0;
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < steps; ++i, t += h) failed += f.fmi2DoStep(c, t, h, fmi2True) != fmi2OK;
    const Clock::time_point end = Clock::now();
    f.fmi2Terminate(c);
    f.fmi2FreeInstance(c);
    // The first run (buffers, caches) is not timed.
    if (run == 0) continue;
    stepping += end - begin;
    timed += steps;
  }
  const double ns = std::chrono::duration<double, std::nano>(stepping).count() / double(timed);
  std::printf("%.1f %lld\n", ns, timed);
  return failed == 0 ? 0 : 1;
}
