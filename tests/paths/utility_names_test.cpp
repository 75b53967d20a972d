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
// C library reaches this unit whenever an instance holds the library.
TEST_F(UtilityNames, AnErrorUnwindsThroughTheLibraryWhileAnInstanceHoldsIt) {
  const std::string local = "./" + extName();
  const char *names[] = {local.c_str(), nullptr};
  void **first = nullptr;
  void **second = nullptr;
  struct Step {
    const char *what;
    void ***handles;
    int load;
    void ***holder; // the instance that fails through the library, none when it is unloaded
  };
  const Step steps[] = {
      {"the first instance loads it", &first, 1, &first},
      {"the second instance loads it too", &second, 1, &second},
      {"the first releases it", &first, 0, &second},
      {"the second releases it", &second, 0, nullptr},
      {"the first loads it again", &first, 1, &first},
      {"the first releases it again", &first, 0, nullptr},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    load_(names, step.handles, step.load);
    if (step.holder == nullptr) {
      EXPECT_FALSE(isLoaded(ext_));
      continue;
    }
    ASSERT_NE(*step.holder, nullptr);
    ASSERT_NE((*step.holder)[0], nullptr) << "the external library was not loaded";
    auto fail = reinterpret_cast<ExternalFunction>(
        testsupport::librarySymbol((*step.holder)[0], "utilityExtFail"));
    ASSERT_NE(fail, nullptr);
    EXPECT_STREQ(run_(fail), "12 Error: The following error was detected at time: 0|12 external "
                             "failure 7|failed");
  }
}

} // namespace
