// The utility functions' library seen where only Linux shows it: the scope
// of names that an RTLD_LOCAL load leaves the external library, and the
// descriptors of /proc/self/fd.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/paths/utility_tree.h"

namespace {

using namespace pathstest;

int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Without something done about it, the library cannot be loaded at all: its
// undefined names are not in the scope it searches.
TEST_F(UtilityNames, ARtldLocalUnitLeavesThemOutOfReach) {
  void *direct = dlopen(ext_.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_EQ(direct, nullptr);
  if (direct != nullptr) dlclose(direct);
  // Loading no library shares nothing.
  const char *none[] = {nullptr};
  void **handles = nullptr;
  load_(none, &handles, 1);
  EXPECT_EQ(handles, nullptr);
  EXPECT_EQ(dlopen(ext_.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
}

// The open-file cache closes its streams when the unit is unloaded.
TEST_F(UtilityNames, UnloadingTheUnitClosesItsCachedFiles) {
  const std::string file = (root_ / "lines").string();
  {
    std::FILE *out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("one\ntwo\n", out);
    std::fclose(out);
  }
  auto readLine = reinterpret_cast<ReadLine>(dlsym(probe_, "probeReadLine"));
  ASSERT_NE(readLine, nullptr);
  const int before = openDescriptors();
  ASSERT_EQ(readLine(file.c_str(), 1), 1);
  EXPECT_EQ(openDescriptors(), before + 1); // the cached reading stream
  dlclose(probe_);
  probe_ = nullptr;
  EXPECT_FALSE(isLoaded(unit_));
  EXPECT_EQ(openDescriptors(), before);
}

} // namespace
