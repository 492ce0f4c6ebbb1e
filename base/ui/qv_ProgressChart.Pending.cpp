// TEMPORARY: see the header.
#include "base/ui/qv_ProgressChart.Pending.h"

#include "platform/NumberFormat.h"

#include <algorithm>
#include <cmath>

namespace vesk::base {

double RoundToSignificant(double x, int digits, int step) {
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
  return double(platform::Round(x / step)) * step * std::pow(10.0, e);
}

int ScaledPixels(int n) {
  return n;
}

TColor BlendColors(TColor a, TColor b, double f) {
  auto ch = [&](int shift) {
    const double c1 = (a >> shift) & 0xFF, c2 = (b >> shift) & 0xFF;
    return TColor(std::clamp<int64_t>(platform::Round(c1 + (c2 - c1) * (1 - f)), 0, 255)) << shift;
  };
  return ch(0) | ch(8) | ch(16);
}

TColor DesaturateColor(TColor c, double f) {
  const int grey =
      int(platform::Round(0.299 * (c & 0xFF) + 0.587 * ((c >> 8) & 0xFF) + 0.114 * ((c >> 16) & 0xFF)));
  const TColor g = TColor(grey) | TColor(grey) << 8 | TColor(grey) << 16;
  return BlendColors(g, c, f);
}

} // namespace vesk::base
