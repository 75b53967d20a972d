// Serial vectors and the generic vector entry points.
//
// The integrator never touches elements itself: it calls the operations of a
// vector's own table.  The serial implementation keeps the case order of the
// linear combination and the scaling, since the cases can differ in the last
// bits; reductions run strictly in index order.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "integrator/ode_impl.h"

namespace {

// Reads every vector as serial content; the helpers below assume each vector they are given was
// built by this file's constructors or by a table's duplicate.
OdeVectorSerialContent *content(OdeVector v) {
  return static_cast<OdeVectorSerialContent *>(v->content);
}
int len(OdeVector v) { return content(v)->length; }
double *dat(OdeVector v) { return content(v)->data; }

// A vector record of the given length with its own copy of ops and no data
// (record, ops and content are allocated in that order).
OdeVector newEmpty(int length, const OdeVectorOps &ops) {
  auto *v = static_cast<OdeVectorRecord *>(odeAlloc(sizeof(OdeVectorRecord)));
  if (v == nullptr) {
    return nullptr;
  }
  // On each failed allocation, everything allocated before it is released with std::free and null
  // is returned, so a failed construction leaves nothing behind.
  auto *o = static_cast<OdeVectorOps *>(odeAlloc(sizeof(OdeVectorOps)));
  if (o == nullptr) {
    std::free(v);
    return nullptr;
  }
  // Each vector gets its own copy of the table, which dispose releases with the record. A
  // duplicate made from a vector therefore carries that vector's operations, not necessarily
  // serialOps.
  std::memcpy(o, &ops, sizeof(OdeVectorOps));
  auto *c = static_cast<OdeVectorSerialContent *>(odeAlloc(sizeof(OdeVectorSerialContent)));
  if (c == nullptr) {
    std::free(o);
    std::free(v);
    return nullptr;
  }
  c->length = length;
  // ownsData 0 means dispose leaves the data pointer alone; only newOwning sets it to 1.
  c->ownsData = 0;
  c->data = nullptr;
  v->content = c;
  v->ops = o;
  return v;
}

// newEmpty with data of its own (none for a length of 0).
OdeVector newOwning(int length, const OdeVectorOps &ops) {
  OdeVector v = newEmpty(length, ops);
  if (v == nullptr) {
    return nullptr;
  }
  if (length > 0) {
    // The size is multiplied in size_t, after the test above has made length positive.
    auto *d = static_cast<double *>(odeAlloc(sizeof(double) * static_cast<size_t>(length)));
    if (d == nullptr) {
      // Data is still null and ownsData 0 here, so dispose frees only the content, the ops copy
      // and the record.
      OdeVecDispose_Serial(v);
      return nullptr;
    }
    content(v)->data = d;
    content(v)->ownsData = 1;
  }
  return v;
}

// A duplicate with the same length and table but no array; the caller must install one before any
// operation touches elements.
OdeVector serialDuplicateEmpty(OdeVector w) {
  if (w == nullptr) {
    return nullptr;
  }
  // The duplicate gets an array of its own, but its values are not copied from w.
  return newEmpty(len(w), *w->ops);
}

OdeVector serialDuplicate(OdeVector w) {
  if (w == nullptr) {
    return nullptr;
  }
  return newOwning(len(w), *w->ops);
}

// One integer word (the length) plus one real word per element.
void serialStorageSize(OdeVector v, long *realWords, long *integerWords) {
  *realWords = len(v);
  *integerWords = 1;
}

double *serialGetData(OdeVector v) { return dat(v); }

// For a length of 0 the pointer is ignored and data stays null.
void serialSetData(double *data, OdeVector v) {
  if (len(v) > 0) {
    content(v)->data = data;
  }
}

// v := c*u + v, with the cases c = 1 and c = -1 apart.
void accumulate(double c, OdeVector u, OdeVector v) {
  // The length is taken from u; v must hold at least as many elements.
  int n = len(u);
  const double *ud = dat(u);
  double *vd = dat(v);
  // With c = 1 or -1 no multiplication is done, which can change the last bits against the general
  // c*u + v form.
  if (c == 1.0) {
    for (int i = 0; i < n; ++i) vd[i] = vd[i] + ud[i];
  } else if (c == -1.0) {
    for (int i = 0; i < n; ++i) vd[i] = vd[i] - ud[i];
  } else {
    for (int i = 0; i < n; ++i) vd[i] = c * ud[i] + vd[i];
  }
}

void serialCombine(double a, OdeVector x, double b, OdeVector y, OdeVector z) {
  // The in-place cases go first: combine(2, x, 1, y, y) becomes accumulate(2, x, y), so y[i] =
  // 2*x[i] + y[i]. If both tests could match, the first one wins.
  if (b == 1.0 && z == y) {
    accumulate(a, x, y);
    return;
  }
  if (a == 1.0 && z == x) {
    accumulate(b, y, x);
    return;
  }
  int n = len(x);
  const double *xd = dat(x);
  const double *yd = dat(y);
  double *zd = dat(z);
  // The first case that matches decides the formula. For example, a = b = 2 reaches a == b and
  // computes 2*(x+y). The pair a = -1, b = -1 passes the a == 1 and b == 1 tests and reaches a ==
  // -1, giving -y - x.
  if (a == 1.0 && b == 1.0) {
    for (int i = 0; i < n; ++i) zd[i] = xd[i] + yd[i];
  } else if (a == 1.0 && b == -1.0) {
    for (int i = 0; i < n; ++i) zd[i] = xd[i] - yd[i];
  } else if (a == -1.0 && b == 1.0) {
    for (int i = 0; i < n; ++i) zd[i] = yd[i] - xd[i];
  } else if (a == 1.0) {
    for (int i = 0; i < n; ++i) zd[i] = b * yd[i] + xd[i];
  } else if (b == 1.0) {
    for (int i = 0; i < n; ++i) zd[i] = a * xd[i] + yd[i];
  } else if (a == -1.0) {
    for (int i = 0; i < n; ++i) zd[i] = b * yd[i] - xd[i];
  } else if (b == -1.0) {
    for (int i = 0; i < n; ++i) zd[i] = a * xd[i] - yd[i];
  } else if (a == b) {
    for (int i = 0; i < n; ++i) zd[i] = a * (xd[i] + yd[i]);
  } else if (a == -b) {
    // For a = 3, b = -3 the result is 3*(x[i]-y[i]), with a single multiplication per element.
    for (int i = 0; i < n; ++i) zd[i] = a * (xd[i] - yd[i]);
  } else {
    for (int i = 0; i < n; ++i) zd[i] = a * xd[i] + b * yd[i];
  }
}

void serialFill(double c, OdeVector z) {
  int n = len(z);
  double *zd = dat(z);
  for (int i = 0; i < n; ++i) zd[i] = c;
}

// The length of x governs; y and z must be at least as long. The same holds for every binary
// operation below.
void serialMultiply(OdeVector x, OdeVector y, OdeVector z) {
  int n = len(x);
  const double *xd = dat(x);
  const double *yd = dat(y);
  double *zd = dat(z);
  for (int i = 0; i < n; ++i) zd[i] = xd[i] * yd[i];
}

void serialDivide(OdeVector x, OdeVector y, OdeVector z) {
  int n = len(x);
  const double *xd = dat(x);
  const double *yd = dat(y);
  double *zd = dat(z);
  for (int i = 0; i < n; ++i) zd[i] = xd[i] / yd[i];
}

void serialMulScalar(double c, OdeVector x, OdeVector z) {
  int n = len(x);
  double *xd = dat(x);
  double *zd = dat(z);
  // Aliasing is checked before the c = 1 and c = -1 shortcuts, so in-place scaling always
  // multiplies, even by 1.
  if (z == x) {
    for (int i = 0; i < n; ++i) xd[i] = xd[i] * c;
  } else if (c == 1.0) {
    for (int i = 0; i < n; ++i) zd[i] = xd[i];
  } else if (c == -1.0) {
    for (int i = 0; i < n; ++i) zd[i] = -xd[i];
  } else {
    for (int i = 0; i < n; ++i) zd[i] = c * xd[i];
  }
}

void serialAbsolute(OdeVector x, OdeVector z) {
  int n = len(x);
  const double *xd = dat(x);
  double *zd = dat(z);
  for (int i = 0; i < n; ++i) zd[i] = std::fabs(xd[i]);
}

void serialReciprocal(OdeVector x, OdeVector z) {
  int n = len(x);
  const double *xd = dat(x);
  double *zd = dat(z);
  for (int i = 0; i < n; ++i) zd[i] = 1.0 / xd[i];
}

void serialAddScalar(OdeVector x, double b, OdeVector z) {
  int n = len(x);
  const double *xd = dat(x);
  double *zd = dat(z);
  for (int i = 0; i < n; ++i) zd[i] = xd[i] + b;
}

// Summed strictly in index order; an empty vector gives 0.
double serialInnerProduct(OdeVector x, OdeVector y) {
  int n = len(x);
  const double *xd = dat(x);
  const double *yd = dat(y);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += xd[i] * yd[i];
  return sum;
}

// Starting from 0 makes an empty vector give 0. A NaN element never compares greater, so it is
// skipped.
double serialMaxAbs(OdeVector x) {
  int n = len(x);
  const double *xd = dat(x);
  double m = 0.0;
  for (int i = 0; i < n; ++i) {
    double a = std::fabs(xd[i]);
    if (a > m) m = a;
  }
  return m;
}

// The sum of (x[i]*w[i])^2 in index order.
double weightedSquareSum(OdeVector x, OdeVector w) {
  int n = len(x);
  const double *xd = dat(x);
  const double *wd = dat(w);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    double p = xd[i] * wd[i];
    sum += p * p;
  }
  return sum;
}

