// The vessel model evaluated through the driver.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/ModelInstanceData.h"
#include "model/model.h"
#include "source/dsblock5/dsblock.h"
#include "source/runtime_messages.h"

namespace {

// One runtime message as the hook receives it; sawError counts only level 2 as an error.
struct Message {
  std::string text;
  int level;
};
// Shared by every test in this file: SetUp clears it and captureMessage appends to it. Several
// tests clear it again after the initial call, so that only the messages of the call under test
// are checked.
std::vector<Message> messages;

// Installed as the runtime message hook in SetUp and removed in TearDown; the middle argument is
// not used.
void captureMessage(const char *text, int, int level) { messages.push_back({text, level}); }

// Needs an exact match of the whole text at level 2. One failure can produce several messages,
// such as the time line and the model line, so each is looked for separately.
bool sawError(const std::string &text) {
  for (const Message &m : messages)
    if (m.level == 2 && m.text == text) return true;
  return false;
}

// One vessel instance with the start values of declare_ and the settings of
// dssettings_, as the FMI layer prepares it.
class VesselTest : public ::testing::Test {
protected:
  // The order matters. declare_ replaces the -7.0 contents with the start values, leaving DP at
  // {2.0, 0.1, 3.0}, which the expectations below rely on. dssettings_ then fills DUSER and IUSER
  // before the instance data is pointed at them.
  void SetUp() override {
    messages.clear();
    setRuntimeMessageHook(&captureMessage);
    initInstanceData(&data);
    declare_(X, DP, U, nominals, nullptr, &QiErr, 0, nullptr);
    dssettings_(DUSER, IUSER);
    data.duser = DUSER;
    data.iuser = IUSER;
  }
  void TearDown() override {
    resetInstanceData(&data);
    setRuntimeMessageHook(nullptr);
  }

  // QiErr is reset before each call, so the returned value is the error status of this call only.
  // computedLevel is kept between calls, so repeating a request at a level already reached
  // computes nothing, as ReachedLevelWithoutEventComputesNothing shows.
  int32_t call(int32_t request) {
    int32_t req = request;
    QiErr = 0;
    dsblockInstance_(&req, &computedLevel, &time, X, nullptr, U, DP, nullptr, nullptr, F, Y, W, Z,
                     DUSER, IUSER, nullptr, &data, &QiErr);
    return QiErr;
  }
  // A setter of the FMI layer: the value changed, so must the change count.
  void parameterChanged() {
    // Bumping the change count makes the model recompute its cached 1/vornSurface, as
    // ReciprocalIsRecomputedOnlyAfterAParameterChange shows. Zeroing computedLevel makes the next
    // request evaluate again.
    IUSER[kIuserChangeCount] += 1;
    computedLevel = 0;
  }

