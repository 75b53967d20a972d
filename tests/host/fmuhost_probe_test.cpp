// fmuhost with units it did not come with, each probing one thing (see
// probe_unit/probe_unit.cpp): a modelIdentifier that leads out of the
// archive, chattering state events, times far from zero, an event just
// before an output point, a unit that cannot vary its communication step,
// names with a comma or an '=', numbers in the description with white space
// and '+', a long message.
#include "tests/host/fmuhost_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace fmuhost_test;
using testing::HasSubstr;
using testing::Not;

// The probe's archive with its description changed by `changes` (each text
// replaced by another), in `dir`.
fs::path probeArchive(const ScratchFolder &dir,
                      const std::vector<std::pair<std::string, std::string>> &changes) {
  std::string description = slurp(PROBE_UNIT_DESCRIPTION);
  for (const auto &[from, to] : changes) {
    EXPECT_THAT(description, HasSubstr(from));
    description = replaced(description, from, to);
  }
  const fs::path fmu = dir.path / "probe.fmu";
  writeArchive(fmu, {{"modelDescription.xml", description},
                     {libraryMember("probe_unit"), slurp(PROBE_UNIT_SO_PATH)}});
  return fmu;
}

// A modelIdentifier is a C identifier: one that climbs out of
// binaries/<platform>/ to a library elsewhere is refused, and that library is
// never loaded (it would print a trajectory).
TEST(FmuhostProbe, ModelIdentifierThatLeadsOutOfTheArchiveIsRefused) {
  ScratchFolder dir;
  fs::create_directories(dir.path / "outside");
  fs::copy_file(PROBE_UNIT_SO_PATH, dir.path / ("outside/Evil" + suffix));
  std::string climb;
  for (int i = 0; i < 16; ++i) climb += "../";
  const std::string id = climb + (dir.path / "outside/Evil").relative_path().generic_string();
  const std::string description =
      replaced(slurp(PROBE_UNIT_DESCRIPTION), "modelIdentifier=\"probe_unit\"",
               "modelIdentifier=\"" + id + "\"");
  const fs::path fmu = dir.path / "evil.fmu";
  writeArchive(fmu, {{"modelDescription.xml", description},
                     {"binaries/" + platform + "/placeholder", "nothing"}});
  for (const char *mode : {"me", "cs"}) {
    SCOPED_TRACE(mode);
    Result r = runFmuhost(std::string("--mode ") + mode + " " + fmu.string());
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("evil.fmu: modelDescription.xml: the modelIdentifier \"" + id +
                                 "\" of <ModelExchange> is not a C identifier"));
  }
}

// x' = -s, each event at z = x setting s = sign(x): from t = 0.5 on every
// event comes an event tolerance after the one before.  The run ends there
// with a message naming the time, the count and the indicator, instead of
// crawling on for days.
TEST(FmuhostProbe, ChatteringStateEventsEndTheRun) {
  Result r = runFmuhost(std::string("--mode me --set probe=1 --vars x ") + PROBE_UNIT_FMU_PATH);
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("fmuhost: the state events do not move the time on: 101 events "
                               "in a row at t = 0.5"));
  EXPECT_THAT(r.err, HasSubstr("the last by event indicator 0 (counted from 0)\n"));
  Csv t = parseCsv(r.out);
  ASSERT_EQ(t.rows.size(), 51u) << r.out;
  EXPECT_EQ(t.number(50, "time"), 0.5);
  EXPECT_NEAR(t.number(50, "x"), 0, 1e-9);
  EXPECT_EQ(t.number(50, "events"), 1);
}

// A unit that ends the process in the middle of a run, in either mode: by
// exit(0), the rows computed so far are written whole and the run ends with
// exit status 1 and a message; by abort() or a crash, the process ends as
// the system ends it (by the signal on POSIX systems; with 3 and with the
// exception's code on Windows), its status kept.  Either way the unpacked
// archive is gone.
TEST(FmuhostProbe, UnitThatEndsTheProcessLeavesNothingBehind) {
  struct Case {
    const char *failure;
    int exitStatus;
    const char *message;
  } cases[] = {
      {"1", 1, "fmuhost: the unit ended the process (it called exit) at t = "},
      {"2", abortedStatus, ""},
      {"3", crashedStatus, ""},
      {"4", overflowedStatus, ""},
  };
  for (const char *mode : {"cs", "me"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(mode) + ", failure " + c.failure);
      ScratchFolder tmp("tmp");
      Result r = runFmuhost(std::string("--mode ") + mode + " --interval 0.1 --set failAt=0.5" +
                                " --set failure=" + c.failure + " " + PROBE_UNIT_FMU_PATH,
                            inTemporaryFolder(tmp.path));
      EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
      EXPECT_THAT(r.err, HasSubstr(c.message));
      EXPECT_TRUE(fs::is_empty(tmp.path));
      if (c.exitStatus != 1) continue;
      EXPECT_THAT(r.err, HasSubstr("; the run did not finish\n"));
      // The rows up to the failure: 0 ... 0.5 in Co-Simulation (the step
      // from 0.5 fails), 0 ... 0.4 in Model Exchange (the step to 0.5).
      Csv t = parseCsv(r.out);
      ASSERT_EQ(t.rows.size(), mode[0] == 'c' ? 6u : 5u) << r.out;
      EXPECT_EQ(r.out.back(), '\n');
    }
  }
}

