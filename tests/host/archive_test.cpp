// The host program's reading of archives and model descriptions: unsafe
// entries are refused, malformed descriptions are reported, not guessed at.
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tools/fmuhost/archive.h"
#include "tools/fmuhost/model_description.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

#if defined(_WIN32)
// Chosen per platform because std::filesystem::temp_directory_path reads TMP on Windows and TMPDIR
// first on POSIX systems, and the fixture points that variable at its own folder.
const char *const temporaryFolderVariable = "TMP";
#else
const char *const temporaryFolderVariable = "TMPDIR";
#endif

// The expected verdicts spell out the rules: an empty name, a leading '/', a drive letter with or
// without a slash, any ':' at all, and a '..' component split by '/' or '\\' are refused. Even
// 'a/..', which stays inside, is refused. A '..' that only starts a component, as in 'a/..b/c', is
// allowed, and so is a trailing '/'.
TEST(ArchiveEntryName, OnlyRelativeNamesInsideTheFolderAreSafe) {
  struct Case {
    const char *name;
    bool safe;
  } cases[] = {
      {"modelDescription.xml", true},
      {"binaries/linux64/a.so", true},
      {"resources/", true},
      {"a/..b/c", true},
      {"", false},
      {"/etc/passwd", false},
      {"../x", false},
      {"a/../../x", false},
      {"a/..", false},
      {"..", false},
      {"a\\..\\x", false},
      {"C:/x", false},
      {"C:x", false},
      {"resources/a:b", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fmuhost::isSafeEntryName(c.name), c.safe);
  }
}

// A zip written with libzip into a test folder; the temporary folder
// (TMPDIR, TMP on Windows) points into that folder too, so that the unpacked
// folders can be counted without seeing those of other processes.
class ZipFixture : public testing::Test {
protected:
  // The tmp subfolder must exist before the variable points at it, because temp_directory_path
  // reports an error for a path that is not a directory.
  void SetUp() override {
    fs::create_directories(dir_ / "tmp");
    tmp_.emplace(temporaryFolderVariable, (dir_ / "tmp").string());
  }
  void TearDown() override { tmp_.reset(); }

  // Always writes a.fmu in the test folder and truncates any earlier archive there. A name ending
  // in '/' becomes a folder entry and its content is ignored; any other name becomes a file with
  // the given bytes. Because of ZIP_FL_OVERWRITE, a repeated name replaces the earlier file.
  // Failures are non-fatal expectations tagged with the entry name.
  std::string writeZip(const std::vector<std::pair<std::string, std::string>> &entries) {
    std::string path = (dir_ / "a.fmu").string();
    int error = 0;
    zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr);
    for (const auto &[name, content] : entries) {
      if (name.back() == '/') {
        EXPECT_GE(zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8), 0) << name;
        continue;
      }
      // libzip neither copies nor frees this buffer (last argument 0) and reads it only at
      // zip_close, so the strings in entries must stay alive until then; they do, since entries
      // outlives the call.
      zip_source_t *src = zip_source_buffer(z, content.data(), content.size(), 0);
      EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE), 0) << name;
    }
    // zip_close is where the archive is actually written, so a nonzero result means a.fmu may be
    // missing or incomplete.
    EXPECT_EQ(zip_close(z), 0);
    return path;
  }

  // The fmuhost.* folders in the (test's) temporary folder.
  static std::vector<fs::path> tempFolders() {
    std::vector<fs::path> found;
    for (const auto &e : fs::directory_iterator(fs::temp_directory_path()))
      if (e.path().filename().string().rfind("fmuhost.", 0) == 0) found.push_back(e.path());
    return found;
  }

  testsupport::TempFolder folder_{"archive_test"};
  // Must stay declared after folder_: members initialize in declaration order, and dir_ reads
  // folder_.path().
  fs::path dir_{folder_.path()};
  std::optional<testsupport::ScopedVariable> tmp_;
};

