#include "base/ui/CollapsePanel.h"

#include "platform/NumberFormat.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::base {

int CollapseStepCount(int ExpandSteps, int Distance) {
  int steps = std::min(ExpandSteps, 100);
  if (steps < 0) {
    const double distance = std::abs(Distance);
    steps = distance >= 300 ? 15 : int(platform::Round((distance * 15 / 300 * 2 + 15) / 3));
  }
  return std::clamp(steps, 0, 50);
}

int CollapseStepHeight(int ValueFrom, int ValueTo, int istep, int Steps) {
  if (Steps <= 0 || istep >= Steps) return ValueTo;
  const double eased = std::sqrt(std::sin(double(istep) / Steps * std::numbers::pi / 2));
  const int step = int(platform::Round(ValueFrom + (ValueTo - ValueFrom) * eased));
  return ValueTo >= ValueFrom ? std::min(step, ValueTo) : std::max(step, ValueTo);
}

double CollapseStepProgress(bool Collapsing, int istep, int Steps) {
  if (Steps <= 0) return Collapsing ? 0 : 1;
  const double part = std::clamp(double(istep) / Steps, 0.0, 1.0);
  return Collapsing ? std::sin((1 - part) * std::numbers::pi / 2) : std::sin(part * std::numbers::pi / 2);
}

} // namespace vesk::base
