// TEMPORARY: see the header.
#include "base/ui/qv_ProgressChart.Pending.h"

#include "platform/NumberFormat.h"

#include <algorithm>
#include <cmath>

namespace vesk::base {

double RoundToSignificant(double x, int digits, int step) {
  // Zero must leave here, since multiplying it by 10 would never reach the limit and the loop
  // below would not end.
  if (std::fabs(x) < 1e-16) return x;
  if (digits < 1) digits = 1;
  if (step != 1 && step != 2 && step != 5) step = 1;
  double limit = std::pow(10.0, digits);
  int e = 0;
  if (std::fabs(x) > limit) {
    while (std::fabs(x) > limit) {
      x /= 10;
      ++e;
    }
  } else {
    limit /= 10;
    while (std::fabs(x) < limit) {
      x *= 10;
      --e;
    }
  }
  // For 1234 with 2 digits and step 5, x is 12.34 and e is 2; 12.34 / 5 rounds to 2, giving 1000.
  return double(platform::Round(x / step)) * step * std::pow(10.0, e);
}

int ScaledPixels(int n) {
  return n;
}

} // namespace vesk::base
