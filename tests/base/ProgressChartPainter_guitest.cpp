// The progress chart's text layout and the default painter's pixels, on DejaVu Sans with fixed
// clocks and a fixed palette; screenshots of each drawing mode and of the small bar.
#include "base/ui/XGraphic.h"
#include "base/ui/qv_ProgressChart.Painters.Default.h"
#include "base/ui/qv_ProgressChart.h"
#include "platform/NumberFormat.h"
#include "platform/OleDate.h"
#include "tests/support/GuiTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

using namespace vesk::base;
using vesk::platform::EncodeDate;
using vesk::platform::EncodeTime;
using vesk::platform::MulDiv;
using vesk::platform::Round;
using Painter = Tqv_ProgressCustomPainter;
using Items = Painter::TViewItems;

namespace {

// Tests where the progress chart puts its text lines and which pixels the default painter sets. A
// hand-driven clock replaces real time, so elapsed times, speeds and estimates come out the same
// on each run. The layout tests go from BeginLayout through added rows to the placed items, with
// EndLayout where the chart area matters. The painter tests feed positions to a chart, render its
// painter into an image and then read the chart rectangle, so the area belongs to the drawing just
// made. The style bar factory is static and must be cleared by a test that sets it.
struct FakeClock : Tqv_ProgressChartClock {
  int64_t ms = 5'000'000;
  TDateTime now = EncodeDate(2026, 12, 19) + EncodeTime(12, 0, 0, 0);
  int64_t Milliseconds() const override { return ms; }
  TDateTime Now() const override { return now; }
  void Advance(int64_t milliseconds) {
    ms += milliseconds;
    // TDateTime counts in days, so milliseconds are divided by those of a day: 43,200,000 ms add
    // 0.5, which is twelve hours.
    now += double(milliseconds) / 86400000.0;
  }
};

QFont ChartFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(9);
  return font;
}

// ---- layout

struct Layout : ::testing::Test {
  // Declared before the chart, so it is destroyed after it; the chart is given a pointer to this
  // clock.
  FakeClock clock;
  Tqv_ProgressChart chart;
  Items items{chart};
  QFont font = ChartFont();
  int textHeight = ProgressChartTextHeight(font);
  Layout() {
    chart.SetClock(&clock);
    chart.setFont(font);
  }
};

TEST_F(Layout, ABlankDescriptionPlacesNoLineAnEmptyCaptionDoes) {
  chart.SetCaption("");
  chart.SetDescription("  \t ");
  items.BeginLayout(font, {0, 0, 400, 300}, {vCaption, vDescription});
  items.AddRow({vCaption, vDescription}, 0);
  ASSERT_EQ(items.Items().size(), 1u);
  EXPECT_EQ(items.Items()[0].Kind, vCaption);
  chart.SetDescription("Bandbreite begrenzt");
  // BeginLayout starts again from nothing: the caption placed above is gone, otherwise three items
  // would be counted.
  items.BeginLayout(font, {0, 0, 400, 300}, {vCaption, vDescription});
  items.AddRow({vCaption, vDescription}, 0);
  EXPECT_EQ(items.Items().size(), 2u);
  items.BeginLayout(font, {0, 0, 400, 300}, {vCaption}); // not in the view options
  items.AddRow({vCaption, vDescription}, 0);
  EXPECT_EQ(items.Items().size(), 1u);
}

