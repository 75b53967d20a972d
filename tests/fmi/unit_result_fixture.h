/*
 * Reads result files back through the amat reader, lists the times buffered in the result ring,
 * and builds the exactly computed time grids that the tests compare against. readResult turns the
 * class rows, the text matrices and the column-major numeric matrices into rows of ResultFile. The
 * ResultGeneration fixture resets injected allocation failure and the set-up counter, records the
 * live host blocks, and switches the working folder to a fresh temporary folder so that relative
 * result names land there. TearDown frees every instance still listed, checks for leaked host
 * blocks, and restores the working folder before the temporary one is deleted.
 */
#pragma once
// The result-generation tests' helpers and fixture: a result file read back,
// and a test folder of its own, the working folder while a test runs, where
// the result files go.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fmi/fmiInstance.h"
#include "fmi/fmiResult.h"
#include "fmi/fmiResultWriter.h"
#include "matfile/amat.h"
#include "model/ModelInstanceData.h"
#include "model/model_data.h"
#include "tests/support/fmi_host.h"
#include "tests/support/temp_folder.h"

namespace resulttest {

// Warning text that tests expect whenever set-up fails.
constexpr const char *kSetupFailed = "Failed to setup result generation, skipping it";

// A result file as this library's class-aware reader gives it back.
struct ResultFile {
  std::vector<std::string> classRows;
  std::vector<std::string> names;
  std::vector<std::string> descriptions;
  // One row of four int32 per variable, filled by readResult from the column-major dataInfo
  // matrix.
  std::vector<std::array<int32_t, 4>> info;
  std::vector<std::vector<float>> data1; // rows
  std::vector<std::vector<float>> data2; // rows
  // Takes column 0 of each data_2 row; at() throws on an empty row.
  std::vector<float> times() const {
    std::vector<float> t;
    for (const auto &row : data2) t.push_back(row.at(0));
    return t;
  }
};

inline std::vector<std::string> textRows(const AmatMatrix &m) {
  std::vector<std::string> rows;
  // data holds nrow C strings; a null row becomes an empty string.
  auto **data = static_cast<char **>(m.data);
  for (int i = 0; i < m.nrow; ++i) rows.emplace_back(data[i] != nullptr ? data[i] : "");
  return rows;
}

inline std::vector<std::vector<float>> floatRows(const AmatMatrix &m) {
  std::vector<std::vector<float>> rows(m.nrow);
  for (int i = 0; i < m.nrow; ++i) {
    for (int j = 0; j < m.ncol; ++j)
      rows[i].push_back(static_cast<float *>(m.data)[i + j * m.nrow]);
  }
  return rows;
}

inline ResultFile readResult(const std::string &file) {
  ResultFile r;
  AmatGetFile f{};
  // On failure the test records a nonfatal failure and gets an empty ResultFile, so the checks
  // that follow fail without crashing.
  if (amatGetOpen(file.c_str(), "Atrajectory", "1.1", &f) != 0) {
    ADD_FAILURE() << file << ": " << amatMessage;
    return r;
  }
  r.classRows = textRows(f.classMatrix);
  // The matrices must come in this order; each one's name is checked as it is read.
  const char *expected[5] = {"name", "description", "dataInfo", "data_1", "data_2"};
  for (const char *name : expected) {
    AmatMatrix m{};
    // A failed read stops the loop, leaving the later fields empty.
    if (amatGetMatrixDefault(&f, &m) != 0) {
      ADD_FAILURE() << name << ": " << amatMessage;
      break;
    }
    EXPECT_STREQ(m.name, name);
    const std::string n = name;
    if (n == "name") r.names = textRows(m);
    if (n == "description") r.descriptions = textRows(m);
    if (n == "dataInfo") {
      for (int i = 0; i < m.nrow; ++i) {
        std::array<int32_t, 4> row{};
        for (int j = 0; j < 4; ++j) row[j] = static_cast<int32_t *>(m.data)[i + j * m.nrow];
        r.info.push_back(row);
      }
    }
    if (n == "data_1") r.data1 = floatRows(m);
    if (n == "data_2") r.data2 = floatRows(m);
    amatFreeMatrix(&m);
  }
  AmatMatrix extra{};
  // The read that follows data_2 must return 3, the reader's result when nothing follows.
  EXPECT_EQ(amatGetMatrixDefault(&f, &extra), 3) << "nothing after data_2";
  amatFreeMatrix(&extra);
  amatGetClose(&f);
  return r;
}

inline std::vector<float> floats(const std::vector<double> &values) {
  std::vector<float> out;
  for (double v : values) out.push_back(static_cast<float>(v));
  return out;
}

// k * 0.1 for k = from .. to, as the output grid computes them.
inline std::vector<double> grid(int from, int to) {
  std::vector<double> t;
  // Multiplies instead of summing 0.1 repeatedly, so values such as 10 * 0.1 match the sampled
  // times bit for bit under EXPECT_EQ.
  for (int k = from; k <= to; ++k) t.push_back(k * 0.1);
  return t;
}

inline std::vector<double> concat(std::vector<double> a, const std::vector<double> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The buffered points' times, oldest first.
inline std::vector<double> bufferedTimes(const fmiInstance *c) {
  std::vector<double> t;
  const fmiResultGeneration *r = c->resultGeneration;
  if (r == nullptr) return t;
  for (int32_t k = 0; k < r->bufferedPoints; ++k) {
    // Walks the ring from readIndex with wrap-around: readIndex 62, ringSize 64 and k 3 read slot
    // 1.
    t.push_back(r->points[(r->readIndex + k) % r->ringSize].time);
  }
  return t;
}

class ResultGeneration : public ::testing::Test {
protected:
  void SetUp() override {
    // Count 0 ends any injected allocation failure, as the tests do after each one.
    fmihost::failAllocation(0);
    live_ = fmihost::liveBlocks();
    // Reset so the first set-up's file carries no number suffix, as in hooks_internal.mat.
    fmiResultSetupCounter = 0;
    saved_ = std::filesystem::current_path().string();
    temp_ = std::make_unique<testsupport::TempFolder>("results");
    folder_ = temp_->path();
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    fmihost::failAllocation(0);
    // Freeing comes before the leak check, because freeing an instance releases its blocks and
    // completes its open file.
    for (fmiInstance *c : instances_) fmi2FreeInstance(c);
    EXPECT_EQ(fmihost::liveBlocks(), live_) << "host blocks leaked";
    // Leave the folder before the TempFolder destructor deletes it.
    std::filesystem::current_path(saved_);
    temp_.reset();
  }

  // The files of the test's folder.
  std::vector<std::string> filesHere() const {
    std::vector<std::string> names;
    // A listing error gives an empty or partial list instead of an exception.
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(folder_, ignored)) {
      names.push_back(entry.path().filename().string());
    }
    // Sorted so tests can compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fmiInstance *instantiate(const char *name, fmi2Type kind) {
    auto *c = static_cast<fmiInstance *>(fmi2Instantiate(name, kind, FMI_MODEL_GUID, nullptr,
                                                         &host_.functions(), fmi2False, fmi2True));
    EXPECT_NE(c, nullptr);
    // Recorded so TearDown frees it if the test does not.
    instances_.push_back(c);
    return c;
  }
  void release(fmiInstance *c) {
    fmi2FreeInstance(c);
    // Removed from the list so TearDown does not free it a second time.
    std::erase(instances_, c);
  }

  // An instance in initialization mode at startTime with result generation
  // switched on and set up for the output interval.
  fmiInstance *generating(const char *name, fmi2Type kind, double interval,
                          double startTime = 0.0) {
    fmiInstance *c = instantiate(name, kind);
    EXPECT_EQ(fmi2SetupExperiment(c, fmi2False, 0.0, startTime, fmi2False, 0.0), fmi2OK);
    EXPECT_EQ(fmi2EnterInitializationMode(c), fmi2OK) << host_.dump();
    // Interval and switch go straight into the instance before fmiResultSetup runs, since nothing
    // in the unit sets the switch.
    c->duser[kDuserOutputInterval] = interval;
    c->resultGenerationOn = 1;
    fmiResultSetup(c);
    EXPECT_NE(c->resultGeneration, nullptr) << host_.dump();
    return c;
  }

  void step(fmiInstance *c, double point, double size, bool noPrior = false) {
    // A failed ASSERT returns only from step; the calling test keeps running.
    ASSERT_EQ(fmi2DoStep(c, point, size, noPrior ? fmi2True : fmi2False), fmi2OK) << host_.dump();
  }

  // The texts logged at status.
  std::vector<std::string> texts(fmi2Status status) const {
    std::vector<std::string> out;
    for (const auto &m : host_.messages()) {
      if (m.status == status) out.push_back(m.message);
    }
    return out;
  }

  fmihost::HostCallbacks host_;
  std::vector<fmiInstance *> instances_;
  std::size_t live_ = 0;
  std::unique_ptr<testsupport::TempFolder> temp_;
  std::string saved_;
  std::string folder_;
};

} // namespace resulttest
