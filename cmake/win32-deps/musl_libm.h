/* What the three files of musl's pow (pow.c, pow_data.c, exp_data.c) take
 * from musl's internal headers, for building them alone with another C
 * library's headers (included first, -include).  The definitions are those
 * the files need, as musl's own headers make them.  POW_NAME renames pow, so
 * that the library holds the variants of pow under names of their own and
 * the C runtime's pow stays as it is. */
#ifndef UNIT_MUSL_LIBM_H
#define UNIT_MUSL_LIBM_H

#include <float.h>
#include <math.h>
#include <stdint.h>

#define hidden
#define WANT_ROUNDING 1
#define issignaling_inline(x) 0
#define TOINT_INTRINSICS 0
#define predict_true(x) __builtin_expect(!!(x), 1)
#define predict_false(x) __builtin_expect(x, 0)
#define asuint64(f)                                                                                \
  ((union {                                                                                        \
    double _f;                                                                                     \
    uint64_t _i;                                                                                   \
  }){f})                                                                                           \
      ._i
#define asdouble(i)                                                                                \
  ((union {                                                                                        \
    uint64_t _i;                                                                                   \
    double _f;                                                                                     \
  }){i})                                                                                           \
      ._f

static inline double eval_as_double(double x) {
  double y = x;
  return y;
}
static inline double fp_barrier(double x) {
  volatile double y = x;
  return y;
}
static inline void fp_force_eval(double x) {
  volatile double y;
  y = x;
  (void)y;
}
static inline double __math_xflow(uint32_t sign, double y) {
  return eval_as_double(fp_barrier(sign ? -y : y) * y);
}
static inline double __math_oflow(uint32_t sign) { return __math_xflow(sign, 0x1p769); }
static inline double __math_uflow(uint32_t sign) { return __math_xflow(sign, 0x1p-767); }
static inline double __math_divzero(uint32_t sign) { return fp_barrier(sign ? -1.0 : 1.0) / 0.0; }
static inline double __math_invalid(double x) { return (x - x) / (x - x); }

#ifdef POW_NAME
#define pow POW_NAME
#endif

#endif