TEST_F(Layout, LineHeightIsTheRoundedTextHeightTimesThePercentage) {
  struct Case {
    double percent;
  } cases[] = {{1.1}, {1.5}, {3.0}};
  for (const auto &c : cases) {
    chart.SetLineHeightPercent(c.percent);
    items.BeginLayout(font, {0, 0, 400, 600}, DefaultProgressChartViewOptions);
    // With a text height of 14 the factor 1.1 gives 15.4, so 15 pixels, and 1.5 gives 21.
    EXPECT_EQ(items.LineHeight(), Round(textHeight * c.percent)) << c.percent;
  }
  // The loop leaves the factor at 3.0; the heights below are wanted with 1.1.
  chart.SetLineHeightPercent(1.1);
  items.BeginLayout(font, {0, 0, 400, 600}, {vCaption, vProgress, vSpeed});
  items.AddRow({vCaption}, 0);
  items.AddRow({vProgress}, 0);
  items.AddRow({vSpeed}, 0);
  QFont bold = font, large = font;
  bold.setBold(true);
  // 9 x 1.2 = 10.8 is rounded to 11 points, the size expected for the progress line.
  large.setPointSize(int(Round(9 * 1.2)));
  EXPECT_EQ(items.Items()[0].Rect.Height(), ProgressChartTextHeight(bold)); // the caption's own height
  EXPECT_EQ(items.Items()[1].Rect.Height(), ProgressChartTextHeight(large));
  EXPECT_EQ(items.Items()[2].Rect.Height(), items.LineHeight());
  // Makes sure the larger font is really higher here; with equal heights the check of the progress
  // line would prove little.
  EXPECT_GT(ProgressChartTextHeight(large), textHeight);
}

TEST_F(Layout, ARowOutOfRoomKeepsWhatItPlacedAndItsSpace) {
  // This first layout serves to learn the line height, from which the tight rectangle below is
  // built.
  items.BeginLayout(font, {0, 0, 400, 1000}, {vStepAll, vStepCompleted, vStepsLeft});
  const int lh = items.LineHeight();
  // Room for two lines and one pixel, so the third line cannot fit. The top of 10 shows that
  // places count from the rectangle and not from zero.
  items.BeginLayout(font, {0, 10, 400, 10 + 2 * lh + 1}, {vStepAll, vStepCompleted, vStepsLeft});
  items.AddRow({vStepAll, vStepCompleted, vStepsLeft}, 0.5);
  ASSERT_EQ(items.Items().size(), 2u);
  EXPECT_EQ(items.Items()[1].Kind, vStepCompleted);
  EXPECT_EQ(items.Items()[1].Rect, (TChartRect{0, 10 + lh, 400, 10 + 2 * lh}));
  EXPECT_EQ(items.Items()[1].SpaceAfter, Round(lh * 0.5));
  // The row's space is taken although the row was cut short. With a line height of 16 the lines
  // end at 42, the space is 8 and the free area starts at 50, beyond the rectangle's bottom of 43.
  EXPECT_EQ(items.FreeRect().Top, 10 + 2 * lh + Round(lh * 0.5));

  // The minimum chart height keeps room free: a line that would eat into it is left out.
  items.BeginLayout(font, {0, 0, 400, 3 * lh}, {vStepAll, vStepCompleted, vStepsLeft});
  // A line that leaves exactly the minimum is left out too: with a line height of 16 the second
  // line would end at 32 of 48 and leave 16, and one line is expected.
  items.MinChartHeight = lh;
  items.AddRow({vStepAll, vStepCompleted, vStepsLeft}, 0);
  EXPECT_EQ(items.Items().size(), 1u);
  items.MinChartHeight = 0;
}

TEST_F(Layout, BottomLinesReadInTheOrderAdded) {
  const auto options = Tqv_ProgressChartViewOptions{vCaption, vSpeed, vStepAll, vEstimatedLeftTime};
  items.BeginLayout(font, {0, 0, 400, 400}, options);
  items.AddRow({vCaption}, 0.25);
  // From here on rows go into a block that ends at the lower edge, and a draw area is refused.
  items.SetBottom();
  items.AddRow({vSpeed}, 0.5);
  items.AddRow({vStepAll}, 0.5);
  items.AddRow({vEstimatedLeftTime}, 0.5);
  EXPECT_THROW(items.AddDrawArea(100), EProgressChartLayout);
  try {
    items.AddDrawArea(100);
  } catch (const EProgressChartLayout &e) {
    EXPECT_STREQ(e.what(), "AddDrawArea nicht im Bottom-Bereich möglich");
  }
  // The bottom lines are measured after EndLayout. With a line height of 16 and a space of 8 they
  // lie at 336 to 352, 360 to 376 and 384 to 400, and the chart area ends at 328.
  const TChartRect chartArea = items.EndLayout();
  const auto &placed = items.Items();
  ASSERT_EQ(placed.size(), 4u);
  const int lh = items.LineHeight(), space = Round(lh * 0.5);
  EXPECT_EQ(chartArea.Top, placed[0].Rect.Bottom + placed[0].SpaceAfter);
  // the block keeps the space of the last line added between the chart and its first line
  EXPECT_EQ(placed[1].Rect.Top, chartArea.Bottom + space);
  EXPECT_EQ(placed[2].Rect.Top, placed[1].Rect.Bottom + space);
  EXPECT_EQ(placed[3].Rect.Top, placed[2].Rect.Bottom + space);
  EXPECT_EQ(placed[3].Rect.Bottom, 400);
  EXPECT_EQ(items.ContentBottom(), placed[3].Rect.Bottom);
}

