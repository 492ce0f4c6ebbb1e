#pragma once
// Tqv_ProgressPainterDefault: the painter every progress chart uses unless it names another. It
// lays the text lines out (caption, description and progress above, the other lines below), draws
// the area chart of the speed over the progress (done area, filled curve, current-speed line, grid,
// frame, shadow) and, when the chart area is lower than 64 px (scaled), a plain progress bar instead.
//
// Drawing modes: cdmGDI paints with antialiasing off and plain colours; cdmGDIPlus and
// cdmGDIGradient with antialiasing and alpha colours (gradients for the latter).
// An exception inside Paint is dropped: the painter stays partly drawn, the event loop goes on.
// Main thread only.

#include "base/ui/qv_ProgressChart.Painters.Custom.h"
#include "base/ui/qv_ProgressChart_VCLBarStyler.h"

#include <memory>

namespace vesk::base {

class Tqv_ProgressPainterDefault : public Tqv_ProgressCustomPainter {
  Q_OBJECT
public:
  explicit Tqv_ProgressPainterDefault(QWidget *parent = nullptr);
  ~Tqv_ProgressPainterDefault() override;

  virtual int DrawAreaHeight() const { return 140; }
  virtual bool TextsBelowChart() const { return true; }

  void LayoutChanged() override;
  void ChartReset() override;
  void PositionChanged() override;

  // The style bar while the chart area is too small; null while the chart is drawn.
  Iqv_ProgressChartStyleProcessBar *StyleBar() const { return fStyleBar.get(); }
  Iqv_ProgressChartStyleProcessBar &GetStyleBar();
  void PlaceStyleBar();

protected:
  void Paint(QPainter &canvas) override;

private:
  void PaintChart(QPainter &canvas);
  void DrawFrameAndGrid(QPainter &canvas, const TChartRect &chartRect);
  // The background b of the colour blends: white for clDefault, the painter's colour for clNone.
  TColor BlendBackground() const;
  std::shared_ptr<Iqv_ProgressChartStyleProcessBar> fStyleBar;
};

// The registry entry of the default painter.
Tqv_ProgressChartPainterClass ProgressPainterDefaultClass();

} // namespace vesk::base
