#pragma once
// The fixture of the model-level matrix-file tests: the array tests' fixture
// with temporary file names that are removed after the test.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/arrays/support.h"

class ModelIoFiles : public ArraysTest {
protected:
  void TearDown() override {
    for (const std::string &p : paths_) std::remove(p.c_str());
    ArraysTest::TearDown();
  }
  // A temporary path, removed after the test.
  std::string path(const std::string &name) {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    paths_.push_back(::testing::TempDir() + "modelio_" + std::to_string(::getpid()) + "_" +
                     info->test_suite_name() + "_" + info->name() + "_" + name);
    return paths_.back();
  }

private:
  std::vector<std::string> paths_;
};