// Far from time 0 a step or an interval of a few units in the time's last
// place would merge points of the grid (rows lost, steps longer than asked
// for): refused before the run with the option, the time and the shortest
// spacing.  A step just long enough gives every row.
TEST(FmuhostProbe, StepsTooShortForTheTimesAreRefused) {
  ScratchFolder dir;
  struct Case {
    const char *start, *options;
    const char *message;
  } cases[] = {
      {"1e15", "--step 0.125 --stop 1000000000000002",
       "fmuhost: --step 0.125: steps this close merge at the start time 1e+15, where times "
       "closer than a few units in their last place count as one; give a --step of at least "
       "1.138178419700127\n"},
      {"1e9", "--step 5e-7 --stop 1000000000.000005",
       "fmuhost: --step 5e-07: steps this close merge at the start time 1000000000, "},
      {"1e9", "--step 2e-6 --interval 5e-7 --stop 1000000000.00001",
       "fmuhost: --interval 5e-07: output rows this close merge at the start time 1000000000, "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.options);
    const fs::path fmu =
        probeArchive(dir, {{"startTime=\"0\"", std::string("startTime=\"") + c.start + "\""}});
    for (const char *mode : {"me", "cs"}) {
      Result r = runFmuhost(std::string("--mode ") + mode + " " + c.options + " " + fmu.string());
      EXPECT_EQ(r.exitStatus, 2) << r.out;
      EXPECT_THAT(r.err, HasSubstr(c.message));
      EXPECT_EQ(r.out, "");
    }
  }

  // Steps of 1.25 (ten units in the last place) from 1e15: all 17 rows, one
  // step each: in Model Exchange one RK4 step of x' = -x multiplies x by
  // 1 + z + z^2/2 + z^3/6 + z^4/24 with z = -1.25, in Co-Simulation the probe
  // by exp(-1.25).
  const fs::path fmu = probeArchive(dir, {{"startTime=\"0\"", "startTime=\"1e15\""}});
  const double z = -1.25;
  for (const char *mode : {"me", "cs"}) {
    SCOPED_TRACE(mode);
    const double factor =
        mode[0] == 'm' ? 1 + z + z * z / 2 + z * z * z / 6 + z * z * z * z / 24 : std::exp(z);
    Result r = runFmuhost(std::string("--mode ") + mode +
                          " --vars x --step 1.25 --stop 1000000000000020 " + fmu.string());
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    Csv t = parseCsv(r.out);
    ASSERT_EQ(t.rows.size(), 17u) << r.out;
    for (std::size_t k = 0; k < t.rows.size(); ++k) {
      SCOPED_TRACE(k);
      const double expected = std::pow(factor, static_cast<double>(k));
      EXPECT_EQ(t.number(k, "time"), 1e15 + 1.25 * static_cast<double>(k));
      EXPECT_NEAR(t.number(k, "x"), expected, 1e-12 * expected);
    }
  }
}

// Rows a millisecond apart at 1e9 s: each prints its own time, the grid's
// point as it is (shortest text that reads back the same double), and its
// own value.
TEST(FmuhostProbe, RowsFarFromZeroPrintDistinctTimes) {
  ScratchFolder dir;
  const fs::path fmu =
      probeArchive(dir, {{"startTime=\"0\" stopTime=\"1\" stepSize=\"0.01\"",
                          "startTime=\"1e9\" stopTime=\"1000000000.01\" stepSize=\"0.001\""}});
  Result r = runFmuhost("--mode me --vars x " + fmu.string());
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  Csv t = parseCsv(r.out);
  ASSERT_EQ(t.rows.size(), 11u) << r.out;
  std::set<std::string> times, values;
  for (std::size_t k = 0; k < t.rows.size(); ++k) {
    SCOPED_TRACE(k);
    times.insert(t.cell(k, "time"));
    values.insert(t.cell(k, "x"));
    const double time = k < 10 ? 1e9 + static_cast<double>(k) * 0.001 : 1000000000.01;
    EXPECT_EQ(t.number(k, "time"), time);
    EXPECT_NEAR(t.number(k, "x"), std::exp(-(time - 1e9)), 1e-12);
  }
  EXPECT_EQ(times.size(), 11u);
  EXPECT_EQ(values.size(), 11u);
}

