// glibc's pow on Windows: its x86-64 libm chooses between its build for
// processors with FMA and AVX2 and its plain SSE2 build by the processor's
// features (both usable: the processor has them and the system saves the AVX
// registers); this chooses alike, once, when the library is loaded.  (glibc
// has a third build for AMD's FMA4; such processors get the plain one here.)
#include <cpuid.h>

#include "platform/power.h"

extern "C" double unit_pow_generic(double x, double y);
extern "C" double unit_pow_fma(double x, double y);

namespace platform {
namespace {

using PowerFunction = double (*)(double, double);

// The extended control register 0 (which register states the system saves).
unsigned long long xcr0() {
  unsigned int low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<unsigned long long>(high) << 32) | low;
}

bool fmaAndAvx2Usable() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool fma = (ecx & bit_FMA) != 0;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  // The system saves the SSE and AVX registers.
  if (!fma || !osxsave || !avx || (xcr0() & 0x6) != 0x6) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & bit_AVX2) != 0;
}

const PowerFunction chosen = fmaAndAvx2Usable() ? unit_pow_fma : unit_pow_generic;

} // namespace

double power(double x, double y) { return chosen(x, y); }

} // namespace platform
