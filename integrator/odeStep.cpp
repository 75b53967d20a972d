// One internal step: predict the Nordsieck history, set the method
// coefficients, correct by functional or Newton iteration, test the local
// error, and on success update the history and plan the next step.
//
// The order of the floating-point operations follows the method's
// definition exactly; every vector operation goes through the vector's own
// table, so the step works for any vector implementation.
#include <algorithm>
#include <cmath>

#include "integrator/ode_impl.h"

namespace {

// Internal results of the corrector and the recovery logic.
constexpr int CORR_CONVERGED = 0;
constexpr int CORR_CONV_FAIL = 4;
constexpr int CORR_TRY_AGAIN = 5; // retry with a fresh linear set-up
constexpr int CORR_RHS_RECVR = 9;

// Attempt states passed to the Newton corrector.
constexpr int ATTEMPT_FIRST = 6;
constexpr int ATTEMPT_CONV_FAIL = 7;
constexpr int ATTEMPT_ERR_FAIL = 8;

// Outcomes of judging an attempt.
constexpr int DO_ERROR_TEST = 1;
constexpr int PREDICT_AGAIN = 2;
constexpr int TRY_AGAIN = 3;

// Added to each root before inverting, so a zero error norm gives a finite ratio: 1/(0 + ADDON) =
// 1e6, which odeLimitStepRatio later caps.
constexpr double ADDON = 0.000001;

// Weighted RMS norm of v under the error weights ewt; every convergence, error and order test
// measures vectors with it.
double wrms(OdeMemory *mem, OdeVector v) { return OdeVecWeightedRms(v, mem->ewt); }

// ---------------------------------------------------------------------------
// Prediction
// ---------------------------------------------------------------------------

void odePredictHistory(OdeMemory *mem) {
  // Multiplies the history by the Pascal triangle in place, so each column becomes its value one
  // step h later. For order 2 with columns z0, z1, z2 the passes give zn[0] = z0 + z1 + z2, zn[1]
  // = z1 + 2*z2 and zn[2] = z2, and tcur advances by h.
  OdeVector *zn = mem->history;
  mem->tcur = mem->tcur + mem->h;
  for (int k = 1; k <= mem->order; ++k) {
    for (int j = mem->order; j >= k; --j) {
      OdeVecCombine(1.0, zn[j - 1], 1.0, zn[j], zn[j - 1]);
    }
  }
}

// Runs the same passes with subtraction, which inverts the prediction column by column. tcur is
// restored from savedT instead of subtracting h, so the time returns exactly to the start of the
// step.
void odeUndoPrediction(OdeMemory *mem, double savedT) {
  OdeVector *zn = mem->history;
  mem->tcur = savedT;
  for (int k = 1; k <= mem->order; ++k) {
    for (int j = mem->order; j >= k; --j) {
      OdeVecCombine(1.0, zn[j - 1], -1.0, zn[j], zn[j - 1]);
    }
  }
}

// ---------------------------------------------------------------------------
// Method coefficients
// ---------------------------------------------------------------------------

// Sum over i = 0..n of (-1)^i a[i]/(i + k); 0 for n < 0.
double odeAlternatingSum(int n, const double *a, int k) {
  if (n < 0) {
    return 0.0;
  }
  double sum = 0.0;
  double sign = 1.0;
  for (int i = 0; i <= n; ++i) {
    // Example: n = 1, a = {1, 1}, k = 1 gives 1/1 - 1/2 = 0.5.
    sum += sign * (a[i] / (i + k));
    sign = -sign;
  }
  return sum;
}

// Builds in m the coefficients of a product of factors (1 + x*h/hsum), one per past step. Each
// factor is multiplied in from the top index down, so each m[i-1] read is still the old value.
// hsum grows to h plus stepHistory[1..q-1] and is returned. When an order change is due, tq[1] is
// taken from the polynomial before its last factor. Example q = 2, orderWait 1: tq[1] = 2*(1/2)/1
// = 1, then m = {1, 1, 0}.
double odeAdamsPolyStart(OdeMemory *mem, double m[]) {
  int q = mem->order;
  double *tq = mem->testQuantities;
  double h = mem->h;
  double hsum = h;
  m[0] = 1.0;
  for (int i = 1; i <= q; ++i) m[i] = 0.0;
  for (int j = 1; j < q; ++j) {
    if (j == q - 1 && mem->orderWait == 1) {
      double sum = odeAlternatingSum(q - 2, m, 2);
      tq[1] = q * sum / m[q - 2];
    }
    double xiInv = h / hsum;
    for (int i = j; i >= 1; --i) m[i] += m[i - 1] * xiInv;
    hsum += mem->stepHistory[j];
  }
  return hsum;
}

// l[i] = m[i-1]/(i*M[0]) with l[0] = 1. tq[2] is the error constant of the local error test, tq[5]
// is saved at acceptance for odeRatioHigherOrder, and tq[4] is the denominator of the convergence
// test.
void odeAdamsTestQuantities(OdeMemory *mem, double m[], const double M[], double hsum) {
  int q = mem->order;
  double *l = mem->polyCoeffs;
  double *tq = mem->testQuantities;
  double M0inv = 1.0 / M[0];
  l[0] = 1.0;
  for (int i = 1; i <= q; ++i) l[i] = (m[i - 1] / i) * M0inv;
  double xi = hsum / mem->h;
  double xiInv = 1.0 / xi;
  tq[2] = M[1] * M0inv / xi;
  tq[5] = xi / l[q];
  if (mem->orderWait == 1) {
    // m gets one more factor only after l has been taken from it, since tq[3] needs the degree-q
    // polynomial while l uses degree q-1; m is changed in place and the caller does not read it
    // afterwards.
    for (int i = q; i >= 1; --i) m[i] += m[i - 1] * xiInv;
    double M2 = odeAlternatingSum(q, m, 2);
    tq[3] = M2 * M0inv / mem->orderPlus1;
  }
  tq[4] = mem->nonlinConvCoef / tq[2];
}

void odeAdamsCoefficients(OdeMemory *mem) {
  double *l = mem->polyCoeffs;
  double *tq = mem->testQuantities;
  // Order 1 has fixed coefficients and needs no step history.
  if (mem->order == 1) {
    l[0] = l[1] = 1.0;
    tq[1] = tq[5] = 1.0;
    tq[2] = 0.5;
    tq[3] = 1.0 / 12.0;
    tq[4] = mem->nonlinConvCoef / tq[2];
    return;
  }
  // m is indexed up to the order, so the order must stay within ODE_HISTORY_LENGTH.
  double m[ODE_HISTORY_LENGTH + 1];
  double hsum = odeAdamsPolyStart(mem, m);
  double M[2];
  M[0] = odeAlternatingSum(mem->order - 1, m, 1);
  M[1] = odeAlternatingSum(mem->order - 1, m, 2);
  odeAdamsTestQuantities(mem, m, M, hsum);
}

void odeBdfTestQuantities(OdeMemory *mem, double hsum, double alpha0, double alpha0Hat,
                          double xiInv, double xistarInv) {
  int q = mem->order;
  double *l = mem->polyCoeffs;
  double *tq = mem->testQuantities;
  double A1 = 1.0 - alpha0Hat + alpha0;
  double A2 = 1.0 + q * A1;
  // Example q = 1: A1 = 1 + 1 - 1 = 1 and A2 = 2, so tq[2] = |1/(-1*2)| = 0.5 and tq[5] =
  // |2*1/(1*1)| = 2.
  tq[2] = std::fabs(A1 / (alpha0 * A2));
  tq[5] = std::fabs(A2 * xistarInv / (l[q] * xiInv));
  // tq[1] and tq[3] feed only the lower- and higher-order ratios, so they are computed only when
  // an order change is due.
  if (mem->orderWait == 1) {
    if (q > 1) {
      double C = xistarInv / l[q];
      double A3 = alpha0 + 1.0 / q;
      double A4 = alpha0Hat + xiInv;
      double Cpinv = (1.0 - A4 + A3) / A3;
      tq[1] = std::fabs(C * Cpinv);
    } else {
      tq[1] = 1.0;
    }
    // xi2 measures h against the span of q + 1 past steps, one more than hsum covers.
    double xi2 = mem->h / (hsum + mem->stepHistory[q]);
    double A5 = alpha0 - 1.0 / (q + 1);
    double A6 = alpha0Hat - xi2;
    double Cppinv = (1.0 - A6 + A5) / A2;
    tq[3] = std::fabs(Cppinv / (xi2 * (q + 2) * A5));
  }
  tq[4] = mem->nonlinConvCoef / tq[2];
}

// l becomes the product of factors (1 + x*h/hsum_j) for the first q - 1 spans and a last factor (1
// + x*xistarInv); alpha0 = -(1 + 1/2 + ... + 1/q). Example q = 2: no inner pass runs, alpha0 =
// -1.5, xistarInv = -1 + 1.5 = 0.5, so l = {1, 1.5, 0.5} whatever the step history; only alpha0Hat
// uses stepHistory[1].
void odeBdfCoefficients(OdeMemory *mem) {
  int q = mem->order;
  double *l = mem->polyCoeffs;
  const double *tau = mem->stepHistory;
  double h = mem->h;
  l[0] = l[1] = 1.0;
  double xiInv = 1.0;
  double xistarInv = 1.0;
  for (int i = 2; i <= q; ++i) l[i] = 0.0;
  double alpha0 = -1.0;
  double alpha0Hat = -1.0;
  double hsum = h;
  if (q > 1) {
    for (int j = 2; j < q; ++j) {
      hsum += tau[j - 1];
      xiInv = h / hsum;
      alpha0 -= 1.0 / j;
      for (int i = j; i >= 1; --i) l[i] += l[i - 1] * xiInv;
    }
    alpha0 -= 1.0 / q;
    xistarInv = -l[1] - alpha0;
    hsum += tau[q - 1];
    xiInv = h / hsum;
    alpha0Hat = -l[1] - xiInv;
    for (int i = q; i >= 1; --i) l[i] += l[i - 1] * xistarInv;
  }
  odeBdfTestQuantities(mem, hsum, alpha0, alpha0Hat, xiInv, xistarInv);
}

// ---------------------------------------------------------------------------
// History changes
// ---------------------------------------------------------------------------

void odeScaleHistory(OdeMemory *mem) {
  // Multiplies column j by stepRatio^j so the history describes steps of the new size; with ratio
  // 0.5 at order 2, zn[1] is halved and zn[2] quartered.
  double eta = mem->stepRatio;
  double factor = eta;
  for (int j = 1; j <= mem->order; ++j) {
    OdeVecMulScalar(factor, mem->history[j], mem->history[j]);
    factor = factor * eta;
  }
  // The new step is formed from hScale, the step the history was last scaled for, rather than from
  // h. hScale is then updated so the next rescale compounds from it.
  mem->h = mem->hScale * eta;
  mem->plannedH = mem->h;
  mem->hScale = mem->h;
}

// Raising the order only clears the new column zn[q + 1]. Lowering builds in l a polynomial with a
// factor (x + xi_j) per past step and subtracts l[j]*zn[q] from each middle column zn[2..q-1];
// zn[0] and zn[1] stay as they are. q is still the old order here.
void odeAdamsChangeOrder(OdeMemory *mem, int deltaq) {
  OdeVector *zn = mem->history;
  int q = mem->order;
  double *l = mem->polyCoeffs;
  if (deltaq == 1) {
    OdeVecFill(0.0, zn[mem->orderPlus1]);
    return;
  }
  for (int i = 0; i <= mem->maxOrder; ++i) l[i] = 0.0;
  l[1] = 1.0;
  double hsum = 0.0;
  for (int j = 1; j <= q - 2; ++j) {
    hsum += mem->stepHistory[j];
    double xi = hsum / mem->hScale;
    for (int i = j + 1; i >= 1; --i) l[i] = l[i] * xi + l[i - 1];
  }
  for (int j = 1; j <= q - 2; ++j) l[j + 1] = q * (l[j] / (j + 1));
  for (int j = 2; j < q; ++j) OdeVecCombine(-l[j], zn[q], 1.0, zn[j], zn[j]);
}

// Like the Adams lowering, but the polynomial starts at l[2] and each pass spans one more index;
// the middle columns zn[2..q-1] lose l[j]*zn[q].
void odeBdfLowerOrder(OdeMemory *mem) {
  OdeVector *zn = mem->history;
  int q = mem->order;
  double *l = mem->polyCoeffs;
  for (int i = 0; i <= mem->maxOrder; ++i) l[i] = 0.0;
  l[2] = 1.0;
  double hsum = 0.0;
  for (int j = 1; j <= q - 2; ++j) {
    hsum += mem->stepHistory[j];
    double xi = hsum / mem->hScale;
    for (int i = j + 2; i >= 2; --i) l[i] = l[i] * xi + l[i - 1];
  }
  for (int j = 2; j < q; ++j) OdeVecCombine(-l[j], zn[q], 1.0, zn[j], zn[j]);
}

// Builds the new column zn[q + 1] as A1 times the correction saved in zn[savedCorrectionIndex],
// then adds l[j] times it to zn[2..q]. That saved correction must exist: odeAcceptStep stores it
// when orderWait reaches 1, and odePickOrder stores it when it chooses a higher BDF order.
void odeBdfRaiseOrder(OdeMemory *mem) {
  OdeVector *zn = mem->history;
  int q = mem->order;
  int L = mem->orderPlus1;
  double *l = mem->polyCoeffs;
  for (int i = 0; i <= mem->maxOrder; ++i) l[i] = 0.0;
  l[2] = 1.0;
  double alpha1 = 1.0;
  double prod = 1.0;
  double xiold = 1.0;
  double alpha0 = -1.0;
  // hsum starts from hScale and then adds stepHistory[2..q], one span per pass.
  double hsum = mem->hScale;
  if (q > 1) {
    for (int j = 1; j < q; ++j) {
      hsum += mem->stepHistory[j + 1];
      double xi = hsum / mem->hScale;
      prod *= xi;
      alpha0 -= 1.0 / (j + 1);
      alpha1 += 1.0 / xi;
      for (int i = j + 2; i >= 2; --i) l[i] = l[i] * xiold + l[i - 1];
      xiold = xi;
    }
  }
  double A1 = (-alpha0 - alpha1) / prod;
  OdeVecMulScalar(A1, zn[mem->savedCorrectionIndex], zn[L]);
  for (int j = 2; j <= q; ++j) OdeVecCombine(l[j], zn[L], 1.0, zn[j], zn[j]);
}

// Adjusts the history to order q + deltaq (order 2 is not lowered: the
// history of order 1 needs no change).
void odeAdjustOrder(OdeMemory *mem, int deltaq) {
  if (mem->order == 2 && deltaq != 1) {
    return;
  }
  if (mem->lmm == ODE_ADAMS) {
    odeAdamsChangeOrder(mem, deltaq);
  } else if (deltaq == -1) {
    odeBdfLowerOrder(mem);
  } else if (deltaq == 1) {
    odeBdfRaiseOrder(mem);
  }
}

// Applies the plan of the last accepted step. The history is adjusted while order still holds the
// old value, because the adjusters read it. Setting orderWait to q + 1 delays the next order
// decision by that many accepted steps. Only then is the history rescaled to the new step.
void odeApplyStepAndOrder(OdeMemory *mem) {
  if (mem->nextOrder != mem->order) {
    odeAdjustOrder(mem, mem->nextOrder - mem->order);
    mem->order = mem->nextOrder;
    mem->orderPlus1 = mem->order + 1;
    mem->orderWait = mem->orderPlus1;
  }
  odeScaleHistory(mem);
}

// ---------------------------------------------------------------------------
// Correctors
// ---------------------------------------------------------------------------

// The convergence test of both correctors: true when converged.
bool converged(OdeMemory *mem, int m, double del, double delp) {
  // The rate estimate can fall by at most a factor 0.3 per iteration: from 1.0 with del/delp = 0.1
  // it becomes max(0.3, 0.1) = 0.3.
  if (m > 0) {
    mem->convRate = std::max(0.3 * mem->convRate, del / delp);
  }
  // Capping the rate at 1 keeps a slow contraction from inflating the test. Example: del = 0.05,
  // rate 0.3 and tq[4] = 0.02 give dcon = 0.75, which converges.
  double dcon = del * std::min(1.0, mem->convRate) / mem->testQuantities[4];
  if (dcon <= 1.0) {
    // On the first iteration the correction started at zero, so del already is its norm; later
    // iterations must measure the accumulated correction.
    mem->correctionNorm = (m == 0) ? del : wrms(mem, mem->correction);
    return true;
  }
  return false;
}

// Iterates correction = (h*f(yout) - zn[1])/l[1] with yout = zn[0] + correction, starting from f
// at the predicted zn[0]. A negative return of f is fatal and a positive one recoverable. The loop
// stops on convergence, after maxNonlinIters iterations, or when, once two iterations have run,
// del more than doubles its previous value.
int odeFixedPointCorrector(OdeMemory *mem) {
  OdeVector *zn = mem->history;
  mem->convRate = 1.0;
  int m = 0;
  int r = mem->f(mem->tcur, zn[0], mem->scratch, mem->userData);
  mem->numRhsEvals++;
  if (r < 0) return ODE_RHSFUNC_FAIL;
  if (r > 0) return CORR_RHS_RECVR;
  OdeVecFill(0.0, mem->correction);
  double delp = 0.0;
  for (;;) {
    mem->numNonlinIters++;
    OdeVecCombine(mem->h, mem->scratch, -1.0, zn[1], mem->scratch);
    OdeVecMulScalar(mem->invL1, mem->scratch, mem->scratch);
    OdeVecCombine(1.0, zn[0], 1.0, mem->scratch, mem->yout);
    // The previous correction is turned into this iteration's change before the copy below
    // overwrites it with the new value.
    OdeVecCombine(1.0, mem->scratch, -1.0, mem->correction, mem->correction);
    double del = wrms(mem, mem->correction);
    OdeVecMulScalar(1.0, mem->scratch, mem->correction);
    if (converged(mem, m, del, delp)) {
      return CORR_CONVERGED;
    }
    m++;
    if (m == mem->maxNonlinIters || (m >= 2 && del > 2.0 * delp)) {
      return CORR_CONV_FAIL;
    }
    delp = del;
    r = mem->f(mem->tcur, mem->yout, mem->scratch, mem->userData);
    mem->numRhsEvals++;
    if (r < 0) return ODE_RHSFUNC_FAIL;
    if (r > 0) return CORR_RHS_RECVR;
  }
}

// Each pass forms the residual gamma*f(yout) - (zn[1]/l[1] + correction) in scratch, passes it to
// lsSolve and adds what scratch then holds to the correction. rhsScratch must hold f at the
// current iterate: odeNewtonCorrector fills it at zn[0], and each pass refreshes it at the new
// yout.
int odeNewtonLoop(OdeMemory *mem) {
  OdeVector *zn = mem->history;
  // A stale Jacobian is worth one more try with a fresh set-up.
  const bool canRetry = mem->jacCurrent == 0 && mem->hasSetup != 0;
  mem->newtonIters = 0;
  int m = 0;
  double delp = 0.0;
  for (;;) {
    OdeVecCombine(mem->invL1, zn[1], 1.0, mem->correction, mem->scratch);
    OdeVecCombine(mem->gamma, mem->rhsScratch, -1.0, mem->scratch, mem->scratch);
    int r = mem->lsSolve(mem, mem->scratch, mem->ewt, mem->yout, mem->rhsScratch);
    mem->numNonlinIters++;
    if (r < 0) return ODE_LSOLVE_FAIL;
    // A positive return of the solver or of f becomes a retry only when canRetry holds; otherwise
    // it is a recoverable failure.
    if (r > 0) return canRetry ? CORR_TRY_AGAIN : CORR_CONV_FAIL;
    double del = wrms(mem, mem->scratch);
    OdeVecCombine(1.0, mem->correction, 1.0, mem->scratch, mem->correction);
    OdeVecCombine(1.0, zn[0], 1.0, mem->correction, mem->yout);
    if (converged(mem, m, del, delp)) {
      // Clearing jacCurrent after convergence means a later failure with the same set-up is
      // allowed one retry.
      mem->jacCurrent = 0;
      return CORR_CONVERGED;
    }
    m++;
    mem->newtonIters = m;
    if (m == mem->maxNonlinIters || (m >= 2 && del > 2.0 * delp)) {
      return canRetry ? CORR_TRY_AGAIN : CORR_CONV_FAIL;
    }
    delp = del;
    r = mem->f(mem->tcur, mem->yout, mem->rhsScratch, mem->userData);
    mem->numRhsEvals++;
    if (r < 0) return ODE_RHSFUNC_FAIL;
    if (r > 0) return canRetry ? CORR_TRY_AGAIN : CORR_RHS_RECVR;
  }
}

// convfail tells lsSetup whether this attempt follows a convergence failure. A set-up is forced
// after any failure, on the first step, 20 steps after the last set-up, or when gamma moved more
// than 30% from its set-up value: a gammaRatio of 1.35 gives 0.35 > 0.3.
int odeNewtonCorrector(OdeMemory *mem, int attempt) {
  OdeVector *zn = mem->history;
  int convfail =
      (attempt == ATTEMPT_FIRST || attempt == ATTEMPT_ERR_FAIL) ? ODE_NO_FAILURES : ODE_FAIL_OTHER;
  bool callSetup = false;
  if (mem->hasSetup) {
    callSetup = attempt == ATTEMPT_CONV_FAIL || attempt == ATTEMPT_ERR_FAIL || mem->numSteps == 0 ||
                mem->numSteps >= mem->stepsAtSetup + 20 || std::fabs(mem->gammaRatio - 1.0) > 0.3;
  } else {
    // Without a set-up routine the rate restarts on each attempt; with one it restarts only when a
    // set-up runs.
    mem->convRate = 1.0;
  }
  for (;;) {
    // f at the predicted zn[0] is evaluated on every pass, since the Newton loop overwrites
    // rhsScratch with f at later iterates and a retry needs it at zn[0] again.
    int r = mem->f(mem->tcur, zn[0], mem->rhsScratch, mem->userData);
    mem->numRhsEvals++;
    if (r < 0) return ODE_RHSFUNC_FAIL;
    if (r > 0) return CORR_RHS_RECVR;
    if (callSetup) {
      r = mem->lsSetup(mem, convfail, zn[0], mem->rhsScratch, &mem->jacCurrent, mem->correction,
                       mem->yout, mem->scratch);
      mem->numSetups++;
      callSetup = false;
      // The set-up bookkeeping is done before its result is checked, so a failed set-up still
      // counts and resets gammaRatio.
      mem->gammaRatio = 1.0;
      mem->convRate = 1.0;
      mem->gammaAtSetup = mem->gamma;
      mem->stepsAtSetup = mem->numSteps;
      if (r < 0) return ODE_LSETUP_FAIL;
      if (r > 0) return CORR_CONV_FAIL;
    }
    OdeVecFill(0.0, mem->correction);
    OdeVecMulScalar(1.0, zn[0], mem->yout);
    r = odeNewtonLoop(mem);
    if (r != CORR_TRY_AGAIN) {
      return r;
    }
    // A retry forces a set-up and tells it the Jacobian was bad.
    callSetup = true;
    convfail = ODE_FAIL_BAD_J;
  }
}

// ---------------------------------------------------------------------------
// Judging an attempt
// ---------------------------------------------------------------------------

int odeCorrectorOutcome(OdeMemory *mem, int result, int *attempt, double savedT, int *ncf) {
  // Any result other than convergence counts as a convergence failure and undoes the prediction.
  // Set-up, solve and fatal f failures end the step. Other failures raise ncf and freeze step
  // growth for the plan (maxStepRatio 1). Unless h is already at hmin or ncf reached maxConvFails,
  // the step is cut by at most 4 and predicted again.
  if (result == CORR_CONVERGED) {
    return DO_ERROR_TEST;
  }
  mem->numConvFails++;
  odeUndoPrediction(mem, savedT);
  if (result == ODE_LSETUP_FAIL || result == ODE_LSOLVE_FAIL || result == ODE_RHSFUNC_FAIL) {
    return result;
  }
  (*ncf)++;
  mem->maxStepRatio = 1.0;
  // The factor 1.000001 lets an h that rounding left just above hmin count as at hmin.
  if (std::fabs(mem->h) <= mem->hmin * 1.000001 || *ncf == mem->maxConvFails) {
    return result == CORR_CONV_FAIL ? ODE_CONV_FAILURE : ODE_REPTD_RHSFUNC_ERR;
  }
  // The ratio never goes below hmin/|h|: with h = 0.1 and hmin = 0.04 it is max(0.25, 0.4) = 0.4,
  // giving h = 0.04.
  mem->stepRatio = std::max(0.25, mem->hmin / std::fabs(mem->h));
  *attempt = ATTEMPT_CONV_FAIL;
  odeScaleHistory(mem);
  return PREDICT_AGAIN;
}

// dsm is the error estimate relative to tolerance, and 1 or less passes. A failure counts in nef,
// marks the next attempt, undoes the prediction and gives up at hmin or after maxErrTestFails.
int odeLocalErrorTest(OdeMemory *mem, int *attempt, double savedT, int *nef, double *dsmOut) {
  double dsm = mem->correctionNorm * mem->testQuantities[2];
  *dsmOut = dsm;
  if (dsm <= 1.0) {
    return ODE_SUCCESS;
  }
  (*nef)++;
  mem->numErrTestFails++;
  *attempt = ATTEMPT_ERR_FAIL;
  odeUndoPrediction(mem, savedT);
  if (std::fabs(mem->h) <= mem->hmin * 1.000001 || *nef == mem->maxErrTestFails) {
    return ODE_ERR_FAILURE;
  }
  mem->maxStepRatio = 1.0;
  if (*nef <= 3) {
    // Example at order 2 (orderPlus1 3) with dsm = 4: 24^(1/3) is about 2.88, so eta is about
    // 0.35. The second and third failures cap it at 0.2, and every eta is at least 0.1 and at
    // least hmin/|h|.
    double eta = 1.0 / (odeRealPower(6.0 * dsm, 1.0 / mem->orderPlus1) + ADDON);
    eta = std::max(0.1, std::max(eta, mem->hmin / std::fabs(mem->h)));
    if (*nef >= 2) {
      eta = std::min(eta, 0.2);
    }
    mem->stepRatio = eta;
    odeScaleHistory(mem);
    return TRY_AGAIN;
  }
  // From the fourth failure on, the order drops by one with up to a tenfold cut. The history is
  // adjusted before order is decremented, because the adjusters read the old order.
  if (mem->order > 1) {
    mem->stepRatio = std::max(0.1, mem->hmin / std::fabs(mem->h));
    odeAdjustOrder(mem, -1);
    mem->orderPlus1 = mem->order;
    mem->order--;
    mem->orderWait = mem->orderPlus1;
    odeScaleHistory(mem);
    return TRY_AGAIN;
  }
  // Order 1 and still failing: restart the history from f.
  mem->stepRatio = std::max(0.1, mem->hmin / std::fabs(mem->h));
  mem->h = mem->h * mem->stepRatio;
  mem->plannedH = mem->h;
  mem->hScale = mem->h;
  mem->orderWait = 10;
  int r = mem->f(mem->tcur, mem->history[0], mem->scratch, mem->userData);
  mem->numRhsEvals++;
  if (r < 0) return ODE_RHSFUNC_FAIL;
  if (r > 0) return ODE_UNREC_RHSFUNC_ERR;
  OdeVecMulScalar(mem->h, mem->scratch, mem->history[1]);
  return TRY_AGAIN;
}

// The caller's check of the step's solution (yout, from the corrector) and of
// the derivative of the history it would become, (zn[1] + l_1*correction)/h:
// the corrector's last iterate is never evaluated, and where the right-hand
// side has a singularity a stale Jacobian makes its corrections too small
// to notice that the iterate does not solve the step's equations.  0
// without a check.
int odeCheckState(OdeMemory *mem) {
  if (mem->stateCheckFn == nullptr) return 0;
  // zn[1] still holds the prediction here; adding l[1] times the correction gives the value
  // odeAcceptStep will store in zn[1].
  OdeVecCombine(1.0, mem->history[1], mem->polyCoeffs[1], mem->correction, mem->scratch);
  OdeVecMulScalar(1.0 / mem->h, mem->scratch, mem->scratch);
  return mem->stateCheckFn(mem->tcur, mem->yout, mem->scratch, mem->h, mem->userData);
}

// ---------------------------------------------------------------------------
// Acceptance and planning
// ---------------------------------------------------------------------------

void odeAcceptStep(OdeMemory *mem) {
  // Shifts the step history, puts h in stepHistory[1] and applies the correction to every column
  // as zn[j] += l[j]*correction. When orderWait reaches 1 below the maximum order, the correction
  // and tq[5] are saved for the next step's order decision and for a BDF order raise.
  OdeVector *zn = mem->history;
  double *tau = mem->stepHistory;
  int q = mem->order;
  mem->numSteps++;
  mem->hu = mem->h;
  mem->lastOrder = q;
  for (int i = q; i >= 2; --i) tau[i] = tau[i - 1];
  // At order 1 the shift loop does not run, so stepHistory[2] is kept explicitly; this is skipped
  // on the first step.
  if (q == 1 && mem->numSteps > 1) tau[2] = tau[1];
  tau[1] = mem->h;
  for (int j = 0; j <= q; ++j) {
    OdeVecCombine(mem->polyCoeffs[j], mem->correction, 1.0, zn[j], zn[j]);
  }
  mem->orderWait--;
  if (mem->orderWait == 1 && q != mem->maxOrder) {
    OdeVecMulScalar(1.0, mem->correction, zn[mem->maxOrder]);
    mem->savedTq5 = mem->testQuantities[5];
    mem->savedCorrectionIndex = mem->maxOrder;
  }
}

// Returns 0 at order 1, so lowering is never the largest candidate. Otherwise the ratio comes from
// the norm of the top column weighted by tq[1], with exponent 1/q and factor 6.
double odeRatioLowerOrder(OdeMemory *mem) {
  int q = mem->order;
  if (q == 1) {
    return 0.0;
  }
  double ddn = wrms(mem, mem->history[q]) * mem->testQuantities[1];
  return 1.0 / (odeRealPower(ddn * 6.0, 1.0 / q) + ADDON);
}

// Returns 0 at the maximum order or when no tq[5] is saved. Otherwise the saved correction is
// scaled to the current step by cquot = (h/stepHistory[2])^L * tq[5]/savedTq5. Its difference from
// this step's correction gives the error estimate one order up, used with exponent 1/(L + 1) and
// factor 10.
double odeRatioHigherOrder(OdeMemory *mem) {
  if (mem->order == mem->maxOrder || mem->savedTq5 == 0.0) {
    return 0.0;
  }
  int L = mem->orderPlus1;
  double cquot =
      odeIntPower(mem->h / mem->stepHistory[2], L) * (mem->testQuantities[5] / mem->savedTq5);
  OdeVecCombine(-cquot, mem->history[mem->maxOrder], 1.0, mem->correction, mem->scratch);
  double dup = wrms(mem, mem->scratch) * mem->testQuantities[3];
  return 1.0 / (odeRealPower(dup * 10.0, 1.0 / (L + 1)) + ADDON);
}

// A best ratio under 1.5 keeps both step and order. Ties favour the same order, then the lower
// one. Raising a BDF order also saves the current correction in the top column for
// odeBdfRaiseOrder.
void odePickOrder(OdeMemory *mem) {
  double etam = std::max(mem->ratioLower, std::max(mem->ratioSame, mem->ratioHigher));
  if (etam < 1.5) {
    mem->stepRatio = 1.0;
    mem->nextOrder = mem->order;
    return;
  }
  if (etam == mem->ratioSame) {
    mem->stepRatio = mem->ratioSame;
    mem->nextOrder = mem->order;
  } else if (etam == mem->ratioLower) {
    mem->stepRatio = mem->ratioLower;
    mem->nextOrder = mem->order - 1;
  } else {
    mem->stepRatio = mem->ratioHigher;
    mem->nextOrder = mem->order + 1;
    if (mem->lmm == ODE_BDF) {
      OdeVecMulScalar(1.0, mem->correction, mem->history[mem->maxOrder]);
    }
  }
}

// Caps the ratio at maxStepRatio and scales it down so |nextH| stays within 1/invHmax. Example: h
// = 1, ratio 5 and invHmax 0.25 give 5/max(1, 1.25) = 4, so nextH = 4.
void odeLimitStepRatio(OdeMemory *mem) {
  if (mem->stepRatio < 1.5) {
    mem->stepRatio = 1.0;
    mem->nextH = mem->h;
    return;
  }
  double eta = std::min(mem->stepRatio, mem->maxStepRatio);
  eta = eta / std::max(1.0, std::fabs(mem->h) * mem->invHmax * eta);
  mem->stepRatio = eta;
  mem->nextH = mem->h * eta;
  // A step the time cannot hold is planned as the step to the end instead.
  const double finite = odeFiniteStep(mem, mem->nextH, mem->toutCopy, mem->itaskCopy);
  if (finite != mem->nextH) {
    mem->nextH = finite;
    // The ratio is recomputed so stepRatio and nextH agree when the next step rescales the
    // history.
    mem->stepRatio = finite / mem->h;
  }
}

// A failure during this step leaves maxStepRatio at 1, and then step and order are kept. Otherwise
// ratioSame comes from the error estimate by the same formula as the error test. The order is
// weighed only when orderWait has reached 0, and that restarts orderWait at 2.
void odePlanNextStep(OdeMemory *mem, double dsm) {
  if (mem->maxStepRatio == 1.0) {
    mem->orderWait = std::max(mem->orderWait, 2);
    mem->nextOrder = mem->order;
    mem->nextH = mem->h;
    mem->stepRatio = 1.0;
    return;
  }
  mem->ratioSame = 1.0 / (odeRealPower(6.0 * dsm, 1.0 / mem->orderPlus1) + ADDON);
  if (mem->orderWait != 0) {
    mem->stepRatio = mem->ratioSame;
    mem->nextOrder = mem->order;
  } else {
    mem->orderWait = 2;
    mem->ratioLower = odeRatioLowerOrder(mem);
    mem->ratioHigher = odeRatioHigherOrder(mem);
    odePickOrder(mem);
  }
  odeLimitStepRatio(mem);
}

} // namespace