TEST_F(Layout, ADrawAreaBecomesTheChartArea) {
  items.BeginLayout(font, {0, 0, 400, 1000}, {vCaption, vSpeed});
  items.AddRow({vCaption}, 0.25);
  // Fixes the chart area at 140 pixels instead of the room left over; rows added later go below
  // it.
  items.AddDrawArea(140);
  items.AddDrawArea(50); // a second call does nothing
  items.AddRow({vSpeed}, 0.5);
  const TChartRect area = items.EndLayout();
  const auto &caption = items.Items()[0];
  EXPECT_EQ(area, (TChartRect{0, caption.Rect.Bottom + caption.SpaceAfter, 400,
                              caption.Rect.Bottom + caption.SpaceAfter + 140}));
  // No space lies between the draw area and the next row; the row's own factor of 0.5 counts after
  // it.
  EXPECT_EQ(items.Items()[1].Rect.Top, area.Bottom);
  EXPECT_EQ(items.ContentBottom(), items.Items()[1].Rect.Bottom);
}

TEST_F(Layout, ValuesStartAtTwoHundredFiftyPixelsAndGiveWayWhenWide) {
  const QFontMetrics fm(font);
  const TChartRect line{10, 0, 600, 20};
  auto p = Items::PlaceLabelValue(font, line, "Restdauer", "3 Minuten");
  // The value column is measured from the line's left edge: at a scale of 1 it starts at 260 and
  // the label ends at 255.
  EXPECT_EQ(p.ValueLeft, 10 + ScaledPixels(250));
  EXPECT_TRUE(p.LabelShown);
  EXPECT_EQ(p.LabelRight, p.ValueLeft - ScaledPixels(5));
  EXPECT_EQ(p.Value, QStringLiteral("3 Minuten"));

  const std::string longLabel(60, 'L');
  p = Items::PlaceLabelValue(font, line, longLabel, "1");
  // A label too long for the column pushes the value to the right, leaving the width of one
  // underscore as the gap.
  EXPECT_EQ(p.ValueLeft, 10 + fm.horizontalAdvance(QString::fromStdString(longLabel + "_")));

  const std::string wide(70, 'W'); // wider than the room right of 250 px
  // The rectangles below are built from the measured width, so the cases hold whatever width the
  // font gives.
  const int wideWidth = fm.horizontalAdvance(QString::fromStdString(wide));
  const TChartRect roomy{0, 0, wideWidth + 100, 20};
  p = Items::PlaceLabelValue(font, roomy, "Restdauer", wide);
  // The value moves left just as far as it needs: with 100 pixels to spare it starts at 100, and
  // at a scale of 1 the label keeps 95.
  EXPECT_EQ(p.ValueLeft, roomy.Right - wideWidth); // ends at the line's right edge
  EXPECT_EQ(p.Value.toStdString(), wide);
  EXPECT_EQ(p.LabelShown, p.ValueLeft - ScaledPixels(5) > ScaledPixels(10));
  EXPECT_TRUE(p.LabelShown);

  const TChartRect narrow{0, 0, wideWidth / 2, 20};
  p = Items::PlaceLabelValue(font, narrow, "Restdauer", wide);
  EXPECT_EQ(p.ValueLeft, 0); // even wider: from the left edge, with an ellipsis
  EXPECT_TRUE(p.Value.endsWith(QChar(0x2026)));
  EXPECT_FALSE(p.LabelShown);

  // The label is dropped when its room is 10 px or less.
  const TChartRect edge{0, 0, wideWidth + 15, 20};
  p = Items::PlaceLabelValue(font, edge, "Restdauer", wide);
  // At a scale of 1 the label would have 15 - 5 = 10 pixels and is dropped; one pixel more in the
  // line gives 11 and it is shown.
  EXPECT_EQ(p.ValueLeft, 15);
  EXPECT_FALSE(p.LabelShown);
  const TChartRect edge2{0, 0, wideWidth + 16, 20};
  EXPECT_TRUE(Items::PlaceLabelValue(font, edge2, "Restdauer", wide).LabelShown);
}

