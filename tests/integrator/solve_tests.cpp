// Integration against exact and reference solutions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "tests/integrator/ode_support.h"

using namespace odetest;

namespace {

Problem robertson() {
  Problem p;
  p.rhs = [](double, const double *y, double *yd) {
    yd[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    yd[2] = 3e7 * y[1] * y[1];
    yd[1] = -yd[0] - yd[2];
    return 0;
  };
  p.rtol = 1e-4;
  p.atol = {1e-8, 1e-14, 1e-6};
  return p;
}

Problem vanDerPol(double mu) {
  Problem p;
  p.rhs = [mu](double, const double *y, double *yd) {
    yd[0] = y[1];
    yd[1] = mu * ((1.0 - y[0] * y[0]) * y[1]) - y[0];
    return 0;
  };
  p.rtol = 1e-6;
  p.atol = {1e-6, 1e-6};
  return p;
}

Problem oscillator() {
  Problem p;
  p.rhs = [](double, const double *y, double *yd) {
    yd[0] = y[1];
    yd[1] = -y[0];
    return 0;
  };
  p.rtol = 1e-8;
  p.atol = {1e-10, 1e-10};
  return p;
}

} // namespace

TEST(OdeSolve, DecayFollowsTheExponentialWithBdf) {
  Problem p = decay();
  Integrator ode(p, ODE_BDF, ODE_NEWTON, 0.0, {1.0});
  double worst = 0.0;
  for (int k = 1; k <= 10; ++k) {
    double tret = 0.0;
    ASSERT_EQ(ode.solve(k, &tret), ODE_SUCCESS);
    EXPECT_EQ(tret, k);
    double exact = std::exp(-tret);
    worst = std::max(worst, std::fabs(ode[0] - exact) / exact);
  }
  // The global error of a method that controls the local error: a small
  // multiple of the relative tolerance (local errors add up over the steps).
  EXPECT_LT(worst, 50 * p.rtol);
  EXPECT_TRUE(ode.reports.empty());
  int nsteps = 0;
  ASSERT_EQ(OdeGetNumSteps(ode.mem, &nsteps), ODE_SUCCESS);
  EXPECT_GT(nsteps, 10);
}

TEST(OdeSolve, RobertsonMatchesTheReferenceAndConservesMass) {
  Problem p = robertson();
  Integrator ode(p, ODE_BDF, ODE_NEWTON, 0.0, {1.0, 0.0, 0.0});
  double tout = 0.4;
  for (int k = 0; k <= 10; ++k, tout *= 10.0) {
    double tret = 0.0;
    ASSERT_EQ(ode.solve(tout, &tret), ODE_SUCCESS) << "tout " << tout;
    EXPECT_EQ(tret, tout);
    EXPECT_NEAR(ode[0] + ode[1] + ode[2], 1.0, 1e-12) << "tout " << tout;
    for (int i = 0; i < 3; ++i) EXPECT_GE(ode[i], -1e-10);
  }
  double tret = 0.0;
  ASSERT_EQ(ode.solve(1e11, &tret), ODE_SUCCESS);
  EXPECT_NEAR(ode[0], 2.083340149701255e-8, 20 * (1e-4 * 2.08e-8 + 1e-8));
  EXPECT_NEAR(ode[2], 0.9999999791665050, 20 * (1e-4 + 1e-6));
  EXPECT_TRUE(ode.reports.empty());
}

TEST(OdeSolve, VanDerPolStiffMatchesTheReference) {
  Problem p = vanDerPol(1000.0);
  Integrator ode(p, ODE_BDF, ODE_NEWTON, 0.0, {2.0, 0.0});
  double tret = 0.0;
  ASSERT_EQ(OdeSetMaxNumSteps(ode.mem, 100000), ODE_SUCCESS);
  ASSERT_EQ(ode.solve(3000.0, &tret), ODE_SUCCESS);
  EXPECT_EQ(tret, 3000.0);
  EXPECT_NEAR(ode[0], -1.51060693674411, 1e-3);
  EXPECT_NEAR(ode[1], 1.17838000073e-3, 1e-5);
}

TEST(OdeSolve, AdamsFunctionalFollowsTheHarmonicOscillator) {
  Problem p = oscillator();
  Integrator ode(p, ODE_ADAMS, ODE_FUNCTIONAL, 0.0, {1.0, 0.0});
  double maxErr = 0.0;
  int maxOrder = 0;
  for (int k = 1; k <= 40; ++k) {
    double t = 0.5 * k;
    double tret = 0.0;
    ASSERT_EQ(ode.solve(t, &tret), ODE_SUCCESS);
    maxErr = std::max(maxErr, std::fabs(ode[0] - std::cos(t)));
    maxErr = std::max(maxErr, std::fabs(ode[1] + std::sin(t)));
    maxOrder = std::max(maxOrder, ode.mem->order);
  }
  EXPECT_LT(maxErr, 1e-6);
  // A smooth non-stiff problem drives Adams well beyond the BDF orders.
  EXPECT_GT(maxOrder, 5);
  EXPECT_LE(maxOrder, 12);
}

TEST(OdeSolve, OrderStaysWithinTheMethodLimit) {
  struct Case {
    int lmm;
    int iter;
    int limit;
  };
  for (Case c : {Case{ODE_BDF, ODE_NEWTON, 5}, Case{ODE_ADAMS, ODE_NEWTON, 12},
                 Case{ODE_BDF, ODE_FUNCTIONAL, 5}}) {
    SCOPED_TRACE(c.lmm * 10 + c.iter);
    Problem p = oscillator();
    Integrator ode(p, c.lmm, c.iter, 0.0, {1.0, 0.0});
    int seen = 0;
    double tret = 0.0;
    for (int k = 0; k < 400; ++k) {
      ASSERT_EQ(ode.solve(100.0, &tret, ODE_ONE_STEP), ODE_SUCCESS);
      seen = std::max(seen, ode.mem->order);
      // The first steps run at order 1 until orderWait allows a change.
      if (k < 2) {
        EXPECT_EQ(ode.mem->order, 1);
      }
    }
    EXPECT_LE(seen, c.limit);
    EXPECT_GE(seen, 3);
    EXPECT_NEAR(ode[0], std::cos(tret), 1e-5);
  }
}

TEST(OdeSolve, DenseOutputGivesSolutionAndDerivatives) {
  Problem p = oscillator();
  Integrator ode(p, ODE_BDF, ODE_NEWTON, 0.0, {1.0, 0.0});
  double tret = 0.0;
  for (int k = 0; k < 30; ++k) ASSERT_EQ(ode.solve(10.0, &tret, ODE_ONE_STEP), ODE_SUCCESS);
  double hu = ode.mem->hu;
  OdeVector dky = OdeVecNew_Serial(2);
  for (double frac : {0.0, 0.3, 1.0}) {
    double t = tret - frac * hu;
    ASSERT_EQ(OdeGetDky(ode.mem, t, 0, dky), ODE_SUCCESS);
    EXPECT_NEAR(data(dky)[0], std::cos(t), 1e-5);
    ASSERT_EQ(OdeGetDky(ode.mem, t, 1, dky), ODE_SUCCESS);
    EXPECT_NEAR(data(dky)[0], -std::sin(t), 1e-3);
  }
  int q = ode.mem->order;
  EXPECT_EQ(OdeGetDky(ode.mem, tret, q + 1, dky), ODE_BAD_K);
  EXPECT_EQ(OdeGetDky(ode.mem, tret, -1, dky), ODE_BAD_K);
  EXPECT_EQ(OdeGetDky(ode.mem, tret + 0.01 * hu + 1e-9, 0, dky), ODE_BAD_T);
  EXPECT_EQ(OdeGetDky(ode.mem, tret - 1.01 * hu, 0, dky), ODE_BAD_T);
  EXPECT_EQ(OdeGetDky(ode.mem, tret, 0, nullptr), ODE_BAD_DKY);
  ASSERT_EQ(ode.reports.size(), 5u);
  EXPECT_EQ(ode.reports[0].message, "Illegal value for k.");
  EXPECT_EQ(ode.reports[3].code, ODE_BAD_T);
  EXPECT_EQ(ode.reports[3].message.rfind("Illegal value for t.t = ", 0), 0u);
  EXPECT_EQ(ode.reports[4].message, "dky = NULL illegal.");
  EXPECT_EQ(ode.reports[4].function, "OdeGetDky");
  OdeVecDispose(dky);
}

// The serial linear combination behind an entry of a vector's own table:
// the same operation, no longer the table's serial entry.
void (*serialCombine)(double, OdeVector, double, OdeVector, OdeVector) = nullptr;
void combineThroughTable(double a, OdeVector x, double b, OdeVector y, OdeVector z) {
  serialCombine(a, x, b, y, z);
}

// Interpolation works on the arrays of serial vectors directly; a vector
// whose table combines through an entry of its own gets the vector
// operations.  Both give the same bits, for every order and derivative the
// methods reach, at points with s = 0, s = -1 and between.
TEST(OdeSolve, InterpolationOnSerialArraysMatchesTheVectorOperations) {
  struct Method {
    const char *name;
    int lmm;
    int iter;
  };
  for (const Method &m :
       {Method{"Adams", ODE_ADAMS, ODE_FUNCTIONAL}, Method{"BDF", ODE_BDF, ODE_NEWTON}}) {
    SCOPED_TRACE(m.name);
    Problem p = oscillator();
    Integrator ode(p, m.lmm, m.iter, 0.0, {1.0, 0.0});
    OdeVector direct = OdeVecNew_Serial(2);
    OdeVector operations = OdeVecNew_Serial(2);
    serialCombine = operations->ops->combine;
    operations->ops->combine = &combineThroughTable;
    double tret = 0.0;
    int highest = 0;
    for (int n = 0; n < 60; ++n) {
      ASSERT_EQ(ode.solve(20.0, &tret, ODE_ONE_STEP), ODE_SUCCESS);
      const OdeMemory *mem = ode.mem;
      highest = std::max(highest, mem->order);
      for (double t :
           {mem->tcur, mem->tcur - mem->h, mem->tcur - 0.3 * mem->hu, mem->tcur - mem->hu}) {
        for (int k = 0; k <= mem->order; ++k) {
          SCOPED_TRACE("step " + std::to_string(n) + ", k = " + std::to_string(k));
          const int a = OdeGetDky(ode.mem, t, k, direct);
          ASSERT_EQ(a, OdeGetDky(ode.mem, t, k, operations));
          if (a != ODE_SUCCESS) continue;
          EXPECT_EQ(std::memcmp(data(direct), data(operations), 2 * sizeof(double)), 0)
              << data(direct)[0] << " " << data(operations)[0];
        }
      }
    }
    EXPECT_GE(highest, 3);
    OdeVecDispose(direct);
    OdeVecDispose(operations);
  }
}

// OdeSolveWithin does a later call's work where it only interpolates: for a
// target within the last step its integrator ends as a twin's does after
// OdeSolve (the answer, tret and what the integrator keeps of the call, to
// the bit); for any other target, or with root functions, it declines and
// changes nothing.
TEST(OdeSolve, SolveWithinTheLastStepIsOdeSolvesInterpolation) {
  struct Kept {
    double y0, y1, tretLast, toutCopy;
    int itaskCopy, numSteps;
    OdeVector yout;
  };
  const auto kept = [](const Integrator &ode) {
    const OdeMemory *m = ode.mem;
    return Kept{ode[0], ode[1], m->tretLast, m->toutCopy, m->itaskCopy, m->numSteps, m->yout};
  };
  // yout aside: each integrator answers into its own vector.
  const auto same = [](const Kept &a, const Kept &b) {
    return std::memcmp(&a.y0, &b.y0, sizeof a.y0) == 0 &&
           std::memcmp(&a.y1, &b.y1, sizeof a.y1) == 0 && a.tretLast == b.tretLast &&
           std::memcmp(&a.toutCopy, &b.toutCopy, sizeof a.toutCopy) == 0 &&
           a.itaskCopy == b.itaskCopy && a.numSteps == b.numSteps;
  };
  for (const int roots : {0, 1}) {
    SCOPED_TRACE(roots ? "with a root function" : "without root functions");
    Problem p = oscillator();
    p.roots = [](double, const double *y, double *g) {
      g[0] = y[0] - 5.0; // never crossed
      return 0;
    };
    Integrator ode(p, ODE_BDF, ODE_NEWTON, 0.0, {1.0, 0.0}, roots);
    Integrator twin(p, ODE_BDF, ODE_NEWTON, 0.0, {1.0, 0.0}, roots);
    double tret = 0.0;
    double twinTret = 0.0;
    // Before the first step there is no step to lie within.
    EXPECT_FALSE(OdeSolveWithin(ode.mem, 0.0, ode.y, &tret));
    for (int n = 0; n < 40; ++n) {
      ASSERT_EQ(ode.solve(20.0, &tret, ODE_ONE_STEP), ODE_SUCCESS);
      ASSERT_EQ(twin.solve(20.0, &twinTret, ODE_ONE_STEP), ODE_SUCCESS);
      const OdeMemory *m = ode.mem;
      struct Target {
        const char *what;
        double t;
        bool within;
      };
      const double tcur = m->tcur;
      // The step's end last: the next one-step call then takes a step.
      const Target targets[] = {
          {"inside the step", tcur - 0.3 * m->hu, true},
          {"the step's start", tcur - m->hu, true},
          {"before the step", tcur - 2.0 * m->hu, false},
          {"beyond the step", tcur + 0.5 * m->h, false},
          {"no finite number", std::nan(""), false},
          {"infinite", INFINITY, false},
          {"infinite, behind", -INFINITY, false},
          {"the step's end", tcur, true},
      };
      for (const Target &target : targets) {
        SCOPED_TRACE("step " + std::to_string(n) + ", " + target.what);
        const Kept before = kept(ode);
        double t = -1.0;
        const bool done = OdeSolveWithin(ode.mem, target.t, ode.y, &t);
        EXPECT_EQ(done, target.within && roots == 0);
        if (!done) {
          EXPECT_EQ(t, -1.0);
          EXPECT_TRUE(same(kept(ode), before));
          EXPECT_EQ(ode.mem->yout, before.yout);
          continue;
        }
        ASSERT_EQ(twin.solve(target.t, &twinTret), ODE_SUCCESS);
        EXPECT_EQ(t, twinTret);
        EXPECT_TRUE(same(kept(ode), kept(twin)));
        EXPECT_EQ(ode.mem->yout, ode.y);
      }
      // Both go on from the same point.
      ASSERT_TRUE(same(kept(ode), kept(twin)));
    }
    // A restart leaves no step to lie within, until the next one is taken.
    const double tcur = ode.mem->tcur;
    ASSERT_EQ(OdeReInit(ode.mem, tcur, ode.y), ODE_SUCCESS);
    EXPECT_FALSE(OdeSolveWithin(ode.mem, tcur, ode.y, &tret));
    ASSERT_EQ(ode.solve(20.0, &tret, ODE_ONE_STEP), ODE_SUCCESS);
    EXPECT_EQ(OdeSolveWithin(ode.mem, ode.mem->tcur, ode.y, &tret), roots == 0);
  }
}

TEST(OdeSolve, ModesReturnWhereTheyShould) {
  Problem p = decay();
  Integrator ode(p, ODE_BDF, ODE_NEWTON, 0.0, {1.0});
  double tret = 0.0;
  // One-step mode: exactly one internal step, answer at tcur.
  ASSERT_EQ(ode.solve(10.0, &tret, ODE_ONE_STEP), ODE_SUCCESS);
  int nsteps = 0;
  ASSERT_EQ(OdeGetNumSteps(ode.mem, &nsteps), ODE_SUCCESS);
  EXPECT_EQ(nsteps, 1);
  EXPECT_EQ(tret, ode.mem->tcur);
  EXPECT_EQ(ode[0], data(ode.mem->history[0])[0]);
  // Normal mode to a time inside the last step: interpolation, no step.
  for (int k = 0; k < 20; ++k) ASSERT_EQ(ode.solve(10.0, &tret, ODE_ONE_STEP), ODE_SUCCESS);
  ASSERT_EQ(OdeGetNumSteps(ode.mem, &nsteps), ODE_SUCCESS);
  double inside = tret - 0.5 * ode.mem->hu;
  ASSERT_EQ(ode.solve(inside, &tret), ODE_SUCCESS);
  EXPECT_EQ(tret, inside);
  EXPECT_NEAR(ode[0], std::exp(-inside), 1e-5);
  int after = 0;
  ASSERT_EQ(OdeGetNumSteps(ode.mem, &after), ODE_SUCCESS);
  EXPECT_EQ(after, nsteps);
  // A step budget ends the call with the last accepted point.
  ASSERT_EQ(OdeSetMaxNumSteps(ode.mem, 3), ODE_SUCCESS);
  EXPECT_EQ(ode.solve(1e6, &tret), ODE_TOO_MUCH_WORK);
  EXPECT_EQ(tret, ode.mem->tcur);
  EXPECT_EQ(ode[0], data(ode.mem->history[0])[0]);
  ASSERT_EQ(OdeGetNumSteps(ode.mem, &after), ODE_SUCCESS);
  EXPECT_EQ(after, nsteps + 3);
  ASSERT_FALSE(ode.reports.empty());
  EXPECT_EQ(ode.reports.back().message.find("mxstep steps taken before reaching tout."),
            ode.reports.back().message.size() - 40);
}

TEST(OdeSolve, ReInitRestartsFromANewPoint) {
  Problem p = decay();
  Integrator ode(p, ODE_BDF, ODE_NEWTON, 0.0, {1.0});
  double tret = 0.0;
  ASSERT_EQ(ode.solve(1.0, &tret), ODE_SUCCESS);
  data(ode.y)[0] = 2.0;
  ASSERT_EQ(OdeReInit(ode.mem, 1.0, ode.y), ODE_SUCCESS);
  int nsteps = -1;
  ASSERT_EQ(OdeGetNumSteps(ode.mem, &nsteps), ODE_SUCCESS);
  EXPECT_EQ(nsteps, 0);
  ASSERT_EQ(ode.solve(3.0, &tret), ODE_SUCCESS);
  EXPECT_NEAR(ode[0], 2.0 * std::exp(-2.0), 2e-5 * 2.0 * std::exp(-2.0));
  int njac = 0;
  ASSERT_EQ(OdeDlsGetNumJacEvals(ode.mem, &njac), ODEDLS_SUCCESS);
  EXPECT_GE(njac, 1);
}

TEST(OdeSolve, SuppliedJacobianReplacesDifferenceQuotients) {
  Problem p = robertson();
  p.jac = [](double, const double *y, double *J) {
    // Column-major: J[i + 3*j] = df_i/dy_j.
    J[0] = -0.04;
    J[1] = 0.04;
    J[2] = 0.0;
    J[3] = 1e4 * y[2];
    J[5] = 6e7 * y[1];
    J[4] = -J[3] - J[5];
    J[6] = 1e4 * y[1];
    J[7] = -1e4 * y[1];
    J[8] = 0.0;
    return 0;
  };
  Integrator ode(p, ODE_BDF, ODE_NEWTON, 0.0, {1.0, 0.0, 0.0});
  double tret = 0.0;
  ASSERT_EQ(OdeSetMaxNumSteps(ode.mem, -1), ODE_SUCCESS);
  ASSERT_EQ(ode.solve(4e10, &tret), ODE_SUCCESS);
  EXPECT_NEAR(ode[0] + ode[1] + ode[2], 1.0, 1e-12);
  auto *dls = static_cast<OdeDenseSolverMemory *>(ode.mem->lsMemory);
  EXPECT_EQ(dls->numRhsEvalsDQ, 0);
  EXPECT_GE(dls->numJacEvals, 1);
  EXPECT_EQ(p.rhsCalls, ode.mem->numRhsEvals);
}

// The caller's check sees each step's solution with the derivative the step
// gives it, before the step is accepted.  A check that accepts changes
// nothing; one that refuses every step from the first that passes t = 0.3
// on makes the integrator try that step again shorter, ten times, and then
// fail as after repeated recoverable right-hand-side failures, at the last
// accepted point; a fatal answer ends the call at once.
TEST(OdeSolve, StateCheckSeesEachStepsSolutionAndCanRefuseIt) {
  std::vector<double> plain;
  {
    Problem p = decay();
    Integrator ode(p, ODE_BDF, ODE_NEWTON, 0.0, {1.0});
    double tret = 0.0;
    for (int k = 1; k <= 4; ++k) {
      ASSERT_EQ(ode.solve(0.25 * k, &tret), ODE_SUCCESS);
      plain.push_back(ode[0]);
    }
  }
  {
    Problem p = decay();
    int checks = 0;
    p.stateCheck = [&](double, const double *y, const double *ydot, double) {
      ++checks;
      EXPECT_NEAR(ydot[0], -y[0], 1e-3 * y[0]); // the step's derivative follows f
      return 0;
    };
    Integrator ode(p, ODE_BDF, ODE_NEWTON, 0.0, {1.0});
    double tret = 0.0;
    for (int k = 1; k <= 4; ++k) {
      ASSERT_EQ(ode.solve(0.25 * k, &tret), ODE_SUCCESS);
      EXPECT_EQ(ode[0], plain[static_cast<size_t>(k - 1)]);
    }
    EXPECT_EQ(checks, ode.mem->numSteps);
  }
  {
    Problem p = decay();
    int refused = 0;
    std::vector<double> tried;
    p.stateCheck = [&](double t, const double *, const double *, double) {
      if (t > 0.3 || refused > 0) {
        tried.push_back(t);
        ++refused;
      }
      return refused > 0 ? 1 : 0;
    };
    Integrator ode(p, ODE_BDF, ODE_NEWTON, 0.0, {1.0});
    double tret = 0.0;
    EXPECT_EQ(ode.solve(1.0, &tret), ODE_REPTD_RHSFUNC_ERR);
    EXPECT_EQ(refused, 10);
    EXPECT_LE(tret, 0.3);
    for (size_t i = 1; i < tried.size(); ++i) EXPECT_LT(tried[i], tried[i - 1]);
    EXPECT_NEAR(ode[0], std::exp(-tret), 1e-5);
    ASSERT_FALSE(ode.reports.empty());
    EXPECT_NE(ode.reports.back().message.find("repeated recoverable right-hand side function"),
              std::string::npos);
  }
  {
    Problem p = decay();
    p.stateCheck = [](double, const double *, const double *, double) { return -1; };
    Integrator ode(p, ODE_BDF, ODE_NEWTON, 0.0, {1.0});
    double tret = 0.0;
    EXPECT_EQ(ode.solve(1.0, &tret), ODE_RHSFUNC_FAIL);
    EXPECT_EQ(tret, 0.0);
    EXPECT_EQ(ode[0], 1.0);
  }
}
