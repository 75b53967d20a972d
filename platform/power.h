#pragma once
// x raised to y, as glibc's libm computes it on x86-64: the integrator's
// step-size control depends on these last bits, and the two builds of the
// unit must take the same steps.  The POSIX side is the C library's pow; the
// Windows side carries glibc's algorithm (built from Debian's musl source
// package, whose pow is the same) in glibc's two builds, with and without
// FMA, and takes the one glibc takes on the processor at hand.

namespace platform {

double power(double x, double y);

} // namespace platform
