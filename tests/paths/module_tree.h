#pragma once
// An FMU tree under a fresh temporary folder,
// <tmp>/unit/binaries/<platform>/vornwin3264.<so|dll>, where the unit is a
// probe module carrying the module-path code, next to an external function
// library libpathsext.<so|dll>; the probe loaded as a host loads it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/library.h"
#include "tests/support/system_names.h"
#include "tests/support/temp_folder.h"

namespace pathstest {

namespace fs = std::filesystem;

using PathQuery = const char *(*)();
using SetPath = void (*)(const char *);
using LoadLibraries = void (*)(const char **, void ***, int);
using ExternalValue = int (*)();

// The unit's and the external library's file names in the tree.
inline std::string unitFile() { return std::string("vornwin3264") + testsupport::libraryEnding(); }
inline std::string extFile() { return std::string("libpathsext") + testsupport::libraryEnding(); }

inline bool isLoaded(const std::string &file) { return testsupport::Library::isLoaded(file); }

class ModuleTree : public testing::Test {
protected:
  // Builds the tree under a fresh temporary folder; nest adds one folder
  // level of that many characters above "unit".
  void build(std::size_t nest = 0) {
    makeTree(nest);
    open((binaries_ / unitFile()).string());
  }
  // The tree of build, without loading the probe.
  void makeTree(std::size_t nest = 0) {
    folder_ = std::make_unique<testsupport::TempFolder>("paths");
    root_ = fs::path(folder_->path());
    fs::path top = root_;
    while (nest > 0) {
      const std::size_t part = nest < 200 ? nest : 200;
      top /= std::string(part, 'n');
      nest -= part;
    }
    unit_ = top / "unit";
    binaries_ = unit_ / "binaries" / testsupport::binariesFolder();
    fs::create_directories(binaries_);
    fs::copy_file(PATHS_PROBE_MODULE, binaries_ / unitFile());
    fs::copy_file(PATHS_EXT_LIBRARY, binaries_ / extFile());
  }
  // Loads the probe by the name file, as a host would.
  void open(const std::string &file) {
    std::string why;
    probe_ = testsupport::openLibrary(file, &why);
    ASSERT_NE(probe_, nullptr) << why;
    modulePath_ = function<PathQuery>("probeModulePath");
    resourcePath_ = function<PathQuery>("probeResourcePath");
    setDefault_ = function<SetPath>("probeSetDefaultResourcePath");
    load_ = function<LoadLibraries>("probeLoadLibraries");
    ASSERT_TRUE(modulePath_ && resourcePath_ && setDefault_ && load_);
  }
  void close() {
    if (probe_ != nullptr) testsupport::closeLibrary(probe_);
    probe_ = nullptr;
  }
  template <class Function> Function function(const char *name) const {
    return reinterpret_cast<Function>(testsupport::librarySymbol(probe_, name));
  }

  void TearDown() override {
    close();
    folder_.reset();
  }

  std::string extLibrary() const { return (binaries_ / extFile()).string(); }
  // The unit's file name and its resources folder as the unit gives them:
  // with the system's own separator ('\\' on Windows).
  std::string unitPath() const { return (binaries_ / unitFile()).make_preferred().string(); }
  std::string resourcesFolder() const {
    return (unit_ / "resources" / "").make_preferred().string();
  }

  std::unique_ptr<testsupport::TempFolder> folder_;
  fs::path root_, unit_, binaries_;
  void *probe_ = nullptr;
  PathQuery modulePath_ = nullptr;
  PathQuery resourcePath_ = nullptr;
  SetPath setDefault_ = nullptr;
  LoadLibraries load_ = nullptr;
};

} // namespace pathstest
