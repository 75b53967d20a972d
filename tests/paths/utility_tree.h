#pragma once
// The probe that stands in for the unit with the runtime's utility functions
// (tests/paths/lib/utility_probe.cpp), copied with a model's external C
// library libutilityext.<so|dll> (and a copy of it linked without symbols) into
// <tmp>/unit/binaries/<platform>/ and loaded as a host loads the unit.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/library.h"
#include "tests/support/system_names.h"
#include "tests/support/temp_folder.h"

namespace pathstest {

namespace fs = std::filesystem;

using LoadLibraries = void (*)(const char **, void ***, int);
using RunFunction = const char *(*)(void (*)());
using ExternalFunction = void (*)();
using ReadLine = int (*)(const char *, int);

inline bool isLoaded(const std::string &file) { return testsupport::Library::isLoaded(file); }

class UtilityNames : public testing::Test {
protected:
  void SetUp() override {
    folder_ = std::make_unique<testsupport::TempFolder>("utility");
    root_ = fs::path(folder_->path());
    const fs::path binaries = root_ / "unit" / "binaries" / testsupport::binariesFolder();
    fs::create_directories(binaries);
    unit_ = (binaries / (std::string("vornwin3264") + testsupport::libraryEnding())).string();
    ext_ = (binaries / extName()).string();
    extStripped_ = (binaries / extStrippedName()).string();
    fs::copy_file(PATHS_UTILITY_PROBE, unit_);
    fs::copy_file(PATHS_UTILITY_EXT, ext_);
    fs::copy_file(PATHS_UTILITY_EXT_STRIPPED, extStripped_);
    std::string why;
    probe_ = testsupport::openLibrary(unit_, &why);
    ASSERT_NE(probe_, nullptr) << why;
    load_ =
        reinterpret_cast<LoadLibraries>(testsupport::librarySymbol(probe_, "probeLoadLibraries"));
    run_ = reinterpret_cast<RunFunction>(testsupport::librarySymbol(probe_, "probeRun"));
    ASSERT_TRUE(load_ && run_);
  }

  void TearDown() override {
    if (probe_ != nullptr) testsupport::closeLibrary(probe_);
    probe_ = nullptr;
    folder_.reset();
  }

  static std::string extName() {
    return std::string("libutilityext") + testsupport::libraryEnding();
  }
  // The same library linked without symbols.
  static std::string extStrippedName() {
    return std::string("libutilityext_stripped") + testsupport::libraryEnding();
  }

  std::unique_ptr<testsupport::TempFolder> folder_;
  fs::path root_;
  std::string unit_, ext_, extStripped_;
  void *probe_ = nullptr;
  LoadLibraries load_ = nullptr;
  RunFunction run_ = nullptr;
};

} // namespace pathstest
