// The resources folder and the library loader seen from an FMU tree: a
// probe module carrying the module-path code is copied to
// <tmp>/unit/binaries/<platform>/vornwin3264.<so|dll> next to an external
// function library, loaded, and asked for its paths and loads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "source/dsblock5/modulepath.h"
#include "tests/paths/module_tree.h"

namespace {

using namespace pathstest;

TEST_F(ModuleTree, ResourcesFolderLiesTwoLevelsAboveTheModuleFolder) {
  build();
  EXPECT_EQ(std::string(modulePath_()), unitPath());
  EXPECT_EQ(std::string(resourcePath_()), resourcesFolder());
}

TEST_F(ModuleTree, RelativeLoadIsNamedFromTheFolderOfTheLoad) {
  makeTree();
  const fs::path previous = fs::current_path();
  const std::string platform = testsupport::binariesFolder();
  for (const std::string &name : {"unit/binaries/" + platform + "/" + unitFile(),
                                  "./unit//binaries/./" + platform + "/" + unitFile()}) {
    SCOPED_TRACE(name);
    fs::current_path(root_);
    open(name);
    // The first queries come after a change of the working folder.
    fs::current_path("/");
    EXPECT_EQ(std::string(modulePath_()), unitPath());
    EXPECT_EQ(std::string(resourcePath_()), resourcesFolder());
    close();
  }
  fs::current_path(previous);
}

TEST_F(ModuleTree, DefaultSetBeforeTheFirstQueryIsAnsweredWithoutDerivation) {
  build();
  setDefault_("R:/res");
  EXPECT_STREQ(resourcePath_(), "R:/res/");
  // Cleared before any derivation: the next query derives the folder.
  setDefault_("");
  EXPECT_EQ(std::string(resourcePath_()), resourcesFolder());
}

TEST_F(ModuleTree, DefaultClearedAfterTheDerivationAnswersTheFallback) {
  build();
  EXPECT_EQ(std::string(resourcePath_()), resourcesFolder());
  setDefault_("/other");
  EXPECT_STREQ(resourcePath_(), "/other/");
  setDefault_(nullptr);
  EXPECT_STREQ(resourcePath_(), "VantrelResources/");
}

TEST_F(ModuleTree, LoadsEachNameFormAndReleasesEveryHandle) {
  build();
  struct Case {
    std::string name;
    bool loads;
  };
  const Case cases[] = {
      {"./" + extFile(), true},
      {".\\" + extFile(), true},
      {extLibrary(), true},
      {"./libmissing" + std::string(testsupport::libraryEnding()), false},
      // A bare name is searched by the loader, not in the module's folder.
      {extFile(), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const char *names[] = {c.name.c_str(), nullptr};
    void **handles = nullptr;
    load_(names, &handles, 1);
    ASSERT_NE(handles, nullptr);
    EXPECT_EQ(handles[0] != nullptr, c.loads);
    if (handles[0] != nullptr) {
      auto value = reinterpret_cast<ExternalValue>(
          testsupport::librarySymbol(handles[0], "pathsExternalValue"));
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(value(), 4711);
    }
    load_(names, &handles, 0);
    EXPECT_EQ(handles, nullptr);
    EXPECT_FALSE(isLoaded(extLibrary()));
  }
}

TEST_F(ModuleTree, EveryInstanceHoldsItsOwnHandles) {
  build();
  const std::string missing = "./libmissing" + std::string(testsupport::libraryEnding());
  const std::string present = "./" + extFile();
  const char *names[] = {missing.c_str(), present.c_str(), nullptr};
  void **first = nullptr;
  void **second = nullptr;
  load_(names, &first, 1);
  load_(names, &second, 1);
  // Loading into an array whose handle is set does not load again.
  load_(names, &second, 1);
  ASSERT_TRUE(first != nullptr && second != nullptr);
  EXPECT_EQ(first[0], nullptr);
  EXPECT_NE(first[1], nullptr);

  load_(names, &first, 0);
  EXPECT_EQ(first, nullptr);
  EXPECT_TRUE(isLoaded(extLibrary()));
  load_(names, &second, 0);
  EXPECT_EQ(second, nullptr);
  EXPECT_FALSE(isLoaded(extLibrary()));
}

// The unit freed while it still holds a library (a host that frees it
// without freeing the instance): the library stays, held by the handles the
// unit kept, and a unit loaded again loads and releases it anew.
TEST_F(ModuleTree, UnitFreedWhileHoldingALibraryIsLoadedAgain) {
  build();
  const std::string local = "./" + extFile();
  const char *names[] = {local.c_str(), nullptr};
  void **kept = nullptr;
  load_(names, &kept, 1);
  ASSERT_TRUE(kept != nullptr && kept[0] != nullptr);
  close();
  EXPECT_TRUE(isLoaded(extLibrary()));

  open((binaries_ / unitFile()).string());
  void **handles = nullptr;
  load_(names, &handles, 1);
  ASSERT_TRUE(handles != nullptr && handles[0] != nullptr);
  auto value =
      reinterpret_cast<ExternalValue>(testsupport::librarySymbol(handles[0], "pathsExternalValue"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value(), 4711);
  load_(names, &handles, 0);
  EXPECT_EQ(handles, nullptr);

  // The handles of the freed unit (the library's, and its own where it
  // kept one) are the host's to give back now.
  for (void *handle : {kept[0], kept[1]}) {
    if (handle != nullptr) testsupport::closeLibrary(handle);
  }
  std::free(kept);
  EXPECT_FALSE(isLoaded(extLibrary()));
}

TEST_F(ModuleTree, LocalNameWithoutModulePathComesFromTheWorkingFolder) {
  build();
  const fs::path previous = fs::current_path();
  fs::current_path(binaries_);
  const std::string local = "./" + extFile();
  const char *names[] = {local.c_str(), nullptr};
  void **handles = nullptr;
  loadExternalLibraries(names, &handles, 1, "");
  fs::current_path(previous);
  ASSERT_NE(handles, nullptr);
  EXPECT_NE(handles[0], nullptr);
  loadExternalLibraries(names, &handles, 0, nullptr);
  EXPECT_EQ(handles, nullptr);
  EXPECT_FALSE(isLoaded(extLibrary()));
}

TEST(ExternalLibraries, NoNamesLoadNothingAndAllocateNoArray) {
  const char *none[] = {nullptr};
  void **handles = nullptr;
  loadExternalLibraries(none, &handles, 1, "/units/vorn/binaries/linux64/vornwin3264.so");
  EXPECT_EQ(handles, nullptr);
  loadExternalLibraries(nullptr, &handles, 1, nullptr);
  EXPECT_EQ(handles, nullptr);
  // Releasing without an array does nothing.
  loadExternalLibraries(none, &handles, 0, nullptr);
  EXPECT_EQ(handles, nullptr);
}

} // namespace
