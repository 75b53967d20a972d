// What the unit's own code does with what only Windows has, run under Wine
// with the unit's libraries linked in (no fmi2 call shows it): the resources
// folder an instance keeps for each resource location, drive letters and
// backslashes in the names the external functions and the matrix files take,
// the bytes of every kind of file the unit writes, a serializer dump onto a
// file that another handle maps, and the per-thread records of threads that
// ended.
#include <gtest/gtest.h>

#include <windows.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bim/bim.h"
#include "fmi/fmi2.h"
#include "fmi/fmiInstance.h"
#include "fmi/fmiInstantiate.h"
#include "matfile/amat.h"
#include "model/ModelInstanceData.h"
#include "model/model_data.h"
#include "modelica/modelica_internal.h"
#include "platform/sys.h"
#include "platform/threadslot.h"
#include "source/dsblock5/modulepath.h"
#include "tests/modelica/support.h"
#include "tests/support/fmi_host.h"
#include "tests/support/temp_folder.h"
#include "tests/support/threads.h"

namespace {

// Reads the whole file as bytes, so a CR would show; a missing file gives an empty string.
std::string bytesOf(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string &file, const std::string &bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// Turns every forward slash into a backslash; for example, C:/tmp/made becomes C:\tmp\made, so one
// folder can be named both ways.
std::string backslashed(std::string name) {
  for (char &c : name)
    if (c == '/') c = '\\';
  return name;
}

// ---- Resource locations ------------------------------------------------------------
// fmi2Instantiate never refuses a location: one that names no folder this
// system can open leaves the instance on the folder beside the module.

TEST(Win32ResourceLocations, InstancesKeepTheFolderOfTheirLocation) {
  struct Case {
    const char *location;
    const char *folder; // "": the module's folder serves
  };
  const Case cases[] = {
      {"file:///C:/units/vorn/resources", "C:/units/vorn/resources/"},
      {"file:///C:/units/vorn/resources/", "C:/units/vorn/resources/"},
      {"file:///C:", "C:/"},
      {"file:///D|/res", "D:/res/"},
      {"file:///C:/a%5Cb", "C:/a\\b/"},
      {"file://server/share", "//server/share/"},
      {"file://server/share/vorn/resources", "//server/share/vorn/resources/"},
      {"file:////server/share/res", "//server/share/res/"},
      {"file://server", ""},
      {"\\\\server\\share\\res", ""},
      {"C:\\units\\vorn\\resources", ""},
      {"C:/units/vorn/resources", ""},
  };
  // fmiInstantiateCommon is called directly so the instance's runtime can be read. resourcePath
  // holds the folder taken from the location, ending in a slash in every case shown. It stays
  // empty when the location names no folder: a host without a share, or a plain path that isn't a
  // URI. D| reads as D: and %5C decodes to a backslash.
  fmihost::HostCallbacks host;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.location);
    fmiInstance *instance = fmiInstantiateCommon("unit", FMI_MODEL_GUID, c.location,
                                                 &host.functions(), fmi2False, fmi2False);
    ASSERT_NE(instance, nullptr) << host.dump();
    EXPECT_STREQ(instance->runtime->resourcePath, c.folder);
    const std::string used = getResourcePath(instance->runtime);
    // getResourcePath(nullptr) gives the folder beside the module, which is what an instance with
    // an empty resourcePath uses.
    EXPECT_EQ(used, c.folder[0] != '\0' ? std::string(c.folder) : getResourcePath(nullptr));
    fmiFreeModelInstance(instance);
  }
  // No location, not even a refused one, may send a message through the callbacks.
  EXPECT_EQ(host.messages().size(), 0u) << host.dump();
  // Each instance is freed inside the loop, so no block the host counts may remain.
  EXPECT_EQ(fmihost::liveBlocks(), 0u);
}

// ---- Names with drive letters and backslashes ----------------------------------------

class Win32Names : public ModelicaTest {};

