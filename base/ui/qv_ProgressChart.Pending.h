#pragma once
// TEMPORARY stand-ins for routines of the GUI foundations that are not on main yet; removed when
// they land (the chart then includes their own headers).
#include "base/ui/qv_ProgressChart.Model.h"

namespace vesk::base {
double RoundToSignificant(double value, int digits, int step);
int ScaledPixels(int n);
} // namespace vesk::base
