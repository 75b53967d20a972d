// Result files as SciPy loads them (Debian's python3 with python3-scipy: a
// Linux program, which the Windows build's tests cannot start).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fmi/unit_result_fixture.h"
#include "tests/matfile/scipy_load.h"

namespace {

using namespace resulttest;
using scipyload::scipyLoad;

TEST_F(ResultGeneration, CoSimulationRunWithRollbackLoadsInSciPyWithoutTheRolledBackPoints) {
  fmiInstance *c = generating("vessel run", fmi2CoSimulation, 0.1);
  ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK) << host_.dump();
  step(c, 0.0, 0.25);
  step(c, 0.25, 0.25);
  // The FMU-state functions refuse while the switch is on; the test lowers
  // it around them.
  fmi2FMUstate state = nullptr;
  // Refused while result generation is on: this is the one warning counted at the end.
  EXPECT_EQ(fmi2GetFMUstate(c, &state), fmi2Warning);
  c->resultGenerationOn = 0;
  ASSERT_EQ(fmi2GetFMUstate(c, &state), fmi2OK) << host_.dump();
  c->resultGenerationOn = 1;
  step(c, 0.5, 0.25);
  step(c, 0.75, 0.25);
  // Set-up, exit of initialization, then the grid whatever the steps are.
  EXPECT_EQ(bufferedTimes(c), concat({0.0}, grid(0, 10)));

  c->resultGenerationOn = 0;
  ASSERT_EQ(fmi2SetFMUstate(c, state), fmi2OK) << host_.dump();
  c->resultGenerationOn = 1;
  EXPECT_EQ(c->time, 0.5);
  // Restoring to 0.5 removes 0.6 to 1.0, leaving 0.0 and then 0.0 to 0.5.
  EXPECT_EQ(bufferedTimes(c), concat({0.0}, grid(0, 5))) << "the points after 0.5 are gone";
  step(c, 0.5, 0.25);
  // Ends at 0.9; with no earlier state needed, the buffer is emptied to the file.
  step(c, 0.75, 0.15, true); // no earlier state: everything goes to the file
  EXPECT_EQ(bufferedTimes(c), std::vector<double>{});
  ASSERT_EQ(fmi2Terminate(c), fmi2OK) << host_.dump();
  // Terminate closes the file and releases the result state.
  EXPECT_EQ(c->resultGeneration, nullptr);
  EXPECT_EQ(fmi2FreeFMUstate(c, &state), fmi2OK);
  EXPECT_EQ(texts(fmi2Warning).size(), 1U) << host_.dump();

  // The space in "vessel run" becomes an underscore; counter 1 adds no suffix.
  const std::string file = "vessel_run_internal.mat";
  // Exactly one file was written.
  EXPECT_EQ(filesHere(), std::vector<std::string>{file});
  const ResultFile r = readResult(file);
  EXPECT_EQ(r.classRows, (std::vector<std::string>{"Atrajectory", "1.1", " ", "binTrans"}));
  EXPECT_EQ(r.names, std::vector<std::string>{"Time"});
  EXPECT_EQ(r.descriptions, std::vector<std::string>{"Time in seconds"});
  // Time has one dataInfo row, {0, 1, 0, -1}.
  EXPECT_EQ(r.info, (std::vector<std::array<int32_t, 4>>{{0, 1, 0, -1}}));
  // With no parameters, data_1 holds only two time rows, 0 and 1e-9.
  EXPECT_EQ(r.data1, (std::vector<std::vector<float>>{{0.0F}, {1e-9F}}));
  // 0.0, then 0.0 to 0.5 kept from before the restore, then 0.6 to 0.9 sampled again after it.
  const std::vector<float> times = floats(concat({0.0}, grid(0, 9)));
  EXPECT_EQ(r.times(), times);