TEST_F(Win32Names, FullPathNamesOfDrivesSharesAndBackslashes) {
  // The cases expect relative names to resolve under folder(), which here sets as the working
  // directory for the test.
  WorkingDirectory here(folder());
  const std::string cwd = folder();
  const std::string drive = cwd.substr(0, 2); // "C:"
  struct Case {
    std::string name, full;
  };
  // fullPathName resolves . and .., writes forward slashes and keeps a trailing separator. A name
  // starting with one separator is rooted at the working directory's drive, so \x\..\y becomes
  // C:/y when the folder is on C:.
  const Case cases[] = {
      {"sub\\file.txt", cwd + "/sub/file.txt"},
      {"a\\.\\b\\..\\c", cwd + "/a/c"},
      {"sub\\", cwd + "/sub/"},
      {"\\x\\..\\y", drive + "/y"},
      {drive + "\\a\\..\\b", drive + "/b"},
      {drive + "/a/b\\", drive + "/a/b/"},
      {drive + "\\", drive + "/"},
      {"\\\\server\\share\\a\\..\\b", "//server/share/b"},
      {"//server/share/x", "//server/share/x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fullPathName(c.name.c_str()), c.full);
  }
}

// Each spelling of the same folder is made, given one matrix file, counted, read back and removed.
// The checks always look at path("made"), so every spelling must reach that one folder.
TEST_F(Win32Names, FilesAndFoldersNamedWithBackslashesAndTheDrive) {
  struct Case {
    const char *what;
    std::string folderName; // made, written into, listed and removed
  };
  const Case cases[] = {
      {"backslashes", backslashed(path("made"))},
      {"forward slashes", path("made")},
      {"mixed, ending in a backslash", path("made") + "\\"},
      {"forward slashes, ending in one", path("made") + "/"},
      {"relative with backslashes", ".\\made"},
  };
  WorkingDirectory here(folder());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The call must give <completed> from errorText, that is, end without an error.
    ASSERT_EQ(errorText([&] { makeDirectory(c.folderName.c_str()); }), "<completed>");
    EXPECT_EQ(statFileKind(path("made").c_str()), 3) << "a folder";
    std::string file = c.folderName;
    // A backslash is added unless the name already ends in one, so the name ending in a slash
    // gives made/\m.mat with both separators.
    if (file.back() != '\\') file += '\\';
    file += "m.mat";
    double values[] = {1.5, -2.0, 0.25};
    AmatMatrix m;
    amatInitMatrix(&m);
    amatSetMatrix("A", 1, 3, doubleMatrix, values, &m);
    // Format 1 writes the binary form, which the read below compares byte for byte.
    ASSERT_EQ(amatPutMatrixFile(file.c_str(), 1, m), 0);
    int entries = -1;
    EXPECT_EQ(errorText([&] { entries = countDirectoryEntries(c.folderName.c_str()); }),
              "<completed>");
    // The folder holds only m.mat, so a count of 1 shows that . and .. are not counted.
    EXPECT_EQ(entries, 1);
    AmatGetFile in{};
    // The matrix is read back under the class name NoClass with its type preset to double; all 3
    // values must match bit for bit.
    ASSERT_EQ(amatGetOpen(file.c_str(), "NoClass", nullptr, &in), 0);
    AmatMatrix back;
    amatInitMatrix(&back);
    back.type = doubleMatrix;
    ASSERT_EQ(amatGetMatrixDefault(&in, &back), 0);
    amatGetClose(&in);
    ASSERT_EQ(back.nrow * back.ncol, 3);
    EXPECT_EQ(std::memcmp(back.data, values, sizeof values), 0);
    amatFreeMatrix(&back);
    EXPECT_EQ(errorText([&] {
                removeFile(file.c_str());
                removeDirectory(c.folderName.c_str());
              }),
              "<completed>");
    EXPECT_EQ(fileStat(path("made").c_str()), 1) << "gone";
  }
}

// ---- Every file the unit writes is bytes, as on Linux ----------------------------------

class Win32Files : public ModelicaTest {};

// A double whose bytes hold line feeds and no carriage return.
const double kLineFeeds = std::bit_cast<double>(0x3FF00A000A000A0Aull);