  std::unique_ptr<ModelInstanceData> holder{new ModelInstanceData};
  ModelInstanceData &data = *holder;
  double time = 0.0;
  // The -7.0 values are overwritten by declare_ in SetUp. The tests use X[0] as the level, U[0] as
  // the input rate, and DP[0] and DP[2] as the surface and the initial level named in the error
  // texts.
  double X[1] = {-7.0};
  double U[1] = {-7.0};
  double DP[3] = {-7.0, -7.0, -7.0};
  double nominals[1] = {-7.0};
  double F[1] = {0.0};
  double Y[2] = {0.0, 0.0};
  double W[2] = {0.0, 0.0};
  double Z[1] = {0.0};
  double DUSER[kDuserSize] = {};
  int32_t IUSER[kIuserSize] = {};
  // Stays -1 until the first call, which leaves it at 0.
  int32_t computedLevel = -1;
  int32_t QiErr = 0;
};

const double kOutflow = 0.1 * std::sqrt(58.86);

// Request 0 sets the state from the initial level 3.0. With inputRate 0 and vornSurface 2, the
// derivative is (0 - 0.767203) / 2, about -0.3836. W[0] holds 9.81 and W[1] mirrors F[0].
TEST_F(VesselTest, InitialCallWithDefaultParameters) {
  EXPECT_EQ(call(0), 0);
  EXPECT_DOUBLE_EQ(X[0], 3.0);
  EXPECT_DOUBLE_EQ(Y[0], 3.0);
  EXPECT_NEAR(Y[1], kOutflow, 1e-14);
  EXPECT_DOUBLE_EQ(W[0], 9.81);
  EXPECT_NEAR(F[0], -kOutflow / 2.0, 1e-14);
  EXPECT_EQ(W[1], F[0]);
  EXPECT_EQ(computedLevel, 0);
  EXPECT_EQ(data.initial, 1); // the pending initial flag is restored
  EXPECT_TRUE(messages.empty());
}

TEST_F(VesselTest, DerivativeFollowsStateAndInput) {
  ASSERT_EQ(call(0), 0);
  struct Case {
    double level;
    double inputRate;
  };
  // For example, level 4 with inputRate 0.2 gives outflow 0.1 * sqrt(78.48), about 0.8859, and
  // derivative (0.2 - 0.8859) / 2, about -0.343.
  const Case cases[] = {{0.0, 0.0}, {0.0, 1.0}, {1.0, 0.5}, {4.0, 0.2}};
  for (const Case &c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + ", inputRate " + std::to_string(c.inputRate));
    X[0] = c.level;
    U[0] = c.inputRate;
    // Resetting the level already computed is needed, or request 2 would find nothing left to do.
    computedLevel = 0;
    EXPECT_EQ(call(2), 0);
    const double outflow = 0.1 * std::sqrt(19.62 * c.level);
    EXPECT_NEAR(Y[1], outflow, 1e-14);
    EXPECT_EQ(Y[0], c.level);
    EXPECT_NEAR(F[0], (c.inputRate - outflow) / 2.0, 1e-14);
    EXPECT_EQ(W[1], F[0]);
    EXPECT_EQ(computedLevel, 2);
  }
}

TEST_F(VesselTest, NegativeLevelRaisesTheSqrtError) {
  ASSERT_EQ(call(0), 0);
  messages.clear();
  // A level just below zero: 19.62 * -1e-12 gives the -1.962e-11 quoted in the message, and time
  // 0.5 appears in the first error line.
  X[0] = -1e-12;
  computedLevel = 0;
  time = 0.5;
  EXPECT_EQ(call(1), 1);
  // status 1 marks a model error on the instance.
  EXPECT_EQ(data.status, 1);
  EXPECT_TRUE(sawError("Error: The following error was detected at time: 0.5"));
  EXPECT_TRUE(sawError("\nModel error - sqrt (19.62*_StatesForOutputs.level) = sqrt "
                       "(-1.962e-11)\n"));
  // A later evaluation at a valid level succeeds again.
  X[0] = 1.0;
  EXPECT_EQ(call(1), 0);
}

TEST_F(VesselTest, NegativeInitialLevelRaisesTheSqrtErrorOfTheInitialValues) {
  // An initial level of -1 fails while the initial values are computed: sqrt(19.62 * -1) =
  // sqrt(-19.62).
  DP[2] = -1.0;
  EXPECT_EQ(call(0), 1);
  EXPECT_TRUE(sawError("\nModel error - sqrt (19.62*initialLevel) = sqrt (-19.62)\n"));
}

TEST_F(VesselTest, ZeroVornSurfaceRaisesTheReciprocalError) {
  ASSERT_EQ(call(0), 0);
  messages.clear();
  // Only after parameterChanged is the reciprocal recomputed, so the zero surface shows up as the
  // error in 1.0 / vornSurface.
  DP[0] = 0.0;
  parameterChanged();
  EXPECT_EQ(call(2), 1);
  EXPECT_TRUE(sawError("\nModel error - division by zero: (1.0) / (vornSurface) = (1) / (0)\n"));
}

TEST_F(VesselTest, ZeroVornSurfaceAtTheInitialCallRaisesTheDivisionError) {
  // On the initial call the derivative itself divides by the surface. Its numerator is 0 -
  // 0.767203, the negated kOutflow.
  DP[0] = 0.0;
  EXPECT_EQ(call(0), 1);
  EXPECT_TRUE(sawError("\nModel error - division by zero: "
                       "(inputRate-holeSurface*sqrt(19.62*_StatesForOutputs.level)) / "
                       "(vornSurface) = (-0.767203) / (0)\n"));
}

