// The host-side test support itself: the behaviours the end-to-end suites
// rely on when they judge the unit (formatting, counting, failure injection,
// clear failure on a library without the exports).
#include "tests/support/fmi_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

using fmihost::HostCallbacks;

// The logger is reached through the table the host hands out, together with that table's own
// environment pointer, so the recorded environment must be &host. The format string covers %s, %d,
// %.2f and an escaped %%, which gives "n=42 (1.50) 100%".
TEST(HostLogger, FormatsTheMessageWithItsArgumentsAndKeepsTheEnvironment) {
  HostCallbacks host;
  host.functions().logger(host.functions().componentEnvironment, "inst", fmi2Warning, "cat",
                          "%s=%d (%.2f) 100%%", "n", 42, 1.5);
  // A null instance name and a null category are kept as empty strings, as the checks on m[1]
  // require.
  host.functions().logger(host.functions().componentEnvironment, nullptr, fmi2OK, nullptr, "plain");
  auto m = host.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].componentEnvironment, &host);
  EXPECT_EQ(m[0].instanceName, "inst");
  EXPECT_EQ(m[0].status, fmi2Warning);
  EXPECT_EQ(m[0].category, "cat");
  EXPECT_EQ(m[0].message, "n=42 (1.50) 100%");
  EXPECT_EQ(m[1].instanceName, "");
  EXPECT_EQ(m[1].category, "");
  // hasMessage matches the status as well as the text, so the same text looked up with fmi2Error
  // is not found.
  EXPECT_TRUE(host.hasMessage("plain", fmi2OK));
  EXPECT_FALSE(host.hasMessage("plain", fmi2Error));
}

TEST(HostLogger, MessagesForAnUnknownEnvironmentAreKeptApart) {
  HostCallbacks host;
  // Stray messages live outside any host object, so they are cleared first for the count below to
  // be exactly one.
  fmihost::clearStrayMessages();
  int other = 0;
  // The static logger gets a pointer to a local int that belongs to no HostCallbacks object, so
  // the message goes to the strays and not to host.
  HostCallbacks::logger(&other, "x", fmi2Error, "c", "lost %d", 7);
  EXPECT_TRUE(host.messages().empty());
  auto strays = fmihost::strayMessages();
  ASSERT_EQ(strays.size(), 1u);
  EXPECT_EQ(strays[0].componentEnvironment, &other);
  EXPECT_EQ(strays[0].message, "lost 7");
}

TEST(HostAllocator, ZeroFillsCountsLiveBlocksAndRejectsForeignFrees) {
  // The live count is read before the reset and must come back to this value, so the reset leaves
  // live blocks alone.
  const std::size_t before = fmihost::liveBlocks();
  fmihost::resetAllocationCounts();
  auto *p = static_cast<unsigned char *>(fmihost::allocateMemory(10, 8));
  ASSERT_NE(p, nullptr);
  // Ten elements of eight bytes make 80 bytes, and each one must be zero.
  for (int i = 0; i < 80; ++i) ASSERT_EQ(p[i], 0) << i;
  void *empty = fmihost::allocateMemory(0, 8);
  EXPECT_NE(empty, nullptr);
  // Half of SIZE_MAX elements times four does not fit in size_t. The call must return null, count
  // as the third call and add no live block.
  EXPECT_EQ(fmihost::allocateMemory(static_cast<std::size_t>(-1) / 2, 4), nullptr);
  EXPECT_EQ(fmihost::liveBlocks(), before + 2);
  EXPECT_EQ(fmihost::allocationCalls(), 3u);

  // Of these five frees, only the second free of p and the free of &local count as bad. Freeing
  // null does not count, which gives 2.
  fmihost::freeMemory(p);
  fmihost::freeMemory(p); // twice
  int local = 0;
  fmihost::freeMemory(&local); // never handed out
  fmihost::freeMemory(nullptr);
  fmihost::freeMemory(empty);
  EXPECT_EQ(fmihost::badFrees(), 2u);
  EXPECT_EQ(fmihost::liveBlocks(), before);
}

TEST(HostAllocator, FailsExactlyTheNthCallOnce) {
  // For n = 1..3, only the nth of four allocations returns null. The failed slot is then freed as
  // null.
  for (std::size_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    fmihost::failAllocation(n);
    std::vector<void *> got;
    for (std::size_t i = 1; i <= 4; ++i) got.push_back(fmihost::allocateMemory(1, 16));
    for (std::size_t i = 1; i <= 4; ++i) EXPECT_EQ(got[i - 1] == nullptr, i == n) << i;
    for (void *p : got) fmihost::freeMemory(p);
  }
  // A count of 0 turns the injection off.
  fmihost::failAllocation(0);
  void *p = fmihost::allocateMemory(1, 1);
  EXPECT_NE(p, nullptr);
  fmihost::freeMemory(p);
}

// A library of the system that every process can load.
#if defined(_WIN32)
const char *const systemLibrary = "msvcrt.dll";
#else
const char *const systemLibrary = "libm.so.6";
#endif

// The error for a missing library must name its path.
TEST(HostLibrary, FailsClearlyWhenTheLibraryOrAnExportIsMissing) {
  try {
    fmihost::Fmi2Library lib("/nonexistent/lib.so");
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_THAT(e.what(), testing::HasSubstr("/nonexistent/lib.so"));
  }
  try {
    fmihost::Fmi2Library lib(systemLibrary); // loads, but has no fmi2 function
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    // All missing exports are listed in one message, starting with fmi2GetTypesPlatform followed
    // by ", ".
    EXPECT_THAT(e.what(), testing::HasSubstr("does not export: fmi2GetTypesPlatform, "));
    EXPECT_THAT(e.what(), testing::HasSubstr("fmi2GetStringStatus"));
  }
  EXPECT_EQ(fmihost::fmi2FunctionNames().size(), 44u);
}

} // namespace