TEST_F(Layout, TimesAndCountsOfTheLines) {
  const TDateTime day = EncodeDate(2026, 12, 19);
  // With this factor the expected times follow plain proportion: 50 of 100 done after 17 hours
  // means another 17 hours, so 17:30 becomes 10:30 on the next day.
  chart.SetProgressionsFaktor(0);
  struct Case {
    TDateTime start, now;
    const char *end;
  } cases[] = {
      {day + EncodeTime(0, 30, 0, 0), day + EncodeTime(17, 30, 0, 0), "Morgen 10:30"},
      {day - 3 + EncodeTime(13, 30, 0, 0), day + EncodeTime(12, 0, 0, 0), "22.12.2026 10:30"},
      {day + EncodeTime(12, 0, 0, 0), day + EncodeTime(12, 1, 0, 0), "12:02:00"}, // the last two minutes
      {day + EncodeTime(8, 0, 0, 0), day + EncodeTime(9, 0, 0, 0), "10:00"},
  };
  // The reference is taken once and read after each later Reset and SetPosition, so it must stay
  // valid and show the current values.
  const auto &point = chart.Points().Current();
  for (const auto &c : cases) {
    // The order matters: Reset takes the start time from the clock, then the clock moves, and
    // SetPosition works out the estimates with the new time.
    clock.now = c.start;
    chart.Reset(false, 0, 100);
    clock.now = c.now;
    chart.SetPosition(50);
    EXPECT_EQ(items.ValueText(vEstimatedEnd, point), c.end);
  }
  EXPECT_EQ(items.LabelText(vEstimatedEnd), "Geschätzte Fertigstellung");

  clock.now = day - 1 + EncodeTime(22, 0, 0, 0);
  chart.Reset(false, 0, 100);
  clock.now = day + EncodeTime(11, 0, 0, 0); // 13 h later, the next calendar day
  // A quarter done after 13 hours gives 52 hours in total, or 2 days and 4 hours, with 39 hours
  // left, or 1 day and 15 hours.
  chart.SetPosition(25);
  EXPECT_EQ(items.ValueText(vElapsedTime, point), "1 Tage 13:00:00");
  EXPECT_EQ(items.ValueText(vEstimatedDuration, point), "2 Tage 04:00:00");
  EXPECT_EQ(items.ValueText(vEstimatedLeftTime, point), "ungefähr 1 Tag und 15 Stunden");

  // A range from 1 to 100 counts both ends, so the total is 100 steps; at position 1 one is
  // completed and 99 are left.
  chart.Reset(false, 1, 100);
  chart.SetPosition(1);
  EXPECT_EQ(items.ValueText(vStepCompleted, point), "1");
  EXPECT_EQ(items.ValueText(vStepAll, point), "100");
  EXPECT_EQ(items.ValueText(vStepsLeft, point), "99");
  EXPECT_EQ(items.LabelText(vStepsLeft), "Verbleibende Dinger");
  EXPECT_EQ(items.LabelText(vStepCompleted), "Dinger abgeschlossen");
  EXPECT_EQ(items.LabelText(vStepAll), "Dinger gesamt");
  chart.Reset(false, 0, 10'000'000);
  chart.SetDivisor(1024);
  chart.SetPosition(5'000'000);
  EXPECT_EQ(items.ValueText(vStepsLeft, point), "4.883"); // 5,000,000 / 1024 = 4882.8
}

// ---- the default painter's pixels