TEST_F(VesselTest, ReciprocalIsRecomputedOnlyAfterAParameterChange) {
  ASSERT_EQ(call(0), 0);
  // The derivative still uses 1/2 until the change count moves; afterwards it uses 1/4, so the
  // expected F[0] falls from -0.3836 to -0.1918.
  DP[0] = 4.0; // changed without the change count: the cache still holds 1/2
  computedLevel = 0;
  ASSERT_EQ(call(2), 0);
  EXPECT_NEAR(F[0], -kOutflow / 2.0, 1e-14);
  parameterChanged();
  ASSERT_EQ(call(2), 0);
  EXPECT_NEAR(F[0], -kOutflow / 4.0, 1e-14);
}

TEST_F(VesselTest, ReachedLevelWithoutEventComputesNothing) {
  ASSERT_EQ(call(0), 0);
  ASSERT_EQ(call(1), 0);
  ASSERT_EQ(computedLevel, 1);
  X[0] = 2.0;
  // The -1.0 sentinels show that the repeated request 1 wrote no output.
  Y[0] = Y[1] = F[0] = -1.0;
  EXPECT_EQ(call(1), 0);
  EXPECT_EQ(computedLevel, 1);
  EXPECT_EQ(Y[0], -1.0);
  EXPECT_EQ(Y[1], -1.0);
  EXPECT_EQ(F[0], -1.0);
}

