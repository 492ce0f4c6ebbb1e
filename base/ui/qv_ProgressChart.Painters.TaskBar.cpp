/*
 * Passes one chart's progress on to the taskbar button and registers or unregisters itself when
 * the chart changes.
 */
#include "base/ui/qv_ProgressChart.Painters.TaskBar.h"

#include "base/ui/qv_ProgressChart.h"
#include "base/ui/qv_Taskbar.h"

#include <cmath>

namespace vesk::base {

Tqv_ProgressTaskBar::~Tqv_ProgressTaskBar() {
  if (fChart) fChart->PainterDestroyed(this);
  Tqv_TaskBar3::SetProgressState(tbsNone);
}

void Tqv_ProgressTaskBar::SetProgressChart(Tqv_ProgressChart *chart) {
  if (chart == fChart) return;
  if (fChart) fChart->DetachPainter(this);
  fChart = chart;
  if (fChart) fChart->AttachPainter(this);
}

void Tqv_ProgressTaskBar::UpdateTaskbar() {
  if (!fChart) return;
  if (fChart->Position() > fChart->Min()) {
    // Truncated, not rounded: 0.256 gives 25 of 100, and 0.999 gives 99, so the button is not full
    // too early.
    Tqv_TaskBar3::SetProgressValue(uint64_t(std::trunc(fChart->PercentReal() * 100)), 100);
    Tqv_TaskBar3::SetProgressState(tbsNormal);
  } else {
    Tqv_TaskBar3::SetProgressState(tbsNone);
  }
}

} // namespace vesk::base