// A chart with the default painter on a fixed palette, and a run with a rising speed.
struct DefaultPainter : ::testing::Test {
  FakeClock clock;
  Tqv_ProgressChart chart;
  Tqv_ProgressPainterDefault *painter = nullptr;
  static constexpr TColor ChartColor = 0x00A000;   // green
  static constexpr TColor PainterColor = 0xE0E0E0; // the painter's own colour
  DefaultPainter() {
    Tqv_ProgressChartPainters::SetDefaultPainterClass(ProgressPainterDefaultClass());
    chart.SetClock(&clock);
    chart.setFont(ChartFont());
    QPalette palette = chart.palette();
    // The Window colour is what the tests expect around the chart, and Base is the white ground
    // inside it.
    palette.setColor(QPalette::Window, ToQColor(PainterColor));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    chart.setPalette(palette);
    chart.SetChartColor(ChartColor);
    chart.resize(480, 360);
    chart.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&chart));
    chart.Loaded();
    // Fetched after the chart is shown and loaded. The cast gives null if the chart uses another
    // painter class, which the first painter test checks.
    painter = qobject_cast<Tqv_ProgressPainterDefault *>(chart.PainterWidget());
  }
  void Run(int to = 40) {
    chart.Reset(false, 0, 100);
    for (int i = 1; i <= to; ++i) {
      // With 40 steps the first 19 take a second each and the rest 0.4 s, so the speed rises from
      // 1 to 2.5 steps per second and the curve is not flat.
      clock.Advance(i < to / 2 ? 1000 : 400); // faster in the second half
      chart.SetPosition(i);
    }
  }
  // What the painter draws on a marked ground (areas it leaves unpainted keep the mark).
  QImage Draw() {
    QImage image(painter->size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    // The flags leave out DrawWindowBackground, so Qt does not fill the ground itself and the
    // magenta stays wherever the painter sets nothing.
    painter->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  }
  TChartRect Area() const { return painter->Layout()->ChartRect; }
};

// A place inside the chart area that no grid line, frame or curve touches: near the top, between
// the first two vertical grid lines, or (right) beyond the done area.
QPoint Between(const TChartRect &r, int fromX, int toX) {
  return QPoint((fromX + toX) / 2, r.Top + 3);
}

TEST_F(DefaultPainter, PlainDrawingUsesTheBlendedColoursExactly) {
  ASSERT_NE(painter, nullptr);
  chart.SetDrawMode(Tqv_ProgressChartModel::cdmGDI);
  Run(37); // the done area ends between two grid lines
  const QImage image = Draw();
  const TChartRect r = Area();
  ASSERT_GT(r.Height(), 64);
  const TColor b = 0xFFFFFF;
  // The conversion cuts off the fraction: 37 percent of 472 pixels is 174.64, so the done area is
  // 174 pixels wide.
  const int doneRight = r.Left + int(r.Width() * chart.Points().RelativeAmount(chart.Points().Current()));
  // The number of grid columns depends on the width: at a scale of 1 there are 4 below 150 pixels,
  // 10 below 400 and 20 from there on. The rows below follow the same pattern with 60 and 160.
  const int n = r.Width() < 30 * ScaledPixels(5) ? 4 : r.Width() < 80 * ScaledPixels(5) ? 10 : 20;
  // Each line is computed from the full width, not by adding a rounded step, so rounding errors do
  // not pile up toward the right.
  const int grid1 = r.Left + MulDiv(r.Width(), 1, n), grid2 = r.Left + MulDiv(r.Width(), 2, n);
  const int m = r.Height() < 30 * ScaledPixels(2) ? 4 : r.Height() < 80 * ScaledPixels(2) ? 10 : 20;
  const int row1 = r.Top + MulDiv(r.Height(), 1, m);

  // the painter's colour around the chart, white in the chart area beyond the done part
  EXPECT_EQ(image.pixelColor(r.Left + 10, r.Top - 2), ToQColor(PainterColor));
  EXPECT_EQ(image.pixelColor(r.Left + 10, r.Bottom + 1), ToQColor(PainterColor));
  const int lastGrid = r.Left + MulDiv(r.Width(), n - 1, n);
  EXPECT_EQ(image.pixelColor((lastGrid + r.Right) / 2, r.Top + 3), Qt::white);
  // the done area up to left + Trunc(width x amount)
  const QColor done = ToQColor(BlendColors(ChartColor, b, 0.15));
  EXPECT_EQ(image.pixelColor(Between(r, grid1, grid2)), done);
  // The right edge is exclusive: the last done pixel is one to the left of it, and the pixel on it
  // is already white.
  EXPECT_EQ(image.pixelColor(doneRight - 1, r.Top + 3), done);
  EXPECT_EQ(image.pixelColor(doneRight, r.Top + 3), Qt::white);
  // the curve's area, near the bottom between two grid lines
  const QColor fill = ToQColor(BlendColors(ChartColor, b, 0.33));
  // The fill under the curve is the chart colour blended straight with white at 0.33, not laid
  // over the done colour.
  EXPECT_EQ(image.pixelColor((grid1 + grid2) / 2, r.Bottom - 3), fill);
  // grid lines at left + MulDiv(width, i, n); the frame
  const QColor grid = ToQColor(BlendColors(b, ChartColor, 0.9));
  EXPECT_EQ(image.pixelColor(grid1, r.Top + 3), grid);
  // The grid line is one pixel wide, so its right neighbour has the done colour again.
  EXPECT_EQ(image.pixelColor(grid1 + 1, r.Top + 3), done);
  EXPECT_EQ(image.pixelColor(lastGrid, r.Top + 3), grid);
  EXPECT_EQ(image.pixelColor((grid1 + grid2) / 2, row1), grid);
  const QColor frame = ToQColor(BlendColors(ChartColor, 0xC0C0C0, 0.5));
  EXPECT_EQ(image.pixelColor(r.Left, r.Top + 10), frame);
  EXPECT_EQ(image.pixelColor(r.Right - 1, r.Top + 10), frame);
  EXPECT_EQ(image.pixelColor(r.Left + 10, r.Top), frame);
  EXPECT_EQ(image.pixelColor(r.Left + 10, r.Bottom - 1), frame);
  // the curve itself in the chart colour
  bool curve = false;
  // The height of the curve is not known here, so a whole column just inside the done area is
  // searched for the pure chart colour.
  for (int y = r.Top; y < r.Bottom && !curve; ++y)
    curve = image.pixelColor(doneRight - 3, y) == ToQColor(ChartColor);
  EXPECT_TRUE(curve);
}