// The RMS is the square root of the mean. For x = (3, 4) and w = (1, 1): 25/2 = 12.5, whose root
// is about 3.54.
double serialWeightedRms(OdeVector x, OdeVector w) {
  return odeSafeSqrt(weightedSquareSum(x, w) / len(x));
}

// Only entries whose id is positive add to the sum, but the sum is still divided by the full
// length. For x = (3, 4), w = (1, 1) and id = (1, 0): 9/2 = 4.5.
double serialWeightedRmsMasked(OdeVector x, OdeVector w, OdeVector id) {
  int n = len(x);
  const double *xd = dat(x);
  const double *wd = dat(w);
  const double *idd = dat(id);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    if (idd[i] > 0.0) {
      double p = xd[i] * wd[i];
      sum += p * p;
    }
  }
  return odeSafeSqrt(sum / n);
}

// Starts from element 0, so the vector must hold at least one element.
double serialMinElement(OdeVector x) {
  int n = len(x);
  const double *xd = dat(x);
  double m = xd[0];
  for (int i = 1; i < n; ++i) {
    if (xd[i] < m) m = xd[i];
  }
  return m;
}

// The same sum as the RMS, but not divided by the length.
double serialWeightedL2(OdeVector x, OdeVector w) { return odeSafeSqrt(weightedSquareSum(x, w)); }

