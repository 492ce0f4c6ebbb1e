/*
 * Paints a chart in one pass: it lays out the text, tints the finished part, builds a polygon from
 * the recorded speeds, and draws curve, frame, grid and text in that order. The layout is built by
 * a paint that finds none and kept in fLayout together with the chart rectangle, so later paints
 * reuse both. The height of that rectangle decides between the chart drawing and a child progress
 * bar, which is made on demand and freed once there is room again. The reset and position
 * callbacks serve only that bar and do nothing while it is absent.
 */
#include "base/ui/qv_ProgressChart.Painters.Default.h"

#include "base/ui/XGraphic.h"
#include "platform/NumberFormat.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <climits>
#include <cmath>

namespace vesk::base {

namespace {

using Model = Tqv_ProgressChartModel;

// The alpha colour (a, c): the colour c with alpha a, limited to 0..255.
QColor AlphaColor(int alpha, TColor c) {
  QColor colour = ToQColor(c);
  colour.setAlpha(std::clamp(alpha, 0, 255));
  return colour;
}

QRect ToQRect(const TChartRect &r) {
  // Right and Bottom are exclusive: a rectangle with Left 10 and Right 110 covers the 100 columns
  // 10 to 109.
  return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

// Divisions of a length for the grid step s.
int GridDivisions(int length, int s) {
  // The limits grow with s. For s = 5 they are 50, 150 and 400, so a length of 300 gives 10
  // divisions and the caller draws 9 inner lines; a result of 0 draws none.
  if (length < 10 * s) return 0;
  if (length < 30 * s) return 4;
  if (length < 80 * s) return 10;
  return 20;
}

// A plain pen as the non-antialiased path uses it: solid, square ends, mitred joins.
QPen PlainPen(const QColor &color, int width) {
  QPen pen(color, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
  return pen;
}

} // namespace

Tqv_ProgressPainterDefault::Tqv_ProgressPainterDefault(QWidget *parent) : Tqv_ProgressCustomPainter(parent) {}

Tqv_ProgressPainterDefault::~Tqv_ProgressPainterDefault() {
  fStyleBar.reset();
}

void Tqv_ProgressPainterDefault::LayoutChanged() {
  Tqv_ProgressCustomPainter::LayoutChanged();
  // The bar takes its left edge and width from contentsRect, so it has to be placed again after a
  // layout change.
  PlaceStyleBar();
}

void Tqv_ProgressPainterDefault::ChartReset() {
  if (!fStyleBar) return;
  // PercentReal is a fraction, so the range of 10000 gives steps of a hundredth of a percent: 0.25
  // becomes position 2500.
  fStyleBar->SetMin(0);
  fStyleBar->SetMax(10000);
  if (ProgressChart())
    fStyleBar->SetPosition(platform::Round(ProgressChart()->PercentReal() * fStyleBar->GetMax()));
}

void Tqv_ProgressPainterDefault::PositionChanged() {
  if (!fStyleBar || !ProgressChart()) return;
  const int64_t target = platform::Round(ProgressChart()->PercentReal() * fStyleBar->GetMax());
  // An unchanged target returns here, which spares the bar the detour through its maximum below.
  if (fStyleBar->GetPosition() == target) return;
  // Going to the maximum first means the target is approached from above. A bar that animates only
  // its growth then shows the value at once: from 3000 to 3100 the calls are 10000, then 3100.
  fStyleBar->SetPosition(fStyleBar->GetMax());
  fStyleBar->SetPosition(target);
}

Iqv_ProgressChartStyleProcessBar &Tqv_ProgressPainterDefault::GetStyleBar() {
  // The bar is made on the first request and handed out again until PaintChart drops it, so a
  // reference from here must not be kept across paints.
  if (!fStyleBar) {
    if (Tqv_ProgressChart::StyleBarFactory) {
      try {
        fStyleBar = Tqv_ProgressChart::StyleBarFactory(this);
      } catch (...) {
        fStyleBar.reset(); // the standard bar instead
      }
    }
    // Reached with no bar in three cases: no factory is set, the factory threw, or it returned
    // null.
    if (!fStyleBar) fStyleBar = std::make_shared<TVCLProgressChartStyleProgressBar>(this);
    QWidget *control = fStyleBar->GetControl();
    // PlaceStyleBar keeps the height the control already has, so the height is set before that
    // call.
    control->resize(control->width(), ScaledPixels(20));
    PlaceStyleBar();
    fStyleBar->SetMin(0);
    fStyleBar->SetMax(10000);
    fStyleBar->SetPosition(fStyleBar->GetMax());
    // Without a chart the bar starts empty.
    const double done = ProgressChart() ? ProgressChart()->PercentReal() : 0;
    fStyleBar->SetPosition(platform::Round(done * fStyleBar->GetMax()));
  }
  return *fStyleBar;
}

void Tqv_ProgressPainterDefault::PlaceStyleBar() {
  if (!fStyleBar) return;
  QWidget *control = fStyleBar->GetControl();
  // Only the horizontal extent follows the contents. The y position stays where PaintChart moved
  // it, and the height stays as GetStyleBar set it.
  control->setGeometry(contentsRect().left(), control->y(), contentsRect().width(), control->height());
}

void Tqv_ProgressPainterDefault::Paint(QPainter &canvas) {
  if (!ProgressChart()) return;
  try {
    PaintChart(canvas);
  } catch (...) {
    // a failing paint leaves the painter partly drawn but never breaks the event loop
  }
}

void Tqv_ProgressPainterDefault::PaintChart(QPainter &canvas) {
  // Paint has already checked that a chart is attached, so the pointer is used without a test here
  // and in the helpers.
  Tqv_ProgressChart &chart = *ProgressChart();
  canvas.setFont(font());
  const QColor ownColor = palette().color(QPalette::Window);
  // Each mode other than cdmGDI counts as gdiPlus, the gradient mode included, so gradient has to
  // be tested before or inside gdiPlus.
  const bool gdiPlus = chart.DrawMode() != Model::cdmGDI;
  const bool gradient = chart.DrawMode() == Model::cdmGDIGradient;
  canvas.setRenderHint(QPainter::Antialiasing, gdiPlus);
  canvas.setRenderHint(QPainter::SmoothPixmapTransform, gdiPlus);
  const TColor background = chart.ChartBackgroundColor();
  // With clNone neither this fill nor the later area fills run, so what lies beneath the painter
  // stays visible.
  if (background != clNone) canvas.fillRect(rect(), ownColor);

  // 3. the text layout and the chart rectangle
  TChartRect chartRect;
  if (!fLayout) {
    fLayout = std::make_unique<TViewItems>(chart);
    fLayout->MinChartHeight = ScaledPixels(28);
    TChartRect client{0, 0, width(), height()};
    // With automatic height the content determines the height, so the layout must not be limited
    // by the present one.
    if (IsAutoHeight()) client.Bottom = INT_MAX;
    auto &layout = *fLayout;
    layout.BeginLayout(font(), client, GetViewOptions());
    // The rows are added from top to bottom, and the chart's place is fixed between the calls for
    // the upper and the lower rows. Changing the order of the calls moves the lines on screen.
    layout.AddRow({vCaption, vDescription}, 0.25);
    layout.AddRow({vProgress}, 0.25);
    // With automatic height there is no real bottom to fill up to, so the chart gets the fixed
    // DrawAreaHeight, 140 unless overridden. A painter whose TextsBelowChart is false takes the
    // same path.
    if (!TextsBelowChart() || IsAutoHeight())
      layout.AddDrawArea(ScaledPixels(DrawAreaHeight()));
    else
      layout.SetBottom();
    layout.AddRow({vSpeed, vSpeedCurrent}, 0.5);
    layout.AddRow({vEstimatedDuration, vElapsedTime, vEstimatedEnd}, 0.5);
    layout.AddRow({vStepAll, vStepCompleted, vStepsLeft}, 0.5);
    layout.AddRow({vEstimatedLeftTime}, 0.5);
    layout.AddRow({vUserDefined0, vUserDefined1, vUserDefined2}, 0.5);
    chartRect = layout.EndLayout();
    // The minimum is applied before the margins: unscaled, a rectangle raised to 24 is 16 high
    // once 4 is taken off at the top and at the bottom.
    chartRect.Bottom = std::max(chartRect.Bottom, chartRect.Top + ScaledPixels(24));
    chartRect.Top += ScaledPixels(4);
    chartRect.Bottom -= ScaledPixels(4);
    // Stored before the early return below, so a paint that reuses this layout finds the rectangle
    // in it.
    layout.ChartRect = chartRect;
    if (IsAutoHeight() && AdjustHeight(layout.ContentBottom())) return; // the next paint follows
  } else {
    chartRect = fLayout->ChartRect;
    chartRect.Bottom = std::max(chartRect.Bottom, chartRect.Top + ScaledPixels(24));
  }
  const auto &points = chart.Points();
  const auto &current = points.Current();

  // 4. the chart background
  const bool visible = chartRect.Height() >= ScaledPixels(64);
  canvas.setPen(Qt::NoPen);
  if (background != clNone && visible)
    canvas.fillRect(ToQRect(chartRect),
                    background == clDefault ? palette().color(QPalette::Base) : ToQColor(background));
  const TColor b = BlendBackground();
  const TColor chartColor = ColorToRGB(chart.EffectiveChartColor());

  // 5./6. the done area, or the style bar when the chart has no room
  TChartRect done = chartRect;
  // The fraction is cut to whole pixels: a width of 333 at 0.5 ends 166 pixels from the left.
  done.Right = done.Left + int(std::trunc(chartRect.Width() * points.RelativeAmount(current)));
  if (visible) {
    // Must happen before DrawFrameAndGrid, which returns at once while a bar exists.
    fStyleBar.reset();
    if (background != clNone) {
      if (gradient) {
        // The gradient spans only the done area, so its stronger end stays at the current progress
        // however far that has come.
        QLinearGradient fill(done.Left, 0, done.Right, 0);
        fill.setColorAt(0, AlphaColor(20, chartColor));
        fill.setColorAt(1, AlphaColor(60, chartColor));
        canvas.fillRect(ToQRect(done), fill);
      } else if (gdiPlus) {
        canvas.fillRect(ToQRect(done), AlphaColor(38, chartColor));
      } else {
        // Plain mode uses no alpha, so the tint is mixed with the background beforehand; 0.15 is
        // about the 38 of 255 used above.
        canvas.fillRect(ToQRect(done), ToQColor(BlendColors(chartColor, b, 0.15)));
      }
    }
  } else {
    QWidget *control = GetStyleBar().GetControl();
    // Only y is set here, as x and width belong to PlaceStyleBar. The test avoids moving a child
    // during a paint when it is already in place.
    if (control->y() != chartRect.Top) control->move(control->x(), chartRect.Top);
    // The clip has to be undone after the bar, otherwise the text lines drawn last would be cut to
    // its rectangle.
    canvas.save();
    canvas.setClipRect(control->geometry());
    control->render(&canvas, QPoint(chartRect.Left, chartRect.Top), QRegion(),
                    QWidget::DrawWindowBackground | QWidget::DrawChildren);
    canvas.restore();
  }

  // 7. the polygon of the curve
  canvas.setBrush(Qt::NoBrush);
  QVector<QPoint> polygon;
  size_t stored = 0;
  if (visible && points.MaxSpeed() > 0) {
    stored = points.Items().size();
    // The current point is not one of the stored items, so it enters the maximum separately;
    // otherwise a new peak could leave the chart.
    double high = points.RelativeSpeed(current);
    for (const auto &p : points.Items())
      high = std::max(high, points.RelativeSpeed(p));
    // Keeps the scale above zero when each relative speed is 0. The factor 1.2 then leaves
    // headroom: a peak of 100 gives a scale up to 120.
    if (high == 0) high = 1;
    high *= 1.2;
    for (const auto &p : points.Items()) {
      const TChartPoint q = points.PointIn(p, chartRect, 0, high);
      polygon.push_back(QPoint(q.X, q.Y));
    }
    // The current point follows the stored ones, so its index equals their number.
    const TChartPoint c = points.PointIn(current, chartRect, 0, high);
    polygon.push_back(QPoint(c.X, c.Y));
    // The first point is moved to the left edge so that the filled area starts there and not at
    // the first sample.
    polygon.front().setX(chartRect.Left);
    // A first point on the base line takes the height of its successor, so the curve does not
    // start with a steep climb from zero. With at least one stored point, polygon[1] exists
    // because the current point was appended.
    if (stored >= 1 && polygon.front().y() == chartRect.Bottom) polygon.front().setY(polygon[1].y());
    // The two bottom corners close the area. Bottom is exclusive, so Bottom - 1 is the last row
    // inside.
    polygon.push_back(QPoint(c.X, chartRect.Bottom - 1));
    polygon.push_back(QPoint(chartRect.Left, chartRect.Bottom - 1));
  }

  // 8. the curve, frame, grid, current-level line and the speed text
  if (!polygon.isEmpty() && chartRect.Height() > ScaledPixels(64)) {
    // Three stored points give six vertices: 0 to 2 are stored, 3 is the current point, 4 and 5
    // are the bottom corners.
    const int currentIndex = int(stored);
    if (chart.Mode() == Model::cmCurrent && chart.SmoothingLevel() > 0 && stored > 2 &&
        chart.Max() - chart.Min() > 5) {
      // Each pass weights a point double against its two neighbours: 50 between 10 and 10 becomes
      // (100 + 10 + 10) / 4 = 30. It works in place, so the left neighbour is already smoothed.
      // The first and the current point stay fixed, which keeps the level line at the true speed.
      for (int pass = 0; pass < chart.SmoothingLevel(); ++pass)
        for (int i = 1; i < currentIndex; ++i)
          polygon[i].setY(
              int(platform::Round((2.0 * polygon[i].y() + polygon[i - 1].y() + polygon[i + 1].y()) / 4)));
    }
    // The corners are left out, so the line follows only the speeds and not the sides or the base.
    const QVector<QPoint> curve = polygon.mid(0, currentIndex + 1);
    const QPoint level = polygon[currentIndex];
    auto drawLevelLine = [&] {
      canvas.save();
      const int fw = chart.FrameWidth;
      // Keeps the line off the frame: with a frame width of 2, columns 100 to 299 shrink to 102 to
      // 297.
      canvas.setClipRect(QRect(chartRect.Left + fw, chartRect.Top + fw, chartRect.Width() - 2 * fw,
                               chartRect.Height() - 2 * fw));
      canvas.setPen(PlainPen(ToQColor(BlendColors(chartColor, 0x606060, 0.75)), 1));
      canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
      canvas.drawLine(chartRect.Left + 1, level.y(), chartRect.Right - 1, level.y());
      canvas.restore();
    };
    if (gdiPlus) {
      if (gradient) {
        QLinearGradient fill(0, chartRect.Top, 0, chartRect.Bottom);
        fill.setColorAt(0, AlphaColor(125, chartColor));
        fill.setColorAt(1, AlphaColor(0, chartColor));
        canvas.setBrush(fill);
      } else {
        canvas.setBrush(AlphaColor(75, chartColor));
      }
      // Without a pen the fill gets no outline along its sides and base; the curve is stroked
      // separately, above the frame and grid.
      canvas.setPen(Qt::NoPen);
      canvas.drawPolygon(polygon);
      canvas.setBrush(Qt::NoBrush);
      DrawFrameAndGrid(canvas, chartRect);
      if (GetViewOptions().Contains(cDrawLineShadow)) {
        canvas.save();
        // The shadow lies one scaled pixel to the left and below, and is drawn first so that the
        // curve covers most of it.
        canvas.translate(-ScaledPixels(1), ScaledPixels(1));
        canvas.setPen(QPen(QColor(0, 0, 0, 128), ScaledPixels(3), Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
        canvas.drawPolyline(curve);
        canvas.restore();
      }
      canvas.setPen(
          QPen(AlphaColor(255, chartColor), ScaledPixels(3), Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
      canvas.drawPolyline(curve);
    } else {
      canvas.setBrush(ToQColor(BlendColors(chartColor, b, 0.33)));
      canvas.setPen(Qt::NoPen);
      canvas.drawPolygon(polygon);
      canvas.setBrush(Qt::NoBrush);
      DrawFrameAndGrid(canvas, chartRect);
      drawLevelLine();
      canvas.setPen(PlainPen(ToQColor(chartColor), ScaledPixels(3)));
      canvas.drawPolyline(curve);
    }
    drawLevelLine();
    const float speed = chart.Mode() == Model::cmAverage ? current.OverallSpeed : current.CurrentSpeed;
    const QString text = QString::fromStdString(chart.UnitScales().ViewSpeedInChart().FormatSpeed(speed));
    const QFontMetrics fm(canvas.font());
    canvas.setPen(palette().color(QPalette::WindowText));
    // The box ends at the level line, so the text stands just above it: level 120 and a font
    // height of 16 give rows 104 to 119.
    canvas.drawText(QRect(chartRect.Left, level.y() - fm.height(), chartRect.Width(), fm.height()),
                    Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine, text);
  } else {
    DrawFrameAndGrid(canvas, chartRect);
  }

  // 9. the text lines
  canvas.setPen(palette().color(QPalette::WindowText));
  fLayout->DrawItems(canvas, current);
}

TColor Tqv_ProgressPainterDefault::BlendBackground() const {
  const TColor background = ProgressChart()->ChartBackgroundColor();
  if (background == clDefault) return 0xFFFFFF;
  if (background == clNone) return FromQColor(palette().color(QPalette::Window));
  return ColorToRGB(background);
}

void Tqv_ProgressPainterDefault::DrawFrameAndGrid(QPainter &canvas, const TChartRect &chartRect) {
  if (fStyleBar) return;
  const Tqv_ProgressChart &chart = *ProgressChart();
  const auto options = GetViewOptions();
  const TColor chartColor = ColorToRGB(chart.EffectiveChartColor());
  const TColor b = BlendBackground();
  const bool gdiPlus = chart.DrawMode() != Tqv_ProgressChartModel::cdmGDI;
  canvas.save();
  canvas.setBrush(Qt::NoBrush);
  if (options.Contains(vDrawBorder)) {
    // A pen straddles its path, so the path is moved inwards by half the frame width to keep the
    // outer half inside the chart rectangle.
    const int half = ScaledPixels(chart.FrameWidth) / 2;
    const TChartRect r{chartRect.Left + half, chartRect.Top + half, chartRect.Right - half,
                       chartRect.Bottom - half};
    if (gdiPlus) {
      canvas.setPen(QPen(AlphaColor(160, DesaturateColor(chartColor, 0.5)), ScaledPixels(chart.FrameWidth)));
      canvas.drawRect(QRectF(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
    } else {
      // the outline covers Left..Right-1 and Top..Bottom-1
      canvas.setPen(PlainPen(ToQColor(BlendColors(chartColor, 0xC0C0C0, 0.5)), chart.FrameWidth));
      canvas.drawRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
    }
  }
  if (options.Contains(vDrawGrid) && chartRect.Height() > ScaledPixels(50)) {
    if (gdiPlus)
      canvas.setPen(QPen(AlphaColor(32, chartColor), ScaledPixels(1)));
    else
      canvas.setPen(PlainPen(ToQColor(BlendColors(b, chartColor, 0.9)), 1));
    const int w = chartRect.Width(), h = chartRect.Height();
    // a line ends one pixel before its end point, as the plain drawing path does
    const int n = GridDivisions(w, ScaledPixels(5));
    // Starts at 1 and stops before n because the outer edges belong to the frame.
    for (int i = 1; i < n; ++i) {
      // Each position is taken from the full width, so rounding does not add up: for w = 205 and n
      // = 10 the ninth line lies near 184, while repeated steps of 20 would end at 180.
      const int x = chartRect.Left + platform::MulDiv(w, i, n);
      canvas.drawLine(x, chartRect.Top + 1, x, chartRect.Bottom - 2);
    }
    const int m = GridDivisions(h, ScaledPixels(2));
    for (int j = 1; j < m; ++j) {
      const int y = chartRect.Top + platform::MulDiv(h, j, m);
      canvas.drawLine(chartRect.Left + 1, y, chartRect.Right - 2, y);
    }
  }
  canvas.restore();
}

Tqv_ProgressChartPainterClass ProgressPainterDefaultClass() {
  // The name must equal the widget's class name without its namespace, because ReplacePainter
  // finds the old painter by that comparison.
  return {"Tqv_ProgressPainterDefault",
          [](Tqv_ProgressChart *owner) -> QWidget * { return new Tqv_ProgressPainterDefault(owner); }};
}

} // namespace vesk::base