// The level sections of the equations themselves (the driver would turn
// computedLevel into the request afterwards): which run, decided by the
// request, the level already computed, an event call and the event phase.
TEST_F(VesselTest, LevelSectionsRunByDemandLevelAndEvent) {
  // Each row gives the request, the level before the call, the event flag and phase, the level
  // expected afterwards, and whether the sections ran. For example, request 15 at level 0 computes
  // and leaves level 3, while request 15 at level 15 computes nothing. An event phase of -1 leaves
  // the level and outputs untouched.
  ASSERT_EQ(call(0), 0);
  const struct {
    int32_t request;
    int32_t before;
    int32_t eventFlag;
    int32_t eventPhase;
    int32_t after;
    bool outputs; // the outputs and the derivative computed
  } cases[] = {
      {1, 0, 0, 0, 1, true},   {2, 0, 0, 0, 2, true},     {3, -1, 0, 0, 3, true},
      {2, 1, 0, 0, 2, false},  {1, 1, 0, 0, 1, false},    {3, 2, 0, 0, 3, false},
      {15, 0, 0, 0, 3, true},  {15, 15, 0, 0, 15, false}, {0, -1, 0, 0, -1, false},
      {-1, 0, 0, 0, 0, false}, {4, 15, 0, 0, 3, true},    {4, 3, 0, 2, 3, true},
      {5, 3, 1, 0, 3, true},   {1, 2, 1, 4, 3, true},     {5, 0, 0, 3, 3, true},
      {2, 0, 1, -1, 0, false}, {4, 0, 0, -1, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("request " + std::to_string(c.request) + ", level " + std::to_string(c.before) +
                 ", eventFlag " + std::to_string(c.eventFlag) + ", eventPhase " +
                 std::to_string(c.eventPhase));
    // Every row clears the instance flags and sets X and the -1 sentinels again, so no row depends
    // on the one before.
    data.initial = 0;
    data.relationChanged = 0;
    data.eventFlag = c.eventFlag;
    data.eventPhase = c.eventPhase;
    data.needPass = 0;
    data.sectionFlag = 0;
    X[0] = 2.0;
    Y[0] = Y[1] = F[0] = W[1] = -1.0;
    int32_t request = c.request;
    int32_t level = c.before;
    QiErr = 0;
    dsequations_(&request, &level, &time, X, nullptr, U, DP, nullptr, nullptr, F, Y, W, Z, DUSER,
                 IUSER, nullptr, &data, &QiErr);
    EXPECT_EQ(level, c.after);
    EXPECT_EQ(request, c.request);
    EXPECT_EQ(QiErr, 0);
    // Every row expects sectionFlag to become 1, whether or not the outputs were computed.
    EXPECT_EQ(data.sectionFlag, 1);
    EXPECT_EQ(data.needPass, 0);
    if (c.outputs) {
      EXPECT_EQ(Y[0], 2.0);
      // Exact equality holds because the model evaluates the same expression on the same inputs.
      EXPECT_EQ(Y[1], 0.1 * std::sqrt(19.62 * 2.0));
      EXPECT_EQ(F[0], 0.5 * (0.0 - 0.1 * std::sqrt(19.62 * 2.0)));
      EXPECT_EQ(W[1], F[0]);
    } else {
      EXPECT_EQ(Y[0], -1.0);
      EXPECT_EQ(Y[1], -1.0);
      EXPECT_EQ(F[0], -1.0);
      EXPECT_EQ(W[1], -1.0);
    }
  }
}

TEST_F(VesselTest, PhaseMinusOneSuppressesTheLevelSections) {
  ASSERT_EQ(call(0), 0);
  X[0] = 2.0;
  Y[0] = Y[1] = F[0] = -1.0;
  // Phase -1 suppresses the level sections, and the call resets the phase to 0.
  data.eventPhase = -1;
  EXPECT_EQ(call(5), 0);
  EXPECT_EQ(Y[0], -1.0);
  EXPECT_EQ(F[0], -1.0);
  EXPECT_EQ(data.eventPhase, 0);
}

TEST_F(VesselTest, HomotopyIsNotTriedForAModelWithoutIt) {
  // The initial call fails on the negative initial level. No message at level 0 and an untouched
  // inHomotopy show that no homotopy attempt was made.
  DP[2] = -1.0;
  EXPECT_EQ(call(0), 1);
  for (const Message &m : messages) EXPECT_NE(m.level, 0) << m.text;
  EXPECT_EQ(data.inHomotopy, 0);
}

// ---------------------------------------------------------------------------
// Sizes, start values, settings and constants.
// ---------------------------------------------------------------------------

TEST(VesselModel, SizeFunctionsReportTheModelDimensions) {
  ModelDimensions d;
  // Filling with 0x55 bytes makes every field a function does not write read 0x55555555. The
  // memcmp checks assume ModelDimensions is a run of int32_t fields in the order passed.
  std::memset(&d, 0x55, sizeof d);
  dsinstancesizes_(&d.nx, &d.dim2, &d.nu, &d.ny, &d.nw, &d.np, &d.nstr, &d.nzpairs, &d.nrel,
                   &d.dim10, &d.dim11, &d.numExtra1, &d.numExtra2);
  const int32_t expected[13] = {1, 0, 1, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&d, expected, sizeof expected), 0);

  ModelDimensions k;
  std::memset(&k, 0x55, sizeof k);
  dskernelsizes_(&k.nx, &k.dim2, &k.nu, &k.ny, &k.nw, &k.np, &k.nstr, &k.nzpairs, &k.nrel, &k.dim10,
                 &k.dim11);
  // dskernelsizes_ writes eleven values and dsvarsizes_ nine, so only those prefixes are compared.
  EXPECT_EQ(std::memcmp(&k, expected, 11 * sizeof(int32_t)), 0);
  EXPECT_EQ(k.numExtra1, 0x55555555); // only eleven written

  ModelDimensions v;
  std::memset(&v, 0x55, sizeof v);
  dsvarsizes_(&v.nx, &v.dim2, &v.nu, &v.ny, &v.nw, &v.np, &v.nstr, &v.nzpairs, &v.nrel);
  EXPECT_EQ(std::memcmp(&v, expected, 9 * sizeof(int32_t)), 0);
  EXPECT_EQ(v.dim10, 0x55555555);

  int32_t extra[10];
  dsextrasizes_(&extra[0], &extra[1], &extra[2], &extra[3], &extra[4], &extra[5], &extra[6],
                &extra[7], &extra[8], &extra[9]);
  // Of the ten extra sizes, only the sixth is nonzero, at 2.
  const int32_t expectedExtra[10] = {0, 0, 0, 0, 0, 2, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(extra, expectedExtra, sizeof extra), 0);
}

TEST(VesselModel, StructCountByKind) {
  // Kinds 2 and 3 give one structure and kind 6 gives fifteen; all other kinds listed, including
  // -1, give zero.
  const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, 0},  {2, 1}, {3, 1}, {4, 0},
                                               {5, 0}, {6, 15}, {7, 0}, {-1, 0}};
  for (auto [kind, count] : cases) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(dsstructcount_(kind), count);
  }
}

