#pragma once
// Tqv_ProgressTaskBar: a painter without a window that mirrors a chart's progress onto the taskbar
// button (Tqv_TaskBar3). A chart makes one when its ShowInTaskBar is switched on and owns it; the
// painter follows the chart on Update (every position update when ForcedUpdate) and PaintNow
// (Reset with repaint). When it goes it leaves the chart's Painters list and clears the button.
// Main thread only.

#include "base/ui/qv_ProgressChart.Model.h"

namespace vesk::base {

class Tqv_ProgressTaskBar : public Iqv_ProgressChartPainter {
public:
  Tqv_ProgressTaskBar() = default;
  ~Tqv_ProgressTaskBar() override;
  Tqv_ProgressTaskBar(const Tqv_ProgressTaskBar &) = delete;
  Tqv_ProgressTaskBar &operator=(const Tqv_ProgressTaskBar &) = delete;

  Tqv_ProgressChart *ProgressChart() const { return fChart; }

  void SetViewOptions(Tqv_ProgressChartViewOptions) override {}
  void SetProgressChart(Tqv_ProgressChart *chart) override;
  void SetAutoHeight(bool) override {}
  void DetachChart() override { fChart = nullptr; }
  void PaintNow() override { UpdateTaskbar(); }
  void Invalidate() override {}
  void Update() override { UpdateTaskbar(); }
  void LayoutChanged() override {}
  void ChartReset() override {}
  void PositionChanged() override {}

  // Position above Min: value Trunc(PercentReal x 100) of 100 and state normal; else no progress.
  void UpdateTaskbar();

private:
  Tqv_ProgressChart *fChart = nullptr;
};

} // namespace vesk::base
