/*
 * Supplies power on POSIX by passing both arguments straight to std::pow, returning its result
 * unchanged.
 */
#include "platform/power.h"

#include <cmath>

namespace platform {

double power(double x, double y) { return std::pow(x, y); }

} // namespace platform
