// The module path and the loader where only Linux has the means: symbolic
// links, a folder made under "/", link-map namespaces (dlmopen), and a
// module name longer than the buffer (Windows loads no library from a name
// longer than MAX_PATH).

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "source/dsblock5/modulepath.h"
#include "tests/paths/module_tree.h"

namespace {

using namespace pathstest;

TEST_F(ModuleTree, SymlinkedModuleIsNamedByTheLinkNotByItsTarget) {
  makeTree();
  const fs::path store = root_ / "store" / "abc";
  fs::create_directories(store);
  fs::rename(binaries_ / "vornwin3264.so", store / "vornwin3264.so");
  fs::create_symlink(store / "vornwin3264.so", binaries_ / "vornwin3264.so");
  open((binaries_ / "vornwin3264.so").string());
  EXPECT_EQ(std::string(modulePath_()), (binaries_ / "vornwin3264.so").string());
  EXPECT_EQ(std::string(resourcePath_()), unit_.string() + "/resources/");
}

TEST_F(ModuleTree, ModuleInATopLevelFolderHasTheRootResourcesFolder) {
  std::string pattern = "/paths-top-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no folder can be made under /";
  struct Removal {
    fs::path folder;
    ~Removal() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removal{pattern};
  root_ = pattern;
  fs::copy_file(PATHS_PROBE_MODULE, root_ / "vornwin3264.so");
  open((root_ / "vornwin3264.so").string());
  EXPECT_EQ(std::string(modulePath_()), (root_ / "vornwin3264.so").string());
  EXPECT_STREQ(resourcePath_(), "/resources/");
  close();
}

TEST_F(ModuleTree, ModuleNameLongerThanTheBufferIsNotCut) {
  build(kModulePathBufferSize);
  EXPECT_STREQ(modulePath_(), "");
  EXPECT_STREQ(resourcePath_(), "VantrelResources/");
}

// Loads a copy of the probe into a new namespace and its library through
// it; 0 when the library was loaded.
int loadInAnotherNamespace(const std::string &probe) {
  void *copy = dlmopen(LM_ID_NEWLM, probe.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (copy == nullptr) return 2;
  auto load = reinterpret_cast<LoadLibraries>(dlsym(copy, "probeLoadLibraries"));
  if (load == nullptr) return 3;
  const char *names[] = {"./libpathsext.so", nullptr};
  void **handles = nullptr;
  load(names, &handles, 1);
  const bool loaded = handles != nullptr && handles[0] != nullptr;
  load(names, &handles, 0);
  return loaded ? 0 : 4;
}

// A second copy of the unit in a namespace of its own (dlmopen) has no
// global scope to share its names in; it loads its libraries all the same.
TEST_F(ModuleTree, CopyInAnotherNamespaceLoadsItsLibraries) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime cannot be loaded into a second namespace";
#endif
  build();
  const std::string probe = (binaries_ / "vornwin3264.so").string();
  EXPECT_EXIT(_exit(loadInAnotherNamespace(probe)), testing::ExitedWithCode(0), "");
}

} // namespace
