// A host that calls nothing but the unit between two marks: after 100 steps
// to let every first-time set-up pass, it calls OutputDebugStringA with
// "relay-mark-begin", then makes the given number of steps, each an
// fmi2DoStep and an fmi2GetReal, then "relay-mark-end".  Run under Wine's
// relay trace (WINEDEBUG=+relay), the calls into Windows between the marks
// are those of the steps (tests/transcript/relay.cmake counts them).
//
//   relay_host <dll> <steps>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "model/model_data.h"
#include "tests/support/fmi_host.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: relay_host <dll> <steps>\n");
    return 2;
  }
  const int n = std::atoi(argv[2]);
  const fmi2ValueReference level = 0x14000000;
  fmihost::Fmi2Library lib(argv[1]);
  fmihost::HostCallbacks host;
  fmi2Component c = lib.fmi.fmi2Instantiate("relay", fmi2CoSimulation, FMI_MODEL_GUID, nullptr,
                                            &host.functions(), fmi2False, fmi2False);
  if (c == nullptr) return 1;
  lib.fmi.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0);
  lib.fmi.fmi2EnterInitializationMode(c);
  lib.fmi.fmi2ExitInitializationMode(c);
  const double h = 0.001;
  double t = 0.0, value = 0.0;
  int failed = 0;
  for (int i = 0; i < 100; ++i, t += h) failed += lib.fmi.fmi2DoStep(c, t, h, fmi2True) != fmi2OK;
  OutputDebugStringA("relay-mark-begin");
  for (int i = 0; i < n; ++i, t += h) {
    failed += lib.fmi.fmi2DoStep(c, t, h, fmi2True) != fmi2OK;
    failed += lib.fmi.fmi2GetReal(c, &level, 1, &value) != fmi2OK;
  }
  OutputDebugStringA("relay-mark-end");
  lib.fmi.fmi2FreeInstance(c);
  return failed == 0 ? 0 : 1;
}