// A state event (probe 2) or a time event (probe 3) next to an output point:
// the point keeps its row, at its own time, with the values of the side of
// the event that the event's time gives (after an event just before it,
// before one just after it), also at the stop time (one row, not two).
TEST(FmuhostProbe, EventNextToAnOutputPointLeavesItsRowInPlace) {
  struct Case {
    const char *c;
    double eventTime; // the first row after the event
  } cases[] = {{"0.49999999999", 0.5},
               {"0.99999999999", 1.0},
               {"0.5000000000001", 0.6},
               {"0.499999999996", 0.5},
               {"0.500000000004", 0.6},
               {"0.5", 0.5},
               {"0.7", 0.7}};
  for (const char *probe : {"2", "3"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(probe[0] == '2' ? "state" : "time") + " event at " + c.c);
      Result r = runFmuhost(std::string("--mode me --interval 0.1 --set probe=") + probe +
                            " --set c=" + c.c + " " + PROBE_UNIT_FMU_PATH);
      ASSERT_EQ(r.exitStatus, 0) << r.err;
      Csv t = parseCsv(r.out);
      ASSERT_EQ(t.rows.size(), 11u) << r.out;
      for (std::size_t j = 0; j < t.rows.size(); ++j) {
        SCOPED_TRACE(j);
        const double time = static_cast<double>(j) * 0.1;
        EXPECT_NEAR(t.number(j, "time"), time, 1e-15); // the grid's point, not the event's
        EXPECT_EQ(t.number(j, "events"), time >= c.eventTime - 1e-12 ? 1 : 0);
      }
    }
  }
}

// canHandleVariableCommunicationStepSize="false" (the probe refusing any
// step that differs bit for bit from its first): every call takes the step
// as given, and options that would need another step are refused before
// the run.  A unit that can vary its step gets the step as given wherever
// the grid allows, and a shorter one only to reach an output point.
TEST(FmuhostProbe, CommunicationStepIsTakenAsGiven) {
  ScratchFolder dir;
  const fs::path fixed = probeArchive(dir, {{"canHandleVariableCommunicationStepSize=\"true\"",
                                             "canHandleVariableCommunicationStepSize=\"false\""}});
  struct Case {
    const char *options;
    bool canVary;
    int exitStatus;
    std::size_t rows;
    double steps; // fmi2DoStep calls; with otherSteps those whose step differs from the first
    bool stepVaries;
    const char *message;
  } cases[] = {
      {"--step 0.3 --stop 3", false, 0, 11, 10, false, ""},
      {"--step 0.3 --stop 3 --interval 0.6", false, 0, 6, 10, false, ""},
      {"--step 0.01 --stop 10", false, 0, 1001, 1000, false, ""},
      {"--step 0.1 --stop 10000 --interval 0.3", false, 0, 33335, 100000, false, ""},
      {"--step 0.3 --stop 3 --interval 0.5", false, 2, 0, 0, false,
       "fmuhost: --interval 0.5: the unit cannot vary its communication step "
       "(canHandleVariableCommunicationStepSize is false), so the interval must be a whole "
       "number of steps 0.3\n"},
      {"--step 0.3 --interval 0.1 --stop 3", false, 2, 0, 0, false, "--interval 0.1: "},
      {"--step 0.3", false, 2, 0, 0, false,
       "fmuhost: the default experiment's stopTime 1: the unit cannot vary its communication "
       "step (canHandleVariableCommunicationStepSize is false), so the stop time must lie a "
       "whole number of steps 0.3 after the start time 0\n"},
      {"--step 0.01 --stop 10", true, 0, 1001, 1000, false, ""},
      {"--step 0.3 --stop 3 --interval 0.5", true, 0, 7, 14, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.canVary ? " (can vary)" : " (cannot vary)"));
    Result r = runFmuhost(
        std::string("--mode cs --vars x ") + c.options + " " +
        (c.canVary ? std::string(PROBE_UNIT_FMU_PATH) : "--set fixedStep=1 " + fixed.string()));
    ASSERT_EQ(r.exitStatus, c.exitStatus) << r.err;
    if (c.exitStatus != 0) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
      EXPECT_EQ(r.out, "");
      continue;
    }
    EXPECT_EQ(r.err, "");
    Csv t = parseCsv(r.out);
    ASSERT_EQ(t.rows.size(), c.rows);
    const std::size_t last = t.rows.size() - 1;
    EXPECT_EQ(t.number(last, "steps"), c.steps);
    EXPECT_EQ(t.number(last, "otherSteps") > 0, c.stepVaries);
    EXPECT_NEAR(t.number(last, "x"), std::exp(-t.number(last, "time")), 1e-9);
  }
}