  // SciPy sees each matrix of this binTrans file transposed.
  const auto loaded = scipyLoad(file);
  ASSERT_EQ(loaded.order, (std::vector<std::string>{"Aclass", "name", "description", "dataInfo",
                                                    "data_1", "data_2"}));
  const auto &cls = loaded.matrices.at("Aclass");
  EXPECT_EQ(cls.text(0), "Atrajectory");
  EXPECT_EQ(cls.text(3), "binTrans");
  const auto &name = loaded.matrices.at("name");
  EXPECT_EQ(name.kind, "text");
  // Transposed, "Time" becomes four one-character rows.
  ASSERT_EQ(name.rows, 4);
  std::string time;
  for (std::size_t k = 0; k < 4; ++k) time += name.text(k);
  EXPECT_EQ(time, "Time");
  // "Time in seconds" has 15 characters, so 15 rows.
  EXPECT_EQ(loaded.matrices.at("description").rows, 15);
  const auto &info = loaded.matrices.at("dataInfo");
  EXPECT_EQ(info.kind, "int32");
  EXPECT_EQ(info.cells, (std::vector<std::string>{"0", "1", "0", "-1"}));
  const auto &d1 = loaded.matrices.at("data_1");
  EXPECT_EQ(d1.kind, "float32");
  EXPECT_EQ(d1.rows, 1);
  EXPECT_EQ(d1.cols, 2);
  // data_1 is transposed to one row of two columns; column 1 holds 1e-9.
  EXPECT_EQ(d1.number(1), double(1e-9F));
  const auto &d2 = loaded.matrices.at("data_2");
  EXPECT_EQ(d2.kind, "float32");
  ASSERT_EQ(d2.rows, 1);
  // One column per sampled time.
  ASSERT_EQ(d2.cols, static_cast<int>(times.size()));
  for (std::size_t k = 0; k < times.size(); ++k) EXPECT_EQ(d2.number(k), double(times[k])) << k;
}

