// The DLL as a Windows host loads it: freed while instances are alive
// (then loaded again and run), and threads that call it and end.
#include <gtest/gtest.h>

#include <malloc.h>
#include <windows.h>

#include <string>
#include <vector>

#include "model/model_data.h"
#include "tests/support/fmi_host.h"
#include "tests/support/threads.h"

namespace {

// The value reference that levelAfterASecond reads back; comparing this one real across loads
// shows whether a reload changed what the DLL computes.
constexpr fmi2ValueReference vrLevel = 0x14000000;

// A Co-Simulation instance initialized and stepped `steps` times of 0.1 s.
fmi2Component runTo(const fmihost::Fmi2Functions &fmi, fmihost::HostCallbacks &host,
                    const char *name, int steps) {
  // The instance gets no resource location and the host's callbacks, with visibility and logging
  // off. A null result ends the helper early, so no setup or step call runs on a null instance and
  // the caller can assert on it.
  fmi2Component c = fmi.fmi2Instantiate(name, fmi2CoSimulation, FMI_MODEL_GUID, nullptr,
                                        &host.functions(), fmi2False, fmi2False);
  if (c == nullptr) return nullptr;
  EXPECT_EQ(fmi.fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
  EXPECT_EQ(fmi.fmi2EnterInitializationMode(c), fmi2OK);
  EXPECT_EQ(fmi.fmi2ExitInitializationMode(c), fmi2OK);
  // Step k starts at 0.1 * k, so steps = 10 ends the run at t = 1.0 s, and steps = 0 leaves the
  // instance just initialized.
  for (int k = 0; k < steps; ++k) EXPECT_EQ(fmi.fmi2DoStep(c, 0.1 * k, 0.1, fmi2True), fmi2OK);
  return c;
}

// Runs a fresh instance for 10 steps, reads the one real at vrLevel and frees the instance, so
// nothing stays alive. If the read fails, level keeps -1, which the caller's ASSERT_GT(expected,
// 0) rejects on the first load.
double levelAfterASecond(const fmihost::Fmi2Functions &fmi) {
  fmihost::HostCallbacks host;
  fmi2Component c = runTo(fmi, host, "check", 10);
  EXPECT_NE(c, nullptr);
  double level = -1;
  EXPECT_EQ(fmi.fmi2GetReal(c, &vrLevel, 1, &level), fmi2OK);
  fmi.fmi2FreeInstance(c);
  return level;
}

// Each case loads the DLL, leaves some state in it and unloads it. It then loads the DLL again and
// checks that the module was really released, that a fresh run gives the same level, and that the
// second run returns all its blocks.
TEST(Win32Dll, FreedWithInstancesAliveThenLoadedAgainRuns) {
  struct Case {
    const char *what;
    // Leaves instances (and FMU states) alive in the loaded DLL.
    void (*leave)(const fmihost::Fmi2Functions &fmi, fmihost::HostCallbacks &host);
  };
  // The leave functions return without freeing what they make, so each unload happens with those
  // instances, and in one case an FMU state, still alive.
  const Case cases[] = {
      {"nothing alive", [](const fmihost::Fmi2Functions &, fmihost::HostCallbacks &) {}},
      {"an instance only instantiated",
       [](const fmihost::Fmi2Functions &fmi, fmihost::HostCallbacks &host) {
         EXPECT_NE(fmi.fmi2Instantiate("me", fmi2ModelExchange, FMI_MODEL_GUID, nullptr,
                                       &host.functions(), fmi2False, fmi2False),
                   nullptr);
       }},
      {"instances in the middle of their runs, with an FMU state",
       [](const fmihost::Fmi2Functions &fmi, fmihost::HostCallbacks &host) {
         fmi2Component a = runTo(fmi, host, "a", 3);
         ASSERT_NE(a, nullptr);
         fmi2FMUstate state = nullptr;
         EXPECT_EQ(fmi.fmi2GetFMUstate(a, &state), fmi2OK);
         // Instance a stops after 3 steps and holds a state; instance b stops after 7 steps, so
         // the two are at different points of their runs.
         EXPECT_NE(runTo(fmi, host, "b", 7), nullptr);
       }},
      {"an instance made on a thread that has ended",
       [](const fmihost::Fmi2Functions &fmi, fmihost::HostCallbacks &host) {
         // The worker is joined inside the leave function, so it has ended before the library is
         // freed.
         testsupport::Thread worker([&] { EXPECT_NE(runTo(fmi, host, "t", 4), nullptr); });
         worker.join();
       }},
  };
  // The reference level comes from a clean first load in its own scope, so that library is freed
  // before any case runs.
  double expected = -1;
  {
    fmihost::Fmi2Library lib(UNIT_DLL_PATH);
    expected = levelAfterASecond(lib.fmi);
  }
  ASSERT_GT(expected, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // host is declared outside the load scope, so the callbacks given to the instances left behind
    // stay valid until the module is freed.
    fmihost::HostCallbacks host;
    {
      fmihost::Fmi2Library lib(UNIT_DLL_PATH);
      c.leave(lib.fmi, host);
    }
    // A null handle means the module is no longer mapped, so the next load starts from fresh
    // static data.
    EXPECT_EQ(GetModuleHandleA(UNIT_DLL_PATH), nullptr) << "unloaded";
    // Blocks still counted here belong to what the case left behind; only the change across the
    // second run is checked.
    const std::size_t left = fmihost::liveBlocks();
    {
      fmihost::Fmi2Library lib(UNIT_DLL_PATH);
      // Exact equality: the reloaded module must produce bit for bit what the first load did.
      EXPECT_EQ(levelAfterASecond(lib.fmi), expected) << "the same bits as a first load";
    }
    EXPECT_EQ(fmihost::liveBlocks(), left) << "the new run gives back all it took";
    EXPECT_EQ(fmihost::badFrees(), 0u);
    EXPECT_TRUE(fmihost::strayMessages().empty());
  }
}

// Bytes of the C runtime's heap in use (the DLL takes its records there and
// from the process heap).
long long heapInUse() {
  // Sums the sizes of in-use blocks from two walks: the C runtime heap through _heapwalk, which
  // stops on any status other than _HEAPOK (the end included), and the process heap through
  // HeapWalk, which returns false at its end.
  long long used = 0;
  _HEAPINFO entry{};
  while (_heapwalk(&entry) == _HEAPOK)
    if (entry._useflag == _USEDENTRY) used += static_cast<long long>(entry._size);
  PROCESS_HEAP_ENTRY walk{};
  HANDLE heap = GetProcessHeap();
  // The lock holds the process heap still during the walk; other threads' allocations wait until
  // HeapUnlock.
  HeapLock(heap);
  while (HeapWalk(heap, &walk))
    if (walk.wFlags & PROCESS_HEAP_ENTRY_BUSY) used += static_cast<long long>(walk.cbData);
  HeapUnlock(heap);
  return used;
}

// runTogether starts c.threads threads at once, and each makes, steps and frees its own instance.
// Growth that lasts after the instances are freed is therefore data the ended threads left behind.
TEST(Win32Dll, ThreadsThatCallTheUnitAndEndGiveBackTheirMemory) {
  struct Case {
    const char *what;
    int threads;
    int steps;
  };
  const Case cases[] = {
      {"instances made and freed", 16, 0},
      {"Co-Simulation runs", 16, 10},
  };
  const std::size_t blocks = fmihost::liveBlocks();
  fmihost::Fmi2Library lib(UNIT_DLL_PATH);
  auto round = [&](const Case &c) {
    testsupport::runTogether(c.threads, [&](int) {
      fmihost::HostCallbacks host;
      fmi2Component comp = runTo(lib.fmi, host, "t", c.steps);
      ASSERT_NE(comp, nullptr);
      lib.fmi.fmi2FreeInstance(comp);
    });
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    round(c); // what the first threads make once (and the runtime keeps)
    // Measuring starts after the warm-up round, so one-time allocations made by the first threads
    // don't count as growth.
    const long long before = heapInUse();
    for (int k = 0; k < 4; ++k) round(c);
    const long long growth = heapInUse() - before;
    // A thread's record is over 4 kB: 64 threads that kept theirs would
    // leave 256 kB.
    EXPECT_LT(growth, 4096) << "bytes kept by " << 4 * c.threads << " ended threads";
  }
  // The library is still loaded here, so the count matches the start only if every instance the
  // threads made was freed.
  EXPECT_EQ(fmihost::liveBlocks(), blocks);
}

} // namespace