// A failed step's message names the step as it was passed, every digit: a
// step shortened to reach an output point is the difference of two times
// and may differ from the round number in its last bits.
TEST(FmuhostProbe, FailedStepIsNamedAsPassed) {
  Result r = runFmuhost(std::string("--mode cs --set fixedStep=1 --step 0.1 --interval 0.25 ") +
                        PROBE_UNIT_FMU_PATH);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("fmuhost: fmi2DoStep returned fmi2Error at t = 0.2 (communication "
                               "step 0.04999999999999999)\n"));
}

// --vars takes a name with a comma as a whole, or in RFC 4180 quotes inside
// a list; --set takes a name with an '=' (the value follows the last '=').
TEST(FmuhostProbe, NamesWithACommaOrAnEqualsSign) {
  struct Case {
    const char *options;
    std::vector<std::string> extra;
  } cases[] = {
      {"--vars 'A[1,2]'", {"A[1,2]"}},
      {"--vars 'x,\"A[1,2]\",\"w=1\"' --set w=1=5", {"x", "A[1,2]", "w=1"}},
      {"--vars '\"A[1,2]\"' --vars x", {"A[1,2]", "x"}},
      {"--vars '\"w=1\",,' --set 'w=1=5'", {"w=1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    Result r =
        runFmuhost(std::string("--mode cs --stop 0.02 ") + c.options + " " + PROBE_UNIT_FMU_PATH);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    Csv t = parseCsv(r.out);
    std::vector<std::string> header = {"time", "events", "steps", "otherSteps"};
    header.insert(header.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(t.header, header);
    ASSERT_EQ(t.rows.size(), 3u);
    if (t.column("A[1,2]") >= 0) {
      EXPECT_EQ(t.cell(2, "A[1,2]"), "10");
    }
    if (t.column("w=1") >= 0) {
      EXPECT_EQ(t.cell(2, "w=1"), "5");
    }
  }

  for (const char *list : {"'\"A[1,2]'", "'\"A[1,2]\"x'"}) {
    SCOPED_TRACE(list);
    Result r = runFmuhost(std::string("--mode cs --vars ") + list + " " + PROBE_UNIT_FMU_PATH);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_THAT(r.err, HasSubstr("fmuhost: --vars: "));
    EXPECT_EQ(r.out, "");
  }
}

// Numbers of the description with white space around them and a '+' in
// front, as XML Schema reads them.
TEST(FmuhostProbe, NumbersInTheDescriptionWithWhiteSpaceAndPlus) {
  ScratchFolder dir;
  const fs::path fmu =
      probeArchive(dir, {{"numberOfEventIndicators=\"1\"", "numberOfEventIndicators=\" 1\""},
                         {"startTime=\"0\" stopTime=\"1\" stepSize=\"0.01\"",
                          "startTime=\" 0\" stopTime=\"+1 \" stepSize=\"&#10;0.25\""},
                         {"valueReference=\"6\"", "valueReference=\"+6\""},
                         {"<Unknown index=\"2\"", "<Unknown index=\" 2 \""}});
  Result r = runFmuhost("--mode me --set probe=2 --set c=0.6 " + fmu.string());
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  Csv t = parseCsv(r.out);
  ASSERT_EQ(t.rows.size(), 5u) << r.out;
  EXPECT_EQ(t.number(4, "time"), 1.0);
  EXPECT_EQ(t.number(4, "events"), 1);
}

// A message longer than any fixed buffer reaches stderr whole.
TEST(FmuhostProbe, LongMessageIsPrintedWhole) {
  Result r = runFmuhost(std::string("--mode cs --stop 0.02 --set messageLength=12000 ") +
                        PROBE_UNIT_FMU_PATH);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("] probe long: <" + std::string(11998, '.') + ">\n"));
}

} // namespace