// Drives fmiResultWrite through its modes in the order they must run: clear, prepare, layout,
// register time, register the names, check the count, first row, open, start/put pairs for each
// row, close.
TEST_F(ResultGeneration, WriterLaysOutSelectedVariables) {
  const std::string file = "layout.mat";
  fmiResultWriter w{};
  // Binds the writer and passes a fixed 1e-9 as the argument after the time.
  const auto run = [&](int32_t mode, double t = 0, const double *p = nullptr,
                       const double *x = nullptr, const double *xdot = nullptr,
                       const double *y = nullptr, const double *u = nullptr,
                       const double *aux = nullptr) {
    return fmiResultWrite(mode, &w, t, 1e-9, p, x, xdot, y, u, aux);
  };
  ASSERT_EQ(run(fmiResultClear), fmiResultDone);
  EXPECT_EQ(w.counts[fmiResultParameter], 3);
  EXPECT_EQ(w.counts[fmiResultAuxiliary], 2);
  ASSERT_EQ(run(fmiResultPrepare), fmiResultDone);
  EXPECT_STREQ(w.fileName, "dsres.mat");
  // Replaced after Prepare and before Layout; file outlives every write.
  w.fileName = file.c_str();
  w.selection[fmiResultParameter][0] = w.selection[fmiResultParameter][2] = 1;
  w.selection[fmiResultState][0] = w.selection[fmiResultDerivative][0] = 1;
  w.selection[fmiResultOutput][1] = w.selection[fmiResultInput][0] = 1;
  ASSERT_EQ(run(fmiResultLayout), fmiResultDone);
  // Time plus the six selected variables: two parameters, one state, one derivative, one output
  // and one input.
  EXPECT_EQ(w.variables, 7);
  ASSERT_EQ(run(fmiResultRegisterTime), fmiResultDone);
  // What a generated declaration does, in its own order.
  EXPECT_EQ(fmiResultRegister(&w, fmiResultParameter, 0, "vornSurface", "cross-section"), 0);
  EXPECT_EQ(fmiResultRegister(&w, fmiResultState, 0, "level", "liquid level"), 0);
  // Registering an unselected variable returns 0 but adds nothing to the file.
  EXPECT_EQ(fmiResultRegister(&w, fmiResultAuxiliary, 0, "g", "not selected"), 0);
  EXPECT_EQ(fmiResultRegister(&w, fmiResultParameter, 2, "initialLevel", "level at start"), 0);
  EXPECT_EQ(fmiResultRegister(&w, fmiResultDerivative, 0, "der(level)", ""), 0);
  // Five of the six selected variables are named so far.
  EXPECT_EQ(run(fmiResultCheckCount), fmiResultCountMismatch) << "two are not named yet";
  EXPECT_EQ(fmiResultRegister(&w, fmiResultOutput, 1, "outflow", "through the hole"), 0);
  EXPECT_EQ(fmiResultRegister(&w, fmiResultInput, 0, "inputRate", "inflow"), 0);
  // Input 1 is not among the counted variables, so registering it is refused.
  EXPECT_EQ(fmiResultRegister(&w, fmiResultInput, 1, "beyond", ""), fmiResultCountMismatch);
  ASSERT_EQ(run(fmiResultCheckCount), fmiResultDone);
  const double p[3] = {2.0, 0.1, 3.0}, x[1] = {3.0}, xdot[1] = {-0.25}, y[2] = {3.0, 0.75},
               u[1] = {0.5}, aux[2] = {9.81, -0.25};
  ASSERT_EQ(run(fmiResultFirstRow, 0.0, p, x, xdot, y, u, aux), fmiResultDone);
  ASSERT_EQ(run(fmiResultOpen), fmiResultDone);
  const double x2[1] = {2.5}, y2[2] = {2.5, 0.5};
  ASSERT_EQ(run(fmiResultStartRow, 0.5, p, x, xdot, y, u, aux), fmiResultDone);
  ASSERT_EQ(run(fmiResultPutRow), fmiResultDone);
  ASSERT_EQ(run(fmiResultStartRow, 1.0, p, x2, xdot, y2, u, aux), fmiResultDone);
  ASSERT_EQ(run(fmiResultPutRow), fmiResultDone);
  EXPECT_EQ(w.rowCounter, 2);
  ASSERT_EQ(run(fmiResultClose), fmiResultDone);

  const ResultFile r = readResult(file);
  EXPECT_EQ(r.names, (std::vector<std::string>{"Time", "vornSurface", "level", "initialLevel",
                                               "der(level)", "outflow", "inputRate"}));
  EXPECT_EQ(r.descriptions,
            (std::vector<std::string>{"Time in seconds", "cross-section", "liquid level",
                                      "level at start", "", "through the hole", "inflow"}));
  // Entry 0 selects data_1 (1) or data_2 (2), and entry 1 gives the column within that matrix. For
  // example, initialLevel {1, 3, 0, 0} is column 3 of data_1, which holds p[2] = 3.0.
  EXPECT_EQ(r.info, (std::vector<std::array<int32_t, 4>>{{0, 1, 0, -1},
                                                         {1, 2, 0, 0},
                                                         {2, 2, 0, -1},
                                                         {1, 3, 0, 0},
                                                         {2, 3, 0, -1},
                                                         {2, 4, 0, -1},
                                                         {2, 5, 0, -1}}));
  // Each data_1 row is a time followed by the selected parameters p[0] = 2 and p[2] = 3.
  EXPECT_EQ(r.data1, (std::vector<std::vector<float>>{{0.0F, 2.0F, 3.0F}, {1e-9F, 2.0F, 3.0F}}));
  // Each row holds time, x[0], xdot[0], y[1] and u[0]; at 0.5 that is 3.0, -0.25, 0.75 and 0.5.
  EXPECT_EQ(r.data2, (std::vector<std::vector<float>>{{0.5F, 3.0F, -0.25F, 0.75F, 0.5F},
                                                      {1.0F, 2.5F, -0.25F, 0.5F, 0.5F}}));

  const auto loaded = scipyLoad(file);
  const auto &info = loaded.matrices.at("dataInfo");
  // SciPy sees the 7 by 4 dataInfo transposed.
  EXPECT_EQ(info.rows, 4);
  EXPECT_EQ(info.cols, 7);
  const auto &d2 = loaded.matrices.at("data_2");
  EXPECT_EQ(d2.kind, "float32");
  ASSERT_EQ(d2.rows, 5);
  ASSERT_EQ(d2.cols, 2);
  // number indexes row by row: with two columns, entries 2 and 3 form row 1, the level at each
  // time.
  EXPECT_EQ(d2.number(2), 3.0) << "level at t = 0.5";
  EXPECT_EQ(d2.number(3), 2.5) << "level at t = 1";
  std::remove(file.c_str());
}

} // namespace
