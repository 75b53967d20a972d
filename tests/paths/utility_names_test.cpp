// A model's external C library, loaded when the unit is instantiated, binds to
// the unit's utility functions (ModelicaFormatMessage, ModelicaFormatError,
// ModelicaAllocateString, ...).  A probe that carries the runtime and the
// loader stands in for the unit in an FMU tree
// <tmp>/unit/binaries/<platform>/.

#include <gtest/gtest.h>

#include "tests/paths/utility_tree.h"

namespace {

using namespace pathstest;

TEST_F(UtilityNames, TheUnitExportsThem) {
  for (const char *name :
       {"ModelicaMessage", "ModelicaFormatMessage", "ModelicaVFormatMessage", "ModelicaWarning",
        "ModelicaFormatWarning", "ModelicaVFormatWarning", "ModelicaError", "ModelicaFormatError",
        "ModelicaVFormatError", "ModelicaAllocateString", "ModelicaAllocateStringWithErrorReturn",
        "ModelicaDuplicateString"}) {
    EXPECT_NE(testsupport::librarySymbol(probe_, name), nullptr) << name;
  }
}

TEST_F(UtilityNames, ALibraryLoadedAtInstantiationBindsToTheUnit) {
  const std::string local = "./" + extName();
  const char *names[] = {local.c_str(), nullptr};
  void **handles = nullptr;
  load_(names, &handles, 1);
  ASSERT_NE(handles, nullptr);
  ASSERT_NE(handles[0], nullptr) << "the external library was not loaded";
  auto greet =
      reinterpret_cast<ExternalFunction>(testsupport::librarySymbol(handles[0], "utilityExtGreet"));
  auto fail =
      reinterpret_cast<ExternalFunction>(testsupport::librarySymbol(handles[0], "utilityExtFail"));
  ASSERT_TRUE(greet && fail);

  // The texts reach this unit's message path, and an error raised in the C
  // library unwinds to this unit's recovery point.
  EXPECT_STREQ(run_(greet), "00 hello from C|completed");
  EXPECT_STREQ(run_(fail), "12 Error: The following error was detected at time: 0|12 external "
                           "failure 7|failed");

  load_(names, &handles, 0);
  EXPECT_EQ(handles, nullptr);
  EXPECT_FALSE(isLoaded(ext_));
  // Nothing of the unit is held any more: the host's dlclose unloads it.
  testsupport::closeLibrary(probe_);
  probe_ = nullptr;
  EXPECT_FALSE(isLoaded(unit_));
}

// A load of the library by each instance, the release of one while the
// other holds it, and a load after the last release: an error raised in the
// C library reaches this unit whenever an instance holds the library, with
// its symbols or without (a DLL's section names then cut to eight
// characters).
TEST_F(UtilityNames, AnErrorUnwindsThroughTheLibraryWhileAnInstanceHoldsIt) {
  struct Step {
    const char *what;
    int instance;
    int load;
    int holder; // the instance that fails through the library, -1 when none holds it
  };
  const Step steps[] = {
      {"the first instance loads it", 0, 1, 0}, {"the second instance loads it too", 1, 1, 1},
      {"the first releases it", 0, 0, 1},       {"the second releases it", 1, 0, -1},
      {"the first loads it again", 0, 1, 0},    {"the first releases it again", 0, 0, -1},
  };
  for (const std::string &library : {extName(), extStrippedName()}) {
    SCOPED_TRACE(library);
    const std::string local = "./" + library;
    const char *names[] = {local.c_str(), nullptr};
    void **handles[2] = {nullptr, nullptr};
    for (const Step &step : steps) {
      SCOPED_TRACE(step.what);
      load_(names, &handles[step.instance], step.load);
      if (step.holder < 0) {
        EXPECT_FALSE(isLoaded(
            (root_ / "unit" / "binaries" / testsupport::binariesFolder() / library).string()));
        continue;
      }
      void **held = handles[step.holder];
      ASSERT_NE(held, nullptr);
      ASSERT_NE(held[0], nullptr) << "the external library was not loaded";
      auto fail =
          reinterpret_cast<ExternalFunction>(testsupport::librarySymbol(held[0], "utilityExtFail"));
      ASSERT_NE(fail, nullptr);
      EXPECT_STREQ(run_(fail), "12 Error: The following error was detected at time: 0|12 "
                               "external failure 7|failed");
    }
  }
}

} // namespace