double serialAbsSum(OdeVector x) {
  int n = len(x);
  const double *xd = dat(x);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += std::fabs(xd[i]);
  return sum;
}

void serialThreshold(double c, OdeVector x, OdeVector z) {
  int n = len(x);
  const double *xd = dat(x);
  double *zd = dat(z);
  // Gives 1 where |x[i]| >= c and 0 otherwise; a NaN element yields 0.
  for (int i = 0; i < n; ++i) zd[i] = (std::fabs(xd[i]) >= c) ? 1.0 : 0.0;
}

// Zero entries leave z[i] untouched and make the result 0. The loop still visits every element, so
// the other entries are inverted.
int serialReciprocalChecked(OdeVector x, OdeVector z) {
  int n = len(x);
  const double *xd = dat(x);
  double *zd = dat(z);
  int ok = 1;
  for (int i = 0; i < n; ++i) {
    if (xd[i] == 0.0) {
      ok = 0;
    } else {
      zd[i] = 1.0 / xd[i];
    }
  }
  return ok;
}

// Each entry of c selects a rule. Magnitude above 1.5 (for example ±2) requires x*c > 0. Magnitude
// in (0.5, 1.5] (for example ±1) requires x*c >= 0. Other values impose no rule. For c = 2 and x =
// 0, 0 <= 0 violates and m[i] = 1; for c = 1 and x = 0 there is no violation.
int serialConstraintMask(OdeVector c, OdeVector x, OdeVector m) {
  int n = len(x);
  const double *cd = dat(c);
  const double *xd = dat(x);
  double *md = dat(m);
  int ok = 1;
  for (int i = 0; i < n; ++i) {
    // Every entry of m is cleared first, so entries without a constraint read 0.
    md[i] = 0.0;
    if (cd[i] == 0.0) continue;
    bool violates = false;
    if (cd[i] > 1.5 || cd[i] < -1.5) {
      violates = xd[i] * cd[i] <= 0.0;
    } else if (cd[i] > 0.5 || cd[i] < -0.5) {
      violates = xd[i] * cd[i] < 0.0;
    }
    if (violates) {
      ok = 0;
      md[i] = 1.0;
    }
  }
  return ok;
}