TEST_F(ZipFixture, UnpacksFilesAndEmptyFoldersAndRemovesThemAfterwards) {
  // The 100000-byte file checks that a large entry is unpacked in full. 'resources/' is a folder
  // entry with no files, which must still come out as a folder.
  std::string fmu = writeZip({{"modelDescription.xml", "<x/>"},
                              {"binaries/linux64/u.so", std::string(100000, 'b')},
                              {"resources/", ""}});
  fs::path root;
  {
    fmuhost::ExtractedArchive a(fmu);
    root = a.root();
    EXPECT_TRUE(fs::is_regular_file(root / "modelDescription.xml"));
    EXPECT_EQ(fs::file_size(root / "binaries/linux64/u.so"), 100000u);
    EXPECT_TRUE(fs::is_directory(root / "resources"));
    // file:///C:/... on Windows: the path with '/' and a '/' before its drive.
    std::string resources = (root / "resources").generic_string();
    if (resources.front() != '/') resources.insert(0, 1, '/');
    EXPECT_EQ(a.resourceLocation(), "file://" + resources);
  }
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(ZipFixture, RefusesAnEntryThatClimbsOutAndLeavesNothingBehind) {
  // The archive really holds the entry '../escaped.txt', which would land beside the unpacked
  // folder if names were not checked.
  std::string fmu = writeZip({{"modelDescription.xml", "<x/>"}, {"../escaped.txt", "bad"}});
  // Taken before extraction, so the comparison afterwards shows that the half-made fmuhost.*
  // folder was removed.
  auto before = tempFolders();
  try {
    fmuhost::ExtractedArchive a(fmu);
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_THAT(e.what(), HasSubstr("refusing entry \"../escaped.txt\""));
  }
  // Neither the folder that holds the unpacked folder nor the test folder above it may contain the
  // refused file.
  EXPECT_FALSE(fs::exists(dir_ / "tmp" / "escaped.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "escaped.txt"));
  EXPECT_EQ(tempFolders(), before);
  // Confirms that the test's own tmp folder held no fmuhost.* folder beforehand, so the equality
  // above shows nothing was left behind.
  EXPECT_TRUE(before.empty());
}

TEST_F(ZipFixture, ReportsAFileThatIsNoZip) {
  std::string path = (dir_ / "not.fmu").string();
  // The temporary stream is flushed and closed at the end of this statement, before the
  // constructor opens the file.
  std::ofstream(path) << "plain text";
  try {
    fmuhost::ExtractedArchive a(path);
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_THAT(e.what(), HasSubstr(path + ": cannot open the archive"));
  }
}

// Every message must carry the name passed as the second argument ('md.xml: ') and the specific
// reason. The cases cover broken XML, a wrong root, a wrong version, a missing guid, and a
// modelIdentifier that is a path or starts with a digit. Others are a reference to a missing
// variable and numbers with an inner space, a lone sign, a minus on an unsigned count, only white
// space, or two signs.
TEST(ModelDescriptionReader, RefusesMalformedDescriptions) {
  struct Case {
    const char *text;
    const char *message;
  } cases[] = {
      {"<fmiModelDescription", "not well-formed XML"},
      {"<other/>", "no <fmiModelDescription> element"},
      {"<fmiModelDescription fmiVersion=\"1.0\" guid=\"g\"/>", "fmiVersion is \"1.0\""},
      {"<fmiModelDescription fmiVersion=\"2.0\"/>", "no guid"},
      {"<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><CoSimulation/></fmiModelDescription>",
       "<CoSimulation> has no modelIdentifier"},
      {"<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><ModelVariables>"
       "<ScalarVariable name=\"a\" valueReference=\"x1\"><Real/></ScalarVariable>"
       "</ModelVariables></fmiModelDescription>",
       "bad valueReference \"x1\""},
      {"<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><ModelVariables>"
       "<ScalarVariable name=\"a\" valueReference=\"1\"/></ModelVariables></fmiModelDescription>",
       "variable a has no type element"},
      {"<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><ModelStructure><Derivatives>"
       "<Unknown index=\"1\"/></Derivatives></ModelStructure></fmiModelDescription>",
       "Derivatives index 1 names no variable"},
      {"<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\">"
       "<DefaultExperiment stopTime=\"ten\"/></fmiModelDescription>",
       "DefaultExperiment stopTime: not a number"},
      {"<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\">"
       "<ModelExchange modelIdentifier=\"../../../tmp/outside/Evil\"/></fmiModelDescription>",
       "the modelIdentifier \"../../../tmp/outside/Evil\" of <ModelExchange> is not a C "
       "identifier"},
      {"<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\">"
       "<CoSimulation modelIdentifier=\"/tmp/Evil\"/></fmiModelDescription>",
       "the modelIdentifier \"/tmp/Evil\" of <CoSimulation> is not a C identifier"},
      {"<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\">"
       "<CoSimulation modelIdentifier=\"2fast\"/></fmiModelDescription>",
       "the modelIdentifier \"2fast\" of <CoSimulation> is not a C identifier"},
      {"<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\" numberOfEventIndicators=\"1 2\"/>",
       "bad numberOfEventIndicators \"1 2\""},
      {"<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\" numberOfEventIndicators=\"+\"/>",
       "bad numberOfEventIndicators \"+\""},
      {"<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\" numberOfEventIndicators=\"-1\"/>",
       "bad numberOfEventIndicators \"-1\""},
      {"<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\">"
       "<DefaultExperiment startTime=\" \"/></fmiModelDescription>",
       "DefaultExperiment startTime: not a number"},
      {"<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\">"
       "<DefaultExperiment stopTime=\"+-1\"/></fmiModelDescription>",
       "DefaultExperiment stopTime: not a number"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    try {
      fmuhost::parseModelDescription(c.text, "md.xml");
      // ADD_FAILURE rather than FAIL, so one case that parses does not stop the remaining cases.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
      EXPECT_THAT(e.what(), HasSubstr("md.xml: "));
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

// numberOfContinuousStates is not written here. It comes out as 1 because Derivatives lists one
// unknown: index 3, the third variable der(x), counting from 1. x has no causality or variability,
// so the reader fills in 'local' and 'continuous'. stepSize and coSimulationIdentifier are absent
// and test false.
TEST(ModelDescriptionReader, ReadsKindsVariablesAndDefaults) {
  auto md = fmuhost::parseModelDescription(
      "<fmiModelDescription fmiVersion=\"2.0\" guid=\"{g}\" numberOfEventIndicators=\"2\">"
      "<ModelExchange modelIdentifier=\"m\"/>"
      "<DefaultExperiment startTime=\"1\" stopTime=\"+5e0\"/>"
      "<ModelVariables>"
      "<ScalarVariable name=\"p\" valueReference=\"4294967294\" causality=\"parameter\""
      " variability=\"fixed\"><Real start=\"2.5\"/></ScalarVariable>"
      "<ScalarVariable name=\"x\" valueReference=\"7\"><Integer/></ScalarVariable>"
      "<ScalarVariable name=\"der(x)\" valueReference=\"8\"><Real "
      "derivative=\"2\"/></ScalarVariable>"
      "</ModelVariables><ModelStructure><Derivatives><Unknown index=\"3\"/></Derivatives>"
      "</ModelStructure></fmiModelDescription>",
      "md.xml");
  EXPECT_EQ(md.guid, "{g}");
  EXPECT_EQ(md.modelExchangeIdentifier, "m");
  EXPECT_FALSE(md.coSimulationIdentifier);
  EXPECT_EQ(md.numberOfEventIndicators, 2u);
  EXPECT_EQ(md.numberOfContinuousStates, 1u);
  EXPECT_EQ(md.startTime, 1.0);
  EXPECT_EQ(md.stopTime, 5.0);
  EXPECT_FALSE(md.stepSize);
  ASSERT_EQ(md.variables.size(), 3u);
  const fmuhost::ScalarVariable *p = md.find("p");
  ASSERT_NE(p, nullptr);
  // 4294967294 is one below the largest 32-bit unsigned value, so value references are read over
  // the full unsigned range.
  EXPECT_EQ(p->valueReference, 4294967294u);
  EXPECT_EQ(p->start, "2.5");
  EXPECT_EQ(md.find("x")->type, "Integer");
  EXPECT_EQ(md.find("x")->causality, "local");
  EXPECT_EQ(md.find("x")->variability, "continuous");
  EXPECT_EQ(md.find("y"), nullptr);
}

// Numbers as XML Schema reads them: white space around them (as an
// attribute value may be written), and a '+' before an unsigned integer.
TEST(ModelDescriptionReader, ReadsNumbersWithWhiteSpaceAndPlus) {
  // Spaces, a newline and a tab around a number are accepted. For example, stepSize '\n\t0.5e-1 '
  // reads as 0.05 and valueReference ' 6 ' as 6. A '+' is accepted both on doubles ('+1 ') and on
  // unsigned values ('+5', ' +2').
  auto md = fmuhost::parseModelDescription(
      "<fmiModelDescription fmiVersion=\"2.0\" guid=\"{g}\" numberOfEventIndicators=\" 1\">"
      "<CoSimulation modelIdentifier=\"_m2\"/>"
      "<DefaultExperiment startTime=\" 0\" stopTime=\"+1 \" stepSize=\"\n\t0.5e-1 \""
      " tolerance=\" +1e-6\"/>"
      "<ModelVariables>"
      "<ScalarVariable name=\"a\" valueReference=\"+5\"><Real/></ScalarVariable>"
      "<ScalarVariable name=\"der(a)\" valueReference=\" 6 \"><Real/></ScalarVariable>"
      "</ModelVariables><ModelStructure><Derivatives><Unknown index=\" +2\"/></Derivatives>"
      "</ModelStructure></fmiModelDescription>",
      "md.xml");
  EXPECT_EQ(md.coSimulationIdentifier, "_m2");
  EXPECT_EQ(md.numberOfEventIndicators, 1u);
  EXPECT_EQ(md.numberOfContinuousStates, 1u);
  EXPECT_EQ(md.startTime, 0.0);
  EXPECT_EQ(md.stopTime, 1.0);
  EXPECT_EQ(md.stepSize, 0.05);
  EXPECT_EQ(md.tolerance, 1e-6);
  EXPECT_EQ(md.find("a")->valueReference, 5u);
  EXPECT_EQ(md.find("der(a)")->valueReference, 6u);
}

// canHandleVariableCommunicationStepSize: false unless the description says
// "true" (or "1", as xs:boolean allows).
TEST(ModelDescriptionReader, ReadsWhetherTheStepMayVary) {
  // An absent attribute reads as false, and ' 1 ' shows that white space is trimmed before the
  // boolean is read.
  struct Case {
    const char *attribute;
    bool variable;
  } cases[] = {{"", false},
               {" canHandleVariableCommunicationStepSize=\"false\"", false},
               {" canHandleVariableCommunicationStepSize=\"true\"", true},
               {" canHandleVariableCommunicationStepSize=\" 1 \"", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.attribute);
    auto md = fmuhost::parseModelDescription(
        std::string("<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\">"
                    "<CoSimulation modelIdentifier=\"m\"") +
            c.attribute + "/></fmiModelDescription>",
        "md.xml");
    EXPECT_EQ(md.canHandleVariableCommunicationStepSize, c.variable);
  }
}

} // namespace