// Counts exact matches, so pixels mixed by antialiasing do not count. Right and bottom are
// exclusive, as in the chart rectangles.
int CountPixels(const QImage &image, const TChartRect &r, const QColor &colour) {
  int count = 0;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x)
      count += image.pixelColor(x, y) == colour;
  return count;
}

TEST_F(DefaultPainter, ACurveNeedsMoreThanSixtyFourPixels) {
  chart.SetDrawMode(Tqv_ProgressChartModel::cdmGDI);
  chart.SetViewOptions({vDrawGrid, vDrawBorder}); // no text lines: the chart area is the client area less 8
  Run();
  const QColor fill = ToQColor(BlendColors(ChartColor, 0xFFFFFF, 0.33));
  const QColor done = ToQColor(BlendColors(ChartColor, 0xFFFFFF, 0.15));
  struct Case {
    int height;
    bool curve;
  } cases[] = {{72, false}, {73, true}};
  // Less the 8 pixels of margin these heights leave 64 and 65, the two sides of the limit.
  for (const auto &c : cases) {
    chart.resize(400, c.height);
    const QImage image = Draw();
    ASSERT_EQ(Area().Height(), c.height - 8);
    // Even without a curve this is the normal drawing; the small bar must not have taken over yet.
    EXPECT_EQ(painter->StyleBar(), nullptr);
    EXPECT_GT(CountPixels(image, Area(), done), 0) << c.height; // background and done area at 64
    EXPECT_EQ(CountPixels(image, Area(), fill) > 0, c.curve) << c.height;
  }
}

TEST_F(DefaultPainter, NoBackgroundFillsNothing) {
  chart.SetDrawMode(Tqv_ProgressChartModel::cdmGDI);
  chart.SetChartBackgroundColor(clNone);
  Run();
  const QImage image = Draw();
  const TChartRect r = Area();
  EXPECT_EQ(image.pixelColor(r.Left + 10, r.Top - 2), QColor(Qt::magenta)); // client area unfilled
  EXPECT_EQ(image.pixelColor(r.Left + 3, r.Top + 3), QColor(Qt::magenta));  // done area unfilled
  EXPECT_EQ(image.pixelColor(r.Right - 5, r.Top + 3), QColor(Qt::magenta)); // chart area unfilled
  // the curve's area is blended with the painter's own colour
  const QColor fill = ToQColor(BlendColors(ChartColor, PainterColor, 0.33));
  EXPECT_GT(CountPixels(image, r, fill), 0);
}

