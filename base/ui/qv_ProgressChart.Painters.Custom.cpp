/*
 * Stacks the text lines of a progress chart in a rectangle, builds their German texts, draws them,
 * and hosts this in a widget tied to a chart. A layout runs from BeginLayout through the Add
 * calls, which cut lines and gaps from the free room, to EndLayout, which settles the positions
 * that DrawItems later reads. Lines go downward from the top until SetBottom, then upward from the
 * bottom. The widget holds the layout in fLayout and drops it when its options, auto height or
 * size change. Chart and widget point at each other, so attaching, detaching and destruction tell
 * the chart.
 */
#include "base/ui/qv_ProgressChart.Painters.Custom.h"

#include "base/Format.h"
#include "base/ui/qv_Scale.h"
#include "platform/NumberFormat.h"
#include "platform/OleDate.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace vesk::base {

namespace {

// Times are fractions of a day, so this is 2 / 1440.
constexpr double TwoMinutes = 0.001388888888888889;

// QRect takes width and height while TChartRect holds edges, with Right and Bottom just outside:
// Left 10 and Right 110 give a width of 100.
QRect ToQRect(const TChartRect &r) {
  return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

QString Q(const std::string &text) {
  return QString::fromStdString(text);
}

bool AlignAllowsAutoHeight(TAlign align) {
  return align == alNone || align == alTop || align == alBottom;
}

QFont BoldFont(QFont font) {
  font.setBold(true);
  return font;
}

// The font enlarged to Round(size x 1.2).
QFont ProgressFont(QFont font) {
  // Qt reports a point size of -1 for a font set in pixels, so such a font is scaled by its pixel
  // size. A 9 point font gives 10.8, rounded to 11.
  if (font.pointSizeF() > 0)
    font.setPointSize(int(platform::Round(font.pointSizeF() * 1.2)));
  else
    font.setPixelSize(int(platform::Round(font.pixelSize() * 1.2)));
  return font;
}

// Word-wrapped text in the rectangle; the last line that fits ends in an ellipsis when text is left.
void DrawWrappedWithEllipsis(QPainter &canvas, const QRect &rect, const QString &text) {
  const QFontMetrics fm(canvas.font());
  QTextLayout layout(text, canvas.font());
  layout.beginLayout();
  int y = rect.top();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(rect.width());
    // True when a further line would pass the lower edge; QRect's bottom() is the last row inside,
    // hence the + 1. With 15 pixel lines in a height of 40, the second line is the last (15 + 30 >
    // 40). The first line is drawn even if the rectangle is lower than one line.
    const bool lastThatFits = y + 2 * fm.height() > rect.bottom() + 1;
    const QString rest = text.mid(line.textStart());
    // The last line gets all the remaining text, not just its wrapped part, so that the ellipsis
    // appears exactly when something is cut off. simplified() turns line breaks into spaces for
    // the single-line output.
    const QString shown = lastThatFits ? fm.elidedText(rest.simplified(), Qt::ElideRight, rect.width())
                                       : text.mid(line.textStart(), line.textLength());
    canvas.drawText(QRect(rect.left(), y, rect.width(), fm.height()),
                    Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    y += fm.height();
    if (lastThatFits) break;
  }
  layout.endLayout();
}

std::string Trimmed(const std::string &text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  return first == std::string::npos ? std::string()
                                    : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Negative amounts show as 0, such as the steps left once the position has passed the maximum.
std::string Count(double value) {
  return Format("%.0n", {std::max(0.0, value)});
}

// "hh:nn:ss", preceded by "<n> Tage " when days is above 0.
std::string WithDays(int64_t days, TDateTime time) {
  const std::string prefix = days > 0 ? Format("%d Tage ", {days}) : std::string();
  return prefix + platform::FormatDateTime("hh:nn:ss", time);
}

} // namespace

int ScaledPixels(int n) {
  return MainScaler().ScaleValue(n);
}

// A fixed sample with ascenders and descenders keeps the height independent of the text shown.
int ProgressChartTextHeight(const QFont &font) {
  return QFontMetrics(font).size(Qt::TextSingleLine, QStringLiteral("09GgjJ")).height();
}

// ---- layout

void Tqv_ProgressCustomPainter::TViewItems::BeginLayout(const QFont &font, const TChartRect &rect,
                                                        Tqv_ProgressChartViewOptions options) {
  fFont = font;
  fOptions = options;
  fItems.clear();
  fBottomList.clear();
  fFree = rect;
  fContentBottom = rect.Top;
  fBottomMode = false;
  fHasDrawArea = false;
  // LineHeightPercent is used as a plain factor: a text height of 16 and 1.25 give 20. ItemHeight
  // and AddSpace depend on this value.
  fLineHeight = int(platform::Round(ProgressChartTextHeight(font) * fChart.LineHeightPercent()));
}

void Tqv_ProgressCustomPainter::TViewItems::AddRow(std::initializer_list<Tqv_ProgressChartViewOption> kinds,
                                                   double factor) {
  bool placed = false;
  // AddItem stands before the || so that it runs for each kind even after one was placed. The
  // kinds are stacked one below the other, and the gap follows the last one placed.
  for (auto kind : kinds)
    placed = AddItem(kind) || placed;
  if (placed && factor > 0.00001) AddSpace(factor);
}

// Must measure with the same fonts DrawItems selects, or the text will not fit its line. Caption
// and progress use their bare text height, without the line height factor.
int Tqv_ProgressCustomPainter::TViewItems::ItemHeight(Tqv_ProgressChartViewOption kind) const {
  if (kind == vCaption) return ProgressChartTextHeight(BoldFont(fFont));
  if (kind == vProgress) return ProgressChartTextHeight(ProgressFont(fFont));
  return fLineHeight;
}

bool Tqv_ProgressCustomPainter::TViewItems::AddItem(Tqv_ProgressChartViewOption kind) {
  if (!fOptions.Contains(kind)) return false;
  if (kind == vDescription && Trimmed(fChart.Description()).empty()) return false;
  const int h = ItemHeight(kind);
  // The free height must exceed the line plus MinChartHeight: with 20 and 50, 70 is refused and 71
  // accepted. MinChartHeight therefore has to be set before lines are added. A refused line takes
  // no room, so a lower one may still fit.
  if (fFree.Bottom - fFree.Top <= h + MinChartHeight) return false;
  TViewItem item{kind, {fFree.Left, 0, fFree.Right, 0}, 0};
  if (fBottomMode) {
    item.Rect.Bottom = fFree.Bottom;
    item.Rect.Top = fFree.Bottom - h;
    fFree.Bottom -= h;
    // The size before push_back is the index of the new item. Indices stay valid when fItems
    // reallocates.
    fBottomList.push_back(fItems.size());
  } else {
    item.Rect.Top = fFree.Top;
    item.Rect.Bottom = fFree.Top + h;
    fFree.Top += h;
  }
  fItems.push_back(item);
  return true;
}

void Tqv_ProgressCustomPainter::TViewItems::AddSpace(double factor) {
  if (fItems.empty()) return;
  const int space = int(platform::Round(fLineHeight * factor));
  // In bottom mode the gap is taken above the line just placed; EndLayout moves it below by way of
  // SpaceAfter.
  fItems.back().SpaceAfter += space;
  if (fBottomMode)
    fFree.Bottom -= space;
  else
    fFree.Top += space;
}

void Tqv_ProgressCustomPainter::TViewItems::AddDrawArea(int height) {
  // The draw area is cut from the top of the free room, so it has to be added before SetBottom.
  if (fBottomMode) throw EProgressChartLayout("AddDrawArea nicht im Bottom-Bereich möglich");
  if (fHasDrawArea) return;
  fHasDrawArea = true;
  fDrawArea = {fFree.Left, fFree.Top, fFree.Right, fFree.Top + height};
  fFree.Top = fDrawArea.Bottom;
}

TChartRect Tqv_ProgressCustomPainter::TViewItems::EndLayout() {
  // Bottom lines were placed upward, so the first added is lowest; this turns them round within
  // the same block. With bottom 200, line A of 20, a gap of 5 and line B of 20, A lay at 180 to
  // 200 and B at 155 to 175. Afterwards A is at 155 to 175 and B at 180 to 200.
  if (!fBottomList.empty()) {
    int top = fItems[fBottomList.back()].Rect.Top; // the topmost of the bottom lines
    for (size_t index : fBottomList) {
      auto &item = fItems[index];
      const int h = item.Rect.Height();
      item.Rect.Top = top;
      item.Rect.Bottom = top + h;
      top = item.Rect.Bottom + item.SpaceAfter;
    }
    fBottomList.clear();
  }
  // After restacking, the last item added is also the lowest text line. Without items the value
  // stays at the top set by BeginLayout.
  if (!fItems.empty()) fContentBottom = fItems.back().Rect.Bottom;
  // A draw area replaces the remaining free room as the result, and may reach lower than the last
  // text line.
  if (fHasDrawArea) {
    fFree = fDrawArea;
    fContentBottom = std::max(fContentBottom, fDrawArea.Bottom);
  }
  fResult = fFree;
  return fFree;
}

std::string Tqv_ProgressCustomPainter::TViewItems::LabelText(Tqv_ProgressChartViewOption kind) const {
  const std::string &unit = fChart.UnitScales().ViewUnit();
  switch (kind) {
  case vSpeed:
    return "Geschwindigkeit";
  case vSpeedCurrent:
    return "Geschwindigkeit momentan";
  case vEstimatedDuration:
    return "Gesamtdauer geschätzt";
  case vEstimatedEnd:
    return "Geschätzte Fertigstellung";
  case vEstimatedLeftTime:
    return "Restdauer";
  case vElapsedTime:
    return "Verstrichene Zeit";
  case vStepsLeft:
    return Format("Verbleibende %s", {unit});
  case vStepCompleted:
    return Format("%s abgeschlossen", {unit});
  case vStepAll:
    return Format("%s gesamt", {unit});
  default:
    return {};
  }
}

std::string Tqv_ProgressCustomPainter::TViewItems::ValueText(Tqv_ProgressChartViewOption kind,
                                                             const Tqv_ProgressChartItem &point) const {
  auto &chart = fChart;
  const TDateTime now = chart.Clock().Now();
  // As a double, so that the step counts below are not cut by integer division before formatting.
  const double divisor = double(chart.Divisor());
  switch (kind) {
  case vSpeed:
    return chart.UnitScales().ViewSpeedOverall().FormatSpeed(point.OverallSpeed);
  case vSpeedCurrent:
    return chart.UnitScales().ViewSpeedCurrent().FormatSpeed(point.CurrentSpeed);
  case vEstimatedDuration:
    return WithDays(int64_t(std::trunc(chart.EstimatedDuration())), chart.EstimatedDuration());
  case vEstimatedEnd: {
    const TDateTime end = chart.EstimatedEnd();
    // Seconds appear once at least half is done and two minutes or less remain; before that the
    // estimate shows hours and minutes.
    const bool close = chart.PercentReal() >= 0.5 && chart.RemainingTime() <= TwoMinutes;
    const std::string time = platform::FormatDateTime(close ? "hh:nn:ss" : "hh:nn", end);
    // Whole day numbers are compared, not 24 hour spans: now 100.9 and end 101.1 give days 100 and
    // 101, hence "Morgen".
    const auto endDay = int64_t(std::floor(end)), today = int64_t(std::floor(now));
    if (endDay == today + 1) return "Morgen " + time;
    if (endDay != today) return platform::FormatDateTime("dd.mm.yyyy", end) + " " + time;
    return time;
  }
  case vEstimatedLeftTime:
    return Tqv_ProgressChartModel::RemainingTimeText(chart.RemainingTime());
  case vElapsedTime:
    return WithDays(int64_t(std::floor(now)) - int64_t(std::floor(chart.StartTime())),
                    now - chart.StartTime());
  case vStepsLeft:
    return Count(double(chart.Max() - chart.Position()) / divisor);
  case vStepCompleted:
    // Min and Max both count as steps. With Min 0, Max 99, Position 49 and divisor 1, 50 are
    // completed, 50 left and 100 in all.
    return Count(double(chart.Position() - chart.Min() + 1) / divisor);
  case vStepAll:
    return Count(double(chart.Max() - chart.Min() + 1) / divisor);
  default:
    return {};
  }
}

Tqv_ProgressCustomPainter::TViewItems::TLabelValuePlace
Tqv_ProgressCustomPainter::TViewItems::PlaceLabelValue(const QFont &font, const TChartRect &line,
                                                       const std::string &label, const std::string &value) {
  const QFontMetrics fm(font);
  TLabelValuePlace place;
  const int valueWidth = fm.horizontalAdvance(Q(value));
  // The underscore adds a gap of one character after long labels; the scaled 250 pixels line the
  // values up in a column under short ones.
  place.ValueLeft = line.Left + std::max(fm.horizontalAdvance(Q(label + "_")), ScaledPixels(250));
  // The value has priority and moves left over the label's room. On a line from 0 to 400, a value
  // 180 wide starting at 250 moves to 220. A value wider than the line starts at its left edge and
  // is elided, which leaves no room for the label.
  if (place.ValueLeft + valueWidth > line.Right)
    place.ValueLeft = std::max(line.Right - valueWidth, line.Left);
  const int valueRoom = line.Right - place.ValueLeft;
  place.Value = valueWidth > valueRoom ? fm.elidedText(Q(value), Qt::ElideRight, valueRoom) : Q(value);
  place.LabelRight = place.ValueLeft - ScaledPixels(5);
  place.LabelShown = place.LabelRight - line.Left > ScaledPixels(10);
  const int labelRoom = place.LabelRight - line.Left;
  if (place.LabelShown)
    place.Label = fm.horizontalAdvance(Q(label)) > labelRoom
                      ? fm.elidedText(Q(label), Qt::ElideRight, labelRoom)
                      : Q(label);
  return place;
}

void Tqv_ProgressCustomPainter::TViewItems::DrawLabelValue(QPainter &canvas, const TViewItem &item,
                                                           const std::string &label,
                                                           const std::string &value) const {
  const auto place = PlaceLabelValue(canvas.font(), item.Rect, label, value);
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
  const int top = item.Rect.Top, height = item.Rect.Height();
  canvas.drawText(QRect(place.ValueLeft, top, item.Rect.Right - place.ValueLeft, height), flags, place.Value);
  if (place.LabelShown)
    canvas.drawText(QRect(item.Rect.Left, top, place.LabelRight - item.Rect.Left, height), flags,
                    place.Label);
}

void Tqv_ProgressCustomPainter::TViewItems::DrawItems(QPainter &canvas,
                                                      const Tqv_ProgressChartItem &point) const {
  if (fItems.empty()) return;
  const QFont kept = canvas.font();
  canvas.setBrush(Qt::NoBrush);
  auto *userDefined = fChart.UserDefinedIfAny();
  for (const auto &item : fItems) {
    // Until a position is set, the other lines stay blank but keep their room in the layout.
    if (!fChart.PositionSet() && item.Kind != vCaption && item.Kind != vDescription) continue;
    const QRect r = ToQRect(item.Rect);
    switch (item.Kind) {
    case vCaption:
      // The font is put back after each change because the following lines draw with the canvas
      // font. That font should match the one given to BeginLayout.
      canvas.setFont(BoldFont(kept));
      canvas.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine,
                      Q(fChart.Caption()));
      canvas.setFont(kept);
      break;
    case vDescription:
      DrawWrappedWithEllipsis(canvas, r, Q(fChart.Description()));
      break;
    case vProgress:
      if (fChart.Points().RelativeAmount(point) > 0) {
        canvas.setFont(ProgressFont(kept));
        canvas.drawText(
            r, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine,
            Q(Format("%.*n%% abgeschlossen", {fChart.ProgressDecimals(3), fChart.PercentReal() * 100})));
        canvas.setFont(kept);
      }
      break;
    case vUserDefined0:
    case vUserDefined1:
    case vUserDefined2:
      if (userDefined) {
        // Relies on vUserDefined0 to vUserDefined2 having consecutive values: vUserDefined2 reads
        // entry 2.
        const auto &line = userDefined->Item(int(item.Kind) - int(vUserDefined0));
        DrawLabelValue(canvas, item, line.Header(), line.Value());
      }
      break;
    default:
      DrawLabelValue(canvas, item, LabelText(item.Kind), ValueText(item.Kind, point));
      break;
    }
  }
}

// ---- painter

// Neither opaque nor filling its background: what the painter leaves unpainted (a chart without
// background) shows the chart's parent, as a transparent child window does.
Tqv_ProgressCustomPainter::Tqv_ProgressCustomPainter(QWidget *parent) : Tqv_RDPDoubleBufferdControl(parent) {}

Tqv_ProgressCustomPainter::~Tqv_ProgressCustomPainter() {
  // The derived part is already destroyed here, so a virtual call back from the chart would reach
  // this class's version.
  if (fChart) fChart->PainterDestroyed(this);
}

void Tqv_ProgressCustomPainter::SetViewOptions(Tqv_ProgressChartViewOptions options) {
  if (options != fViewOptions) {
    fViewOptions = options;
    LayoutChanged();
    update();
  }
  // Passed on even when the own set is unchanged, since the chart's set may differ and is what
  // GetViewOptions returns while attached.
  if (IsAttached()) fChart->SetViewOptions(options);
}

void Tqv_ProgressCustomPainter::SetProgressChart(Tqv_ProgressChart *chart) {
  if (chart == fChart) return;
  // The old chart is left while fChart still points to it, and the new one is stored before
  // AttachPainter, so IsAttached can already compare against it during that call.
  if (fChart) fChart->DetachPainter(this);
  fChart = chart;
  if (fChart) fChart->AttachPainter(this);
  update();
}

void Tqv_ProgressCustomPainter::SetAutoHeight(bool value) {
  // A request the alignment does not allow is stored as false, so it must be repeated after the
  // alignment changes. IsAutoHeight tests again because Align is a public field.
  const bool effective =
      value && (AlignAllowsAutoHeight(Align) || (IsAttached() && AlignAllowsAutoHeight(fChart->Align)));
  if (effective == fAutoHeight) return;
  fAutoHeight = effective;
  LayoutChanged();
  update();
}

Tqv_ProgressChartViewOptions Tqv_ProgressCustomPainter::GetViewOptions() const {
  return IsAttached() ? fChart->ViewOptions() : fViewOptions;
}

bool Tqv_ProgressCustomPainter::IsAttached() const {
  // Having a chart is not enough: a painter that is not the current one uses its own options and
  // its own height.
  return fChart && fChart->CurrentPainter() == this;
}

bool Tqv_ProgressCustomPainter::IsAutoHeight() const {
  return fAutoHeight &&
         (AlignAllowsAutoHeight(Align) || (IsAttached() && AlignAllowsAutoHeight(fChart->Align)));
}

bool Tqv_ProgressCustomPainter::AdjustHeight(int contentBottom) {
  if (!IsAutoHeight()) return false;
  QWidget *target = IsAttached() ? static_cast<QWidget *>(fChart) : this;
  // The margins between widget and contents are added back: height 104 with contents of 100 and a
  // contentBottom of 150 resizes to 154. contentBottom is taken as a height, so the layout must
  // start at Top 0.
  const int chrome = target->height() - target->contentsRect().height();
  if (target->contentsRect().height() == contentBottom) return false;
  // Resizing this widget can run resizeEvent at once, which drops fLayout; callers must not use an
  // earlier Layout() pointer afterwards.
  target->resize(target->width(), contentBottom + chrome);
  update();
  // A minimum or maximum size kept the height from being reached; switching off stops the same
  // attempt from being repeated.
  if (target->contentsRect().height() != contentBottom) {
    fAutoHeight = false;
    if (IsAttached()) fChart->SetAutoHeight(false);
  }
  return true;
}

void Tqv_ProgressCustomPainter::Paint(QPainter &) {}

void Tqv_ProgressCustomPainter::paintEvent(QPaintEvent *) {
  // Qt allows painting on a widget only during its paint event, so derived painters draw in Paint
  // with this canvas, and PaintNow and Update go through repaint().
  QPainter canvas(this);
  Paint(canvas);
}

void Tqv_ProgressCustomPainter::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // The item rectangles are fixed pixels for the old size.
  LayoutChanged();
}

} // namespace vesk::base
