#pragma once
// The base of the drawing painters of the progress chart: a child widget that implements the
// painter contract and lays the chart's text lines out in rows (TViewItems) with their German
// labels and values. A derived painter runs the layout steps in its Paint, draws the chart area and
// calls DrawItems for the texts.
//
// Tqv_RDPDoubleBufferdControl is a plain widget base: Qt always paints through a back buffer.
//
// The layout measures with the font metrics of the text "09GgjJ"; pixel sizes go through
// ScaledPixels. A painter is attached to at most one chart and is in that chart's Painters list
// while attached; it leaves the list when it goes. Main thread only.
// Raises: EProgressChartLayout from AddDrawArea in bottom mode (a fault of the derived painter).

#include "base/ui/qv_ProgressChart.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QPainter;

namespace vesk::base {

class EProgressChartLayout : public std::logic_error {
public:
  using std::logic_error::logic_error;
};

class Tqv_RDPDoubleBufferdControl : public QWidget {
  Q_OBJECT
public:
  explicit Tqv_RDPDoubleBufferdControl(QWidget *parent = nullptr) : QWidget(parent) {}
};

class Tqv_ProgressCustomPainter : public Tqv_RDPDoubleBufferdControl, public Iqv_ProgressChartPainter {
  Q_OBJECT
public:
  using Tqv_ProgressChartItem = Tqv_ProgressChartModel::Tqv_ProgressChartItem;

  struct TViewItem {
    Tqv_ProgressChartViewOption Kind;
    TChartRect Rect;
    int SpaceAfter = 0;
  };

  // The text layout of one chart for one client rectangle.
  class TViewItems {
  public:
    explicit TViewItems(Tqv_ProgressChart &chart) : fChart(chart) {}
    // Starts a layout in rect, measuring with font; the line height is Round(height of "09GgjJ" x
    // the chart's LineHeightPercent).
    void BeginLayout(const QFont &font, const TChartRect &rect, Tqv_ProgressChartViewOptions options);
    // Places the kinds that are shown and fit; with one placed and factor > 0.00001, AddSpace.
    void AddRow(std::initializer_list<Tqv_ProgressChartViewOption> kinds, double factor);
    bool AddItem(Tqv_ProgressChartViewOption kind);
    void AddSpace(double factor);
    void AddDrawArea(int height);
    // New lines are taken from the bottom of the free room.
    void SetBottom() { fBottomMode = true; }
    // Restacks the bottom lines in the order added; the result is the room left (the chart area).
    TChartRect EndLayout();
    // The lines with their labels and values for the chart's point.
    void DrawItems(QPainter &canvas, const Tqv_ProgressChartItem &point) const;

    // Where a label-and-value line puts its texts: the value from ValueLeft to the line's right
    // (elided), the label from the line's left to LabelRight when LabelShown.
    struct TLabelValuePlace {
      int ValueLeft = 0;
      QString Value;
      bool LabelShown = false;
      int LabelRight = 0;
      QString Label;
    };
    static TLabelValuePlace PlaceLabelValue(const QFont &font, const TChartRect &line,
                                            const std::string &label, const std::string &value);
    // The label and value texts of a line of the kind (not caption, description, progress or the
    // user-defined lines).
    std::string LabelText(Tqv_ProgressChartViewOption kind) const;
    std::string ValueText(Tqv_ProgressChartViewOption kind, const Tqv_ProgressChartItem &point) const;

    const std::vector<TViewItem> &Items() const { return fItems; }
    int LineHeight() const { return fLineHeight; }
    int ContentBottom() const { return fContentBottom; }
    bool HasDrawArea() const { return fHasDrawArea; }
    TChartRect DrawArea() const { return fDrawArea; }
    TChartRect FreeRect() const { return fFree; }
    TChartRect ResultRect() const { return fResult; }
    // Kept for the derived painter while the layout lives.
    TChartRect ChartRect;
    int MinChartHeight = 0;

  private:
    int ItemHeight(Tqv_ProgressChartViewOption kind) const;
    void DrawLabelValue(QPainter &canvas, const TViewItem &item, const std::string &label,
                        const std::string &value) const;

    Tqv_ProgressChart &fChart;
    QFont fFont;
    Tqv_ProgressChartViewOptions fOptions;
    std::vector<TViewItem> fItems;
    std::vector<size_t> fBottomList;
    bool fHasDrawArea = false, fBottomMode = false;
    TChartRect fDrawArea, fFree, fResult;
    int fContentBottom = 0, fLineHeight = 0;
  };

  explicit Tqv_ProgressCustomPainter(QWidget *parent = nullptr);
  ~Tqv_ProgressCustomPainter() override;

  // The painter contract.
  void SetViewOptions(Tqv_ProgressChartViewOptions options) override;
  void SetProgressChart(Tqv_ProgressChart *chart) override;
  void SetAutoHeight(bool value) override;
  void DetachChart() override { SetProgressChart(nullptr); }
  void PaintNow() override { repaint(); }
  void Invalidate() override { update(); }
  void Update() override { repaint(); }
  void LayoutChanged() override { fLayout.reset(); }
  void ChartReset() override {}
  void PositionChanged() override {}

  Tqv_ProgressChart *ProgressChart() const { return fChart; }
  bool AutoHeight() const { return fAutoHeight; }
  // The chart's view options while this is its current painter, else the own set.
  Tqv_ProgressChartViewOptions GetViewOptions() const;
  bool IsAttached() const;
  bool IsAutoHeight() const;
  // Sets the height of the chart (attached) or the painter to the content bottom; false when
  // nothing changed. A height the constraints refuse turns AutoHeight off.
  bool AdjustHeight(int contentBottom);
  TViewItems *Layout() const { return fLayout.get(); }
  TAlign Align = alNone;

protected:
  // Draws the painter; the base draws nothing.
  virtual void Paint(QPainter &canvas);
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  std::unique_ptr<TViewItems> fLayout;

private:
  Tqv_ProgressChartViewOptions fViewOptions = DefaultProgressChartViewOptions;
  bool fAutoHeight = false;
  Tqv_ProgressChart *fChart = nullptr;
};

// n design pixels at the main scaler's scale.
int ScaledPixels(int n);

// Text height of "09GgjJ" in the font.
int ProgressChartTextHeight(const QFont &font);

} // namespace vesk::base