// Zero denominators are skipped; when every denominator is zero, the largest double is returned.
// For num = (4, 6) and denom = (2, 0) the result is 2.
double serialSmallestQuotient(OdeVector num, OdeVector denom) {
  int n = len(num);
  const double *nd = dat(num);
  const double *dd = dat(denom);
  double m = std::numeric_limits<double>::max();
  for (int i = 0; i < n; ++i) {
    if (dd[i] == 0.0) continue;
    double q = nd[i] / dd[i];
    // Written as !(m < q), so an equal q replaces m, and a NaN quotient replaces m as well.
    if (!(m < q)) m = q;
  }
  return m;
}

// The entries must follow the field order of OdeVectorOps. Slots 6 and 10 hold the exported
// odeSerialCombine and odeSerialMulScalar, which direct paths elsewhere look for in a table.
constexpr OdeVectorOps serialOps = {
    serialDuplicate,
    serialDuplicateEmpty,
    OdeVecDispose_Serial,
    serialStorageSize,
    serialGetData,
    serialSetData,
    odeSerialCombine,
    serialFill,
    serialMultiply,
    serialDivide,
    odeSerialMulScalar,
    serialAbsolute,
    serialReciprocal,
    serialAddScalar,
    serialInnerProduct,
    serialMaxAbs,
    serialWeightedRms,
    serialWeightedRmsMasked,
    serialMinElement,
    serialWeightedL2,
    serialAbsSum,
    serialThreshold,
    serialReciprocalChecked,
    serialConstraintMask,
    serialSmallestQuotient,
};

} // namespace

// ---------------------------------------------------------------------------
// Serial vectors recognized by their table
// ---------------------------------------------------------------------------

bool odeVecDuplicatesSerially(OdeVector w) { return w->ops->duplicate == serialDuplicate; }

// Gives code outside this file an address of the serial combine that can be found in a vector's
// table.
void odeSerialCombine(double a, OdeVector x, double b, OdeVector y, OdeVector z) {
  serialCombine(a, x, b, y, z);
}

void odeSerialMulScalar(double c, OdeVector x, OdeVector z) { serialMulScalar(c, x, z); }

// ---------------------------------------------------------------------------
// Serial constructors
// ---------------------------------------------------------------------------

OdeVector OdeVecNewEmpty_Serial(int length) { return newEmpty(length, serialOps); }

OdeVector OdeVecNew_Serial(int length) { return newOwning(length, serialOps); }

