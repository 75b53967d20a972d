// Internal result generation, switched on from inside (nothing in the unit
// sets the switch): the file name rule, set-up through the FMI functions and
// its failures, the sampling rules of both FMI kinds, the ring with its
// buffer-full and extension paths, points discarded after going back in time
// (also through an FMU state) (unit_result_linux_test.cpp: the writer's
// layout and the files as SciPy loads them).  Every test runs in a folder of its own, which is
// where the result files go.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fmi/unit_result_fixture.h"

namespace {

using namespace resulttest;

// ---- file names ------------------------------------------------------------------------------

TEST(ResultFileName, ReplacesWhatCouldLeaveTheFolder) {
  struct Case {
    const char *instance;
    int32_t counter;
    bool modelData;
    const char *name; // null: refused
  };
  const std::string tooLong(300, 'a');
  const Case cases[] = {
      {"a b.c", 1, true, "a_b_c_internal.mat"},
      {"a b.c", 2, true, "a_b_c_internal2.mat"},
      {"a b.c", 2, false, "a_b_c_internal.mat"},
      {"", 1, true, "dres_internal.mat"},
      {"", 7, true, "dres_internal7.mat"},
      {"../../etc/passwd", 1, true, "______etc_passwd_internal.mat"},
      {"..", 3, true, "___internal3.mat"},
      {"\"q\"(1)*,:;<=>?[\\]|", 1, true, "_q__1______________internal.mat"},
      {"line\nbreak\ttab\x7f", 1, true, "line_break_tab__internal.mat"},
      {"C:\\dir\\x", 1, true, "C__dir_x_internal.mat"},
      {"héllo-1_2", 1, true, "héllo-1_2_internal.mat"},
      {tooLong.c_str(), 1, true, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.instance);
    char out[kFmiResultNameSize];
    const bool ok = fmiResultFileName(c.instance, c.counter, c.modelData, out);
    ASSERT_EQ(ok, c.name != nullptr);
    if (!ok) continue;
    EXPECT_STREQ(out, c.name);
    EXPECT_EQ(std::strchr(out, '/'), nullptr);
    EXPECT_EQ(std::strstr(out, ".."), nullptr);
  }
}

// ---- a Co-Simulation run with a rollback -------------------------------------------------

TEST_F(ResultGeneration, CoSimulationSamplesTheOutputGridWhateverTheSteps) {
  fmiInstance *c = generating("grid", fmi2CoSimulation, 0.1);
  ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
  step(c, 0.0, 0.35);
  step(c, 0.35, 0.35);
  step(c, 0.7, 0.35);
  EXPECT_EQ(bufferedTimes(c), concat({0.0}, grid(0, 10)));
  EXPECT_EQ(c->nextOutputTime, 11 * 0.1);
  // The final point at the end of the last step.
  ASSERT_EQ(fmi2Terminate(c), fmi2OK);
  EXPECT_EQ(c->nextOutputTime, 1e100) << "no grid without result generation";
  EXPECT_EQ(readResult("grid_internal.mat").times(),
            floats(concat(concat({0.0}, grid(0, 10)), {1.05})));
}

// ---- Model Exchange ----------------------------------------------------------------------

TEST_F(ResultGeneration, ModelExchangeSamplesDiscardsAndDropsWrittenTimes) {
  fmiInstance *c = generating("me", fmi2ModelExchange, 0.1, -5.0);
  ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
  fmi2EventInfo info{};
  ASSERT_EQ(fmi2NewDiscreteStates(c, &info), fmi2OK);
  ASSERT_EQ(fmi2EnterContinuousTimeMode(c), fmi2OK);
  fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
  const auto completed = [&](double t, bool noPrior = false) {
    ASSERT_EQ(fmi2SetTime(c, t), fmi2OK);
    ASSERT_EQ(
        fmi2CompletedIntegratorStep(c, noPrior ? fmi2True : fmi2False, &enterEventMode, &terminate),
        fmi2OK);
  };
  // Times before -1 are times like any other; a step is stored once it is a
  // tenth of the output interval past the last point.
  completed(-4.995);
  completed(-4.98);
  completed(-4.975);
  completed(-4.9);
  EXPECT_EQ(bufferedTimes(c), (std::vector<double>{-5, -5, -5, -5, -4.98, -4.9}));
  // Back in time: the later points go.
  completed(-4.95);
  EXPECT_EQ(bufferedTimes(c), (std::vector<double>{-5, -5, -5, -5, -4.98, -4.95}));
  completed(-4.8, true);
  EXPECT_EQ(bufferedTimes(c), std::vector<double>{});
  // Before the last written point: dropped, with one warning per written block.
  completed(-4.85);
  completed(-4.82);
  completed(-4.7, true);
  completed(-4.75);
  ASSERT_EQ(fmi2Terminate(c), fmi2OK);
  EXPECT_EQ(texts(fmi2Warning),
            (std::vector<std::string>{
                "Result generation:: duplicate sample point at t = -4.8500 (and others at t < "
                "-4.800000) neglected.",
                "Result generation:: duplicate sample point at t = -4.7500 (and others at t < "
                "-4.700000) neglected."}));
  EXPECT_EQ(readResult("me_internal.mat").times(),
            floats({-5, -5, -5, -5, -4.98, -4.95, -4.8, -4.7}));
}

// ---- the ring -----------------------------------------------------------------------------

TEST_F(ResultGeneration, FullRingWritesItsOldestBlockAndWarnsOnce) {
  fmiInstance *c = generating("full", fmi2CoSimulation, 0.1);
  for (int k = 1; k <= 500; ++k) {
    c->time = 0.001 * k;
    fmiResultStore(c, 1);
    if (k == 383) {
      EXPECT_EQ(c->resultGeneration->bufferedPoints, 384);
    }
    if (k == 384) {
      EXPECT_EQ(c->resultGeneration->bufferedPoints, 321);
      EXPECT_EQ(c->resultGeneration->lastFlushedTime, 0.001 * 63);
    }
  }
  EXPECT_EQ(c->resultGeneration->allocatedPoints, kFmiResultRingSize);
  EXPECT_EQ(texts(fmi2Warning),
            std::vector<std::string>{
                "Result generation:: buffer full at t = 0.3840, forcing file output for interval "
                "t = 0.0000 ... 0.0630. To avoid this for FMI 2, set "
                "SetFMUStatePriorToCurrentPoint = fmiTrue in fmiDoStep. Will not warn about this "
                "again."});
  ASSERT_EQ(fmi2Terminate(c), fmi2OK);
  std::vector<double> expected;
  for (int k = 0; k <= 500; ++k) expected.push_back(0.001 * k);
  EXPECT_EQ(readResult("full_internal.mat").times(), floats(expected));
}

TEST_F(ResultGeneration, FailedExtensionKeepsTheAllocatedPointsAsTheRing) {
  for (const int failing : {1, 10, 64}) {
    SCOPED_TRACE(failing);
    host_.clearMessages();
    const std::string name = "ext" + std::to_string(failing);
    fmiInstance *c = generating(name.c_str(), fmi2CoSimulation, 0.1);
    const std::size_t live = fmihost::liveBlocks();
    for (int k = 1; k <= 300; ++k) {
      if (k == 64) fmihost::failAllocation(failing);
      c->time = 0.001 * k;
      fmiResultStore(c, 1);
    }
    fmihost::failAllocation(0);
    EXPECT_EQ(fmihost::liveBlocks(), live) << "the attempt's arrays are released";
    EXPECT_EQ(c->resultGeneration->allocatedPoints, 64);
    EXPECT_EQ(c->resultGeneration->ringSize, 64);
    const auto warnings = texts(fmi2Warning);
    ASSERT_EQ(warnings.size(), 2U);
    EXPECT_EQ(warnings[0],
              "Result generation:: buffer extension failed at t = 0.0640, forcing file output "
              "for interval t = 0.0000 ... 0.0630");
    ASSERT_EQ(fmi2Terminate(c), fmi2OK);
    std::vector<double> expected;
    for (int k = 0; k <= 300; ++k) expected.push_back(0.001 * k);
    const int32_t counter = fmiResultSetupCounter.load();
    const std::string file =
        name + "_internal" + (counter == 1 ? "" : std::to_string(counter)) + ".mat";
    EXPECT_EQ(readResult(file).times(), floats(expected));
  }
}

// ---- set-up and its failures ----------------------------------------------------------------

TEST_F(ResultGeneration, FailedSetUpSwitchesOffAndLeavesNothing) {
  bool done = false;
  for (int n = 1; n < 200 && !done; ++n) {
    SCOPED_TRACE(n);
    host_.clearMessages();
    fmiInstance *c = instantiate("alloc", fmi2CoSimulation);
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    const std::size_t live = fmihost::liveBlocks();
    c->resultGenerationOn = 1;
    fmihost::failAllocation(n);
    fmiResultSetup(c);
    fmihost::failAllocation(0);
    done = c->resultGeneration != nullptr;
    if (done) break;
    EXPECT_EQ(c->resultGenerationOn, 0);
    EXPECT_EQ(c->nextOutputTime, 1e100);
    EXPECT_EQ(fmihost::liveBlocks(), live);
    EXPECT_EQ(texts(fmi2Warning), std::vector<std::string>{kSetupFailed});
    EXPECT_EQ(filesHere(), std::vector<std::string>{});
    // The instance goes on without it.
    ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
    step(c, 0.0, 0.5);
    release(c);
  }
  EXPECT_TRUE(done);
}

TEST_F(ResultGeneration, AFileThatCannotBeOpenedSwitchesOff) {
  ASSERT_TRUE(std::filesystem::create_directory("blocked_internal.mat"));
  fmiInstance *c = instantiate("blocked", fmi2CoSimulation);
  ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
  const std::size_t live = fmihost::liveBlocks();
  c->resultGenerationOn = 1;
  fmiResultSetup(c);
  EXPECT_EQ(c->resultGeneration, nullptr);
  EXPECT_EQ(c->resultGenerationOn, 0);
  EXPECT_EQ(fmihost::liveBlocks(), live);
  EXPECT_EQ(texts(fmi2Warning),
            (std::vector<std::string>{
                "Failed to open result blocked_internal.mat",
                "Error opening file \"blocked_internal.mat\": Is a directory, please make sure it "
                "is a valid file name and the running process have write access to the current "
                "working directory\n",
                kSetupFailed}));
}

TEST_F(ResultGeneration, TheFmiFunctionsDriveItFromInitializationToTermination) {
  fmiInstance *c = instantiate("hooks", fmi2CoSimulation);
  c->resultGenerationOn = 1;
  ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
  EXPECT_TRUE(host_.hasMessage("Setting up result generation", fmi2OK));
  ASSERT_NE(c->resultGeneration, nullptr);
  ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
  // The vessel's output interval is 0: no grid, points at set-up, the exit of
  // initialization and the end.
  step(c, 0.0, 0.5);
  step(c, 0.5, 0.5);
  EXPECT_EQ(bufferedTimes(c), (std::vector<double>{0, 0}));
  fmi2FMUstate state = nullptr;
  EXPECT_EQ(fmi2GetFMUstate(c, &state), fmi2Warning);
  EXPECT_TRUE(host_.hasMessage("fmi2GetFMUstate failed, FMU uses internal result generation; "
                               "this is not possible to combine with fmi2GetFMUstate",
                               fmi2Warning));
  ASSERT_EQ(fmi2Terminate(c), fmi2OK);
  EXPECT_EQ(readResult("hooks_internal.mat").times(), floats({0, 0, 1.0}));

  // A reset instance initialized again writes a second file.
  ASSERT_EQ(fmi2Reset(c), fmi2OK);
  ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
  ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
  step(c, 0.0, 0.25);
  // Freed without terminate: the file is completed all the same.
  release(c);
  EXPECT_EQ(readResult("hooks_internal2.mat").times(), floats({0, 0, 0.25}));
}

// ---- the writer -----------------------------------------------------------------------------

} // namespace