// Each writer puts line feeds into its output, as text or inside the bytes of a double, and the
// file must keep them with no CR added. printToFile's lines are then checked byte for byte.
TEST_F(Win32Files, EveryKindOfFileHoldsItsLineFeedsWithoutCarriageReturns) {
  struct Case {
    const char *what;
    void (*write)(const std::string &file);
  };
  const Case cases[] = {
      {"a text matrix file",
       [](const std::string &file) {
         double values[] = {1, 2, 3, 4};
         AmatMatrix m;
         amatInitMatrix(&m);
         amatSetMatrix("M", 2, 2, doubleMatrix, values, &m);
         // Format 0 is the text form, whose line ends are the line feeds being checked.
         ASSERT_EQ(amatPutMatrixFile(file.c_str(), 0, m), 0);
       }},
      {"a binary matrix file",
       [](const std::string &file) {
         double values[] = {kLineFeeds, 10.0, kLineFeeds};
         AmatMatrix m;
         amatInitMatrix(&m);
         amatSetMatrix("B", 1, 3, doubleMatrix, values, &m);
         ASSERT_EQ(amatPutMatrixFile(file.c_str(), 1, m), 0);
       }},
      {"a trajectory written row by row",
       [](const std::string &file) {
         AmatPutFile out{};
         // A binary trajectory: rows of 2 doubles go between amatPutRinit and amatPutRend, before
         // amatPutClose.
         ASSERT_EQ(amatPutOpen(file.c_str(), 1, binTrans, "Atrajectory", "1.1", "", &out), 0);
         ASSERT_EQ(amatPutRinit(&out, "data_2", 2, doubleMatrix), 0);
         const double rows[][2] = {{0, kLineFeeds}, {1, 2.5}};
         for (const auto &row : rows) ASSERT_EQ(amatPutRrowDouble(&out, row), 0);
         ASSERT_EQ(amatPutRend(&out), 0);
         ASSERT_EQ(amatPutClose(&out), 0);
       }},
      {"lines of the external functions",
       [](const std::string &file) {
         printToFile("first", file.c_str());
         printToFile("second\nthird", file.c_str());
       }},
      {"a serializer dump",
       [](const std::string &file) {
         char text[] = "a\nb\n";
         char *s = text;
         double x = kLineFeeds;
         // The format "sf" maps the string and the double; bim_pack then bim_dump writes the
         // packed image to the file.
         bim_element *root = bim_map("sf", &s, &x);
         ASSERT_NE(root, nullptr);
         ASSERT_EQ(bim_pack(root, 0), 0);
         ASSERT_EQ(bim_dump(root, BIM_TO_FILE, file.c_str()), 0);
         bim_destroy(root);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = path("out.bin");
    c.write(file);
    const std::string bytes = bytesOf(file);
    EXPECT_NE(bytes.find('\n'), std::string::npos);
    EXPECT_EQ(bytes.find('\r'), std::string::npos) << "no carriage return added";
    // The name is handed to closeFile before the file is removed, so each case starts with no
    // out.bin.
    closeFile(file.c_str());
    platform::sys.unlink(file.c_str());
  }
  // lines.txt must not exist yet; bytesOf gives an empty string for a file it can't open.
  EXPECT_EQ(bytesOf(path("lines.txt")), "");
  printToFile("first", path("lines.txt").c_str());
  printToFile("second\nthird", path("lines.txt").c_str());
  // Both calls append to the same file, and each call's text ends in a single LF.
  EXPECT_EQ(bytesOf(path("lines.txt")), "first\nsecond\nthird\n");
}

// ---- A dump onto a file that another handle maps ----------------------------------------
// Windows replaces no file while a view of it is mapped: the dump is
// refused with the system's reason, the mapped file keeps its bytes and no
// new file is left beside it.  With no view the file is replaced as on
// Linux.

std::vector<std::string> reports;

// Replaces the serializer's report hook: formats into a 1024-byte buffer, cutting longer text, and
// keeps each report so the test can count and read them.
int recordReport(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  reports.push_back(text);
  return 0;
}

// For each way of holding state.bim, the test writes a 32-byte old image, maps it through a
// separate handle if the case asks, then dumps a new image onto it. With a view, the dump returns
// -1 with one report and the old bytes stay; with no view, the file is replaced without a report.
TEST_F(Win32Files, DumpOntoAMappedFileIsRefusedAndTheFileStays) {
  enum Hold { kMappedForReading, kMappedForWriting, kNone };
  struct Case {
    const char *what;
    Hold hold;
    bool replaced;
  };
  const Case cases[] = {
      {"a read-only view", kMappedForReading, false},
      {"a writable shared view", kMappedForWriting, false},
      {"no other handle", kNone, true},
  };
  // The hooks are saved here and restored after the loop, so later tests get the original reporter
  // back.
  const bim_hooks saved = bim_active_hooks;
  bim_active_hooks.report = recordReport;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    const std::string file = path("state.bim");
    // Exactly 32 bytes, so the comparison through the view covers the whole file.
    const std::string old = "an earlier image of 32 bytes....";
    writeBytes(file, old);

    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;
    void *view = nullptr;
    if (c.hold != kNone) {
      const DWORD access = GENERIC_READ | (c.hold == kMappedForWriting ? GENERIC_WRITE : 0);
      // All three share modes are granted, so the open handle itself lets others read, write and
      // delete the file.
      handle =
          CreateFileA(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(handle, INVALID_HANDLE_VALUE);
      const bool write = c.hold == kMappedForWriting;
      // Sizes 0, 0 map the file at its current length, the 32 bytes written above.
      mapping = CreateFileMappingA(handle, nullptr, write ? PAGE_READWRITE : PAGE_READONLY, 0, 0,
                                   nullptr);
      ASSERT_NE(mapping, nullptr);
      view = MapViewOfFile(mapping, write ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
      ASSERT_NE(view, nullptr);
    }

    double x = 2.5;
    bim_element *root = bim_map("f", &x);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(bim_pack(root, 0), 0);
    const int status = bim_dump(root, BIM_TO_FILE, file.c_str());
    bim_destroy(root);

    if (view != nullptr) {
      // The view must still show the old bytes after the dump, whether it was mapped for reading
      // or for writing.
      EXPECT_EQ(std::memcmp(view, old.data(), old.size()), 0) << "the view is unchanged";
      UnmapViewOfFile(view);
      CloseHandle(mapping);
      CloseHandle(handle);
    }
    if (c.replaced) {
      EXPECT_EQ(status, 0);
      EXPECT_NE(bytesOf(file), old);
      EXPECT_TRUE(reports.empty());
    } else {
      EXPECT_EQ(status, -1);
      EXPECT_EQ(bytesOf(file), old);
      ASSERT_EQ(reports.size(), 1u);
      // The single report must start with Couldn't rename and name the target together with the
      // system's text for EACCES, Permission denied.
      EXPECT_EQ(reports[0].rfind("Couldn't rename ", 0), 0u) << reports[0];
      EXPECT_NE(reports[0].find(" to " + file + ": Permission denied"), std::string::npos)
          << reports[0];
    }
    int entries = -1;
    EXPECT_EQ(errorText([&] { entries = countDirectoryEntries(folder().c_str()); }), "<completed>");
    // The folder must hold just state.bim, refused or replaced, so the dump leaves no other file
    // beside it.
    EXPECT_EQ(entries, 1) << "no new file left beside it";
    platform::sys.unlink(file.c_str());
  }
  bim_active_hooks = saved;
}

// ---- Threads that end give back their records -------------------------------------------
// Each thread that calls the unit gets a record; the thread's end (the
// loader's detach notification, as in the DLL) frees it.

void runCoSimulation() {
  fmihost::HostCallbacks host;
  // A 0.5 s Co-Simulation run (5 steps of 0.1) through the linked-in fmi2 functions, with no DLL
  // loaded.
  fmi2Component c = fmi2Instantiate("t", fmi2CoSimulation, FMI_MODEL_GUID, nullptr,
                                    &host.functions(), fmi2False, fmi2False);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
  EXPECT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
  EXPECT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(fmi2DoStep(c, 0.1 * k, 0.1, fmi2True), fmi2OK);
  fmi2FreeInstance(c);
}

TEST(Win32Threads, ThreadsThatCallTheUnitAndEndLeaveNoRecord) {
  struct Case {
    const char *what;
    int threads;
    void (*work)();
  };
  const Case cases[] = {
      {"a Co-Simulation run on each thread", 8, runCoSimulation},
      {"an instance made and freed on each thread", 16,
       [] {
         fmihost::HostCallbacks host;
         fmiInstance *c = fmiInstantiateCommon("t", FMI_MODEL_GUID, nullptr, &host.functions(),
                                               fmi2False, fmi2False);
         ASSERT_NE(c, nullptr);
         fmiFreeModelInstance(c);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // threadSlotCount is read before the threads start and again after they end; the record count
    // must go back to this value.
    const int before = platform::threadSlotCount();
    int whileAlive = -1;
    // Both barriers wait for all working threads plus one checker thread, the one with index
    // c.threads, which does no work.
    testsupport::Barrier done(c.threads + 1), checked(c.threads + 1);
    testsupport::runTogether(c.threads + 1, [&](int k) {
      if (k < c.threads) c.work();
      done.arriveAndWait();
      // The count is taken after done, when every worker has called the unit, and before checked,
      // when none has ended yet, so all c.threads records are still held.
      if (k == c.threads) whileAlive = platform::threadSlotCount();
      checked.arriveAndWait();
    });
    // GE rather than EQ leaves room for records held by other threads, such as the checker.
    EXPECT_GE(whileAlive, before + c.threads) << "each working thread holds a record";
    // Once runTogether has returned its threads have ended, and the count must be back to where it
    // started.
    EXPECT_EQ(platform::threadSlotCount(), before) << "and gives it back when it ends";
  }
  // Every instance made on the threads was freed, so no block the host counts may remain.
  EXPECT_EQ(fmihost::liveBlocks(), 0u);
}

} // namespace