TEST(VesselModel, DeclareWritesStartValuesOnlyWhereGiven) {
  // The 9.0 sentinels and QiErr 42 show which outputs declare_ writes; QiErr is left untouched.
  double X[1] = {9.0}, DP[3] = {9.0, 9.0, 9.0}, U[1] = {9.0}, N[1] = {9.0};
  int32_t QiErr = 42;
  declare_(X, DP, U, N, nullptr, &QiErr, 3, nullptr);
  EXPECT_EQ(DP[0], 2.0);
  EXPECT_EQ(DP[1], 0.1);
  EXPECT_EQ(DP[2], 3.0);
  EXPECT_EQ(X[0], 0.0);
  EXPECT_EQ(U[0], 0.0);
  EXPECT_EQ(N[0], 0.0);
  EXPECT_EQ(QiErr, 42);

  double P2[3] = {9.0, 9.0, 9.0};
  // Null arrays are accepted here, and the parameter start values are still written.
  declare_(nullptr, P2, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(P2[2], 3.0);
  N[0] = 9.0;
  // declareVariables_ takes no nominals array, so N keeps its sentinel.
  declareVariables_(X, DP, U, nullptr, &QiErr, 0, nullptr);
  EXPECT_EQ(N[0], 9.0);
}

TEST(VesselModel, SettingsWriteTheWorkArrays) {
  double DUSER[kDuserSize] = {5, 5, 5, 5, 5, 5};
  int32_t IUSER[kIuserSize];
  for (int32_t &v : IUSER) v = 5;
  dssettings_(DUSER, IUSER);
  // Only indices 0, 1, 3 and 4 of DUSER and the kIuserInlineSetting entry of IUSER are written;
  // everything else keeps the 5.
  const double expectedD[kDuserSize] = {0.0, 1.0, 5, 0.0, 0.0, 5};
  for (int k = 0; k < kDuserSize; ++k) EXPECT_EQ(DUSER[k], expectedD[k]) << k;
  for (int k = 0; k < kIuserSize; ++k) EXPECT_EQ(IUSER[k], k == kIuserInlineSetting ? 0 : 5) << k;
}

TEST(VesselModel, ConstantsAndStubs) {
  int32_t (*const ints[])() = {dsconst01_, dsconst02_, dsconst03_, dsconst04_,
                               dsconst05_, dsconst06_, dsconst07_};
  const int32_t intValues[] = {0, 1, 0, 0, 0, 0, 1};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(ints[k](), intValues[k]) << k;
  EXPECT_EQ(dsconst08_(), -1.0);
  int32_t (*const ones[])() = {dsconst09_, dsconst10_, dsconst11_, dsconst12_,
                               dsconst13_, dsconst14_, dsconst15_, dsconst16_};
  for (auto f : ones) EXPECT_EQ(f(), 1);
  // The sparse solver entry points return -1.
  EXPECT_EQ(OdeSparse(nullptr, 1, 1, 1), -1);
  EXPECT_EQ(OdeSlsSetSparseJacFn(nullptr, nullptr), -1);
  EXPECT_EQ(OdeSlsGetNumJacEvals(nullptr, nullptr), -1);
  EXPECT_EQ(dszerovalue_(nullptr), 0.0);
  EXPECT_EQ(dszerohook_(), 0);
}

TEST(VesselModel, DefaultSectionHookMakesTheCallWordNonNegative) {
  const struct {
    int32_t before;
    int32_t after;
  } cases[] = {{-5, 5}, {7, 7}, {0, 0}, {INT32_MIN, INT32_MAX}};
  // The hook sets flags on the shared defaultInstanceData, so they are saved and restored for the
  // tests that follow.
  const int32_t savedInitial = defaultInstanceData.initial;
  const int32_t savedEventFlag = defaultInstanceData.eventFlag;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.before);
    int32_t IUSER[kIuserSize] = {};
    IUSER[kIuserCallWord] = c.before;
    dsdefaultsectionhook_(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, IUSER, nullptr, 0, 1, 1, 0);
    EXPECT_EQ(IUSER[kIuserCallWord], c.after);
    EXPECT_EQ(defaultInstanceData.initial, 1);
    EXPECT_EQ(defaultInstanceData.eventFlag, 1);
  }
  defaultInstanceData.initial = savedInitial;
  defaultInstanceData.eventFlag = savedEventFlag;
}

} // namespace