// savedT lets every failure restore the start time. The loop predicts, sets coefficients,
// corrects, and tests the error and the state. Recoverable failures rescale and loop again, and
// other results return.
int odeTakeStep(OdeMemory *mem) {
  double savedT = mem->tcur;
  int ncf = 0;
  int nef = 0;
  int attempt = ATTEMPT_FIRST;
  double dsm = 0.0;

  // Readiness is cleared on entry, so a failed step leaves none; it is set again only after
  // acceptance.
  mem->interpolationReady = 0;

  mem->readyOutput = nullptr;
  // The plan is applied only after a step has been accepted, and only when it changes h.
  if (mem->numSteps > 0 && mem->nextH != mem->h) {
    odeApplyStepAndOrder(mem);
    // Exactly the planned step (the rescale forms it from the ratio, which
    // gives the same value unless the call bounded the plan).
    mem->h = mem->plannedH = mem->hScale = mem->nextH;
  }
  for (;;) {
    odePredictHistory(mem);
    if (mem->lmm == ODE_ADAMS) {
      odeAdamsCoefficients(mem);
    } else {
      odeBdfCoefficients(mem);
    }
    // gamma = h/l[1]. gammaRatio compares it with its value at the last set-up, and it is 1 on the
    // first step, where that value is taken now.
    mem->invL1 = 1.0 / mem->polyCoeffs[1];
    mem->gamma = mem->h * mem->invL1;
    if (mem->numSteps == 0) {
      mem->gammaAtSetup = mem->gamma;
    }
    mem->gammaRatio = mem->numSteps > 0 ? mem->gamma / mem->gammaAtSetup : 1.0;

    int r =
        mem->iter == ODE_NEWTON ? odeNewtonCorrector(mem, attempt) : odeFixedPointCorrector(mem);
    int outcome = odeCorrectorOutcome(mem, r, &attempt, savedT, &ncf);
    if (outcome == PREDICT_AGAIN) continue;
    if (outcome != DO_ERROR_TEST) return outcome;

    int e = odeLocalErrorTest(mem, &attempt, savedT, &nef, &dsm);
    if (e == TRY_AGAIN) continue;
    if (e != ODE_SUCCESS) return e;
    // A nonzero state check is handled as an f failure: negative ends the step, positive takes the
    // recoverable convergence-failure path.
    const int check = odeCheckState(mem);
    if (check != 0) {
      outcome = odeCorrectorOutcome(mem, check < 0 ? ODE_RHSFUNC_FAIL : CORR_RHS_RECVR, &attempt,
                                    savedT, &ncf);
      if (outcome == PREDICT_AGAIN) continue;
      return outcome;
    }
    break;
  }
  // Planning runs before the correction is scaled by tq[2], because odeRatioHigherOrder and the
  // saved BDF correction use the unscaled one. maxStepRatio is reset to 10 only after the plan has
  // read it.
  odeAcceptStep(mem);
  odePlanNextStep(mem, dsm);
  mem->maxStepRatio = 10.0;
  OdeVecMulScalar(mem->testQuantities[2], mem->correction, mem->correction);
  mem->interpolationReady =
      mem->initialized != 0 && mem->numSteps > 0 && mem->numRoots == 0 && mem->order >= 0 ? 1 : 0;
  return ODE_SUCCESS;
}