TEST_F(DefaultPainter, AntialiasedDoneAreaIsAlpha38OverTheBackground) {
  chart.SetDrawMode(Tqv_ProgressChartModel::cdmGDIPlus);
  Run();
  const QImage image = Draw();
  const TChartRect r = Area();
  const int n = r.Width() < 30 * ScaledPixels(5) ? 4 : r.Width() < 80 * ScaledPixels(5) ? 10 : 20;
  const int grid1 = r.Left + MulDiv(r.Width(), 1, n), grid2 = r.Left + MulDiv(r.Width(), 2, n);
  const QColor got = image.pixelColor(Between(r, grid1, grid2));
  const QColor chartRgb = ToQColor(ChartColor);
  // Ordinary alpha blending: a channel of 0 over white gives 255 - 38 = 217, and the green of 160
  // gives about 240.8. The tolerance of 1 below covers rounding.
  auto over = [](int c, int background) { return background + (c - background) * 38.0 / 255; };
  EXPECT_NEAR(got.red(), over(chartRgb.red(), 255), 1);
  EXPECT_NEAR(got.green(), over(chartRgb.green(), 255), 1);
  EXPECT_NEAR(got.blue(), over(chartRgb.blue(), 255), 1);
}

TEST_F(DefaultPainter, ASmallPainterShowsTheBarUntilItGrows) {
  Run(50);
  chart.resize(400, 30);
  // The bar is looked up after a drawing because the painter decides between chart and bar when it
  // paints; growing back needs a Draw for the same reason.
  QImage image = Draw();
  ASSERT_NE(painter->StyleBar(), nullptr);
  QWidget *bar = painter->StyleBar()->GetControl();
  EXPECT_EQ(bar->height(), ScaledPixels(20));
  EXPECT_EQ(bar->width(), painter->width());
  EXPECT_EQ(painter->StyleBar()->GetMax(), 10000);
  // The bar works on its own scale of 0 to 10000, not on the chart's range: 50 of 100 becomes 5000
  // and 75 becomes 7500.
  EXPECT_EQ(painter->StyleBar()->GetPosition(), 5000);
  chart.SetPosition(75);
  EXPECT_EQ(painter->StyleBar()->GetPosition(), 7500);
  vesk::test::saveScreenshot(&chart, "chart", "small-bar");
  chart.resize(400, 300);
  Draw();
  EXPECT_EQ(painter->StyleBar(), nullptr);
  EXPECT_TRUE(painter->findChildren<QProgressBar *>().isEmpty()); // the bar went with it
}

TEST_F(DefaultPainter, AFailingStyleBarFactoryGivesTheStandardBar) {
  Tqv_ProgressChart::StyleBarFactory = [](QWidget *) -> std::shared_ptr<Iqv_ProgressChartStyleProcessBar> {
    throw std::runtime_error("no style");
  };
  chart.resize(400, 30);
  Draw();
  // Cleared before the check, since the factory is static and would throw in later tests as well.
  Tqv_ProgressChart::StyleBarFactory = nullptr;
  // The cast of a null pointer is null too, so this also fails if no bar was made.
  EXPECT_NE(dynamic_cast<TVCLProgressChartStyleProgressBar *>(painter->StyleBar()), nullptr);
}

// A bar whose calls fail: the paint that needs it gives up quietly.
struct FailingBar : Iqv_ProgressChartStyleProcessBar {
  QWidget control;
  // The failure comes when the range is set, after the factory has delivered the bar, which is a
  // different path from a factory that throws.
  void SetMin(int32_t) override { throw std::runtime_error("bar broken"); }
  int32_t GetMin() const override { return 0; }
  void SetMax(int32_t) override {}
  int32_t GetMax() const override { return 0; }
  void SetPosition(int64_t) override {}
  int64_t GetPosition() const override { return 0; }
  QWidget *GetControl() const override { return const_cast<QWidget *>(&control); }
};