// Wraps the caller's array without taking ownership (ownsData stays 0), so dispose never frees it.
// For a length of 0 the pointer is ignored.
OdeVector OdeVecMake_Serial(int length, double *data) {
  OdeVector v = OdeVecNewEmpty_Serial(length);
  if (v == nullptr) {
    return nullptr;
  }
  if (length > 0) {
    content(v)->data = data;
  }
  return v;
}

// The array is freed only when this vector allocated it. The vector's private ops copy is always
// freed.
void OdeVecDispose_Serial(OdeVector v) {
  if (v == nullptr) {
    return;
  }
  OdeVectorSerialContent *c = content(v);
  if (c != nullptr) {
    if (c->ownsData == 1) {
      std::free(c->data);
    }
    std::free(c);
  }
  std::free(v->ops);
  std::free(v);
}

// ---------------------------------------------------------------------------
// Generic entry points
// ---------------------------------------------------------------------------

OdeVector OdeVecDuplicate(OdeVector w) { return w->ops->duplicate(w); }
// Duplicate-empty and dispose accept null. The other entry points dereference their vector
// directly.
OdeVector OdeVecDuplicateEmpty(OdeVector w) {
  return w == nullptr ? nullptr : w->ops->duplicateEmpty(w);
}
void OdeVecDispose(OdeVector v) {
  if (v != nullptr) v->ops->dispose(v);
}
void OdeVecStorageSize(OdeVector v, long *realWords, long *integerWords) {
  v->ops->storageSize(v, realWords, integerWords);
}
double *OdeVecGetData(OdeVector v) { return v->ops->getData(v); }
void OdeVecSetData(double *data, OdeVector v) { v->ops->setData(data, v); }
// Element-wise operations dispatch on the table of their output vector z.
void OdeVecCombine(double a, OdeVector x, double b, OdeVector y, OdeVector z) {
  z->ops->combine(a, x, b, y, z);
}
void OdeVecFill(double c, OdeVector z) { z->ops->fill(c, z); }
void OdeVecMultiply(OdeVector x, OdeVector y, OdeVector z) { z->ops->multiply(x, y, z); }
void OdeVecDivide(OdeVector x, OdeVector y, OdeVector z) { z->ops->divide(x, y, z); }
void OdeVecMulScalar(double c, OdeVector x, OdeVector z) { z->ops->mulScalar(c, x, z); }
void OdeVecAbsolute(OdeVector x, OdeVector z) { z->ops->absolute(x, z); }
void OdeVecReciprocal(OdeVector x, OdeVector z) { z->ops->reciprocal(x, z); }
void OdeVecAddScalar(OdeVector x, double b, OdeVector z) { z->ops->addScalar(x, b, z); }
// Reductions dispatch on the table of their first argument.
double OdeVecInnerProduct(OdeVector x, OdeVector y) { return x->ops->innerProduct(x, y); }
double OdeVecMaxAbs(OdeVector x) { return x->ops->maxAbs(x); }
double OdeVecWeightedRms(OdeVector x, OdeVector w) { return x->ops->weightedRms(x, w); }
double OdeVecWeightedRmsMasked(OdeVector x, OdeVector w, OdeVector id) {
  return x->ops->weightedRmsMasked(x, w, id);
}
double OdeVecMinElement(OdeVector x) { return x->ops->minElement(x); }
double OdeVecWeightedL2(OdeVector x, OdeVector w) { return x->ops->weightedL2(x, w); }
double OdeVecAbsSum(OdeVector x) { return x->ops->absSum(x); }
void OdeVecThreshold(double c, OdeVector x, OdeVector z) { z->ops->threshold(c, x, z); }
int OdeVecReciprocalChecked(OdeVector x, OdeVector z) { return z->ops->reciprocalChecked(x, z); }
// The mask operation dispatches on the table of its output m, and the smallest quotient on that of
// num.
int OdeVecConstraintMask(OdeVector c, OdeVector x, OdeVector m) {
  return m->ops->constraintMask(c, x, m);
}
double OdeVecSmallestQuotient(OdeVector num, OdeVector denom) {
  return num->ops->smallestQuotient(num, denom);
}
