// How the solver's LAPACK and BLAS are linked, seen in the objects that the
// dynamic linker lists (dl_iterate_phdr); the Windows build links everything
// statically anyway.

#include <link.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LinsolveLinkTest, LapackIsLinkedStaticallyWithoutTheFortranRuntime) {
  std::vector<std::string> loaded;
  dl_iterate_phdr(
      [](dl_phdr_info *info, std::size_t, void *data) {
        static_cast<std::vector<std::string> *>(data)->push_back(info->dlpi_name);
        return 0;
      },
      &loaded);
  for (const std::string &name : loaded) {
    EXPECT_EQ(name.find("lapack"), std::string::npos) << name;
    EXPECT_EQ(name.find("blas"), std::string::npos) << name;
    EXPECT_EQ(name.find("gfortran"), std::string::npos) << name;
  }
}

} // namespace