TEST_F(DefaultPainter, AnExceptionWhilePaintingIsDropped) {
  Tqv_ProgressChart::StyleBarFactory = [](QWidget *) { return std::make_shared<FailingBar>(); };
  chart.resize(400, 30);
  EXPECT_NO_THROW(Draw());
  Tqv_ProgressChart::StyleBarFactory = nullptr;
  chart.resize(400, 300);
  const QImage image = Draw(); // the next paint with room draws the chart again
  EXPECT_EQ(painter->StyleBar(), nullptr);
  // This test makes no Run, so nothing is done yet and the left edge shows the white ground, not
  // the done colour.
  EXPECT_EQ(image.pixelColor(Area().Left + 3, Area().Top + 3), QColor(Qt::white));
}

TEST_F(DefaultPainter, AutoHeightGrowsTheChartToItsContent) {
  chart.Align = alTop;
  chart.SetAutoHeight(true);
  EXPECT_TRUE(painter->IsAutoHeight());
  Run();
  Draw();
  // Drawn twice because the first layout can change the chart's height; the second one is made at
  // the new height, which is compared with the content.
  Draw();
  const int content = painter->Layout()->ContentBottom();
  EXPECT_EQ(chart.height(), content);
  EXPECT_GT(content, ScaledPixels(140) + 3 * ProgressChartTextHeight(ChartFont()));
  const TChartRect r = Area();
  // The draw area of 140 pixels includes a margin of 4 above and below, so at a scale of 1 the
  // chart itself is 132 high.
  EXPECT_EQ(r.Height(), ScaledPixels(140) - 2 * ScaledPixels(4));
  vesk::test::saveScreenshot(&chart, "chart", "auto-height");
}

TEST_F(DefaultPainter, ScreenshotsOfEachDrawingMode) {
  chart.SetCaption("Übertragung der Sicherung");
  chart.SetDescription("Bandbreite auf 2 MB/s begrenzt");
  // A copy, so adding options here leaves the defaults alone.
  auto options = DefaultProgressChartViewOptions;
  options.Include(vElapsedTime);
  options.Include(vStepCompleted);
  options.Include(vStepAll);
  options.Include(cDrawLineShadow);
  options.Include(vDescription);
  chart.SetViewOptions(options);
  chart.SetDivisor(1024);
  chart.UnitScales().SetViewUnit("KB");
  chart.resize(520, 420);
  chart.Reset(false, 0, 200 * 1024 * 1024);
  int64_t position = 0;
  for (int i = 1; i <= 300; ++i) {
    clock.Advance(500);
    // The steps swing between 60 and 540 KB around 300 KB, which gives the curve visible waves.
    // After 300 steps about 98,000 of 204,800 KB are done, so the pictures show a chart just under
    // half full.
    position += int64_t((1.0 + 0.8 * std::sin(i / 20.0)) * 300 * 1024);
    chart.SetPosition(position);
  }
  chart.UserDefined().UserDefined0().SetHeader("Datei");
  chart.UserDefined().UserDefined0().SetValue("VESK_2026-12-19.fbk");
  const std::pair<Tqv_ProgressChartModel::TDrawMode, const char *> modes[] = {
      {Tqv_ProgressChartModel::cdmGDI, "mode-gdi"},
      {Tqv_ProgressChartModel::cdmGDIPlus, "mode-gdiplus"},
      {Tqv_ProgressChartModel::cdmGDIGradient, "mode-gradient"},
  };
  for (const auto &[mode, name] : modes) {
    chart.SetDrawMode(mode);
    // The gradient picture uses the average mode and the other two the current one, so both appear
    // among the screenshots.
    chart.SetMode(mode == Tqv_ProgressChartModel::cdmGDIGradient ? Tqv_ProgressChartModel::cmAverage
                                                                 : Tqv_ProgressChartModel::cmCurrent);
    const QString file = vesk::test::saveScreenshot(&chart, "chart", name);
    // Proves that the file exists and can be read as an image; how it looks is not compared.
    EXPECT_FALSE(QImage(file).isNull());
  }
}

} // namespace

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
