#pragma once
// Tqv_ProgressChart: the progress chart control. It holds the progress model (qv_ProgressChart.Model.h)
// and draws nothing itself: its painters do. The current painter is a child widget made from the
// painter class that PainterClass names ("(Default)": the registry's first class) at the first
// paint or on Loaded; it covers the client area, is owned by the chart (Qt parent) and lets mouse
// events through, so that a Ctrl + double click on the chart switches the default painter of every
// "(Default)" chart. ShowInTaskBar makes a taskbar painter that the chart owns.
//
// Setting PainterClass on a chart that has a painter replaces that painter; switching ShowInTaskBar
// off frees the taskbar painter, which clears the taskbar button at once.
//
// Threads: as the model; the process-wide lists (Charts, the registry, StyleBarFactory) belong to
// the main thread.

#include "base/ui/TAlign.h"
#include "base/ui/qv_ProgressChart.Model.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::base {

class Tqv_ProgressTaskBar;
class Iqv_ProgressChartStyleProcessBar;

class Tqv_ProgressChart : public QWidget, public Tqv_ProgressChartModel {
  Q_OBJECT
public:
  explicit Tqv_ProgressChart(QWidget *parent = nullptr);
  ~Tqv_ProgressChart() override;

  static constexpr const char *DefaultPainterName = "(Default)";
  const std::string &PainterClass() const { return fPainterClass; }
  // Trimmed; "<Name>" names a registered class without regard to case; an unknown name becomes
  // "(Default)". Replaces a painter the chart has.
  void SetPainterClass(const std::string &text);
  // Makes a painter of the class (an empty one: the default class) and makes it the current one.
  void CreatePainter(const Tqv_ProgressChartPainterClass &painterClass = {});
  // Frees the first child of exactly the old class, then makes a painter of the new class when the
  // chart has none.
  void ReplacePainter(const Tqv_ProgressChartPainterClass &oldClass,
                      const Tqv_ProgressChartPainterClass &newClass);
  // The end of loading: the default painter when there is none yet.
  void Loaded();
  QWidget *PainterWidget() const { return fPainterWidget.data(); }

  bool ShowInTaskBar() const { return fTaskBar != nullptr; }
  void SetShowInTaskBar(bool value);
  Tqv_ProgressTaskBar *TaskBarPainter() const { return fTaskBar.get(); }

  TAlign Align = alNone;
  int BorderWidth() const { return fBorderWidth; }
  void SetBorderWidth(int value);

  // Every living chart, in the order made.
  static const std::vector<Tqv_ProgressChart *> &Charts();
  // An optional maker of the style bar of a painter (nothing in this system sets it).
  using TStyleBarFactory = std::function<std::shared_ptr<Iqv_ProgressChartStyleProcessBar>(QWidget *painter)>;
  static TStyleBarFactory StyleBarFactory;

  // The class name of a widget without its namespace.
  static std::string ClassNameOf(const QObject *object);

protected:
  void InvalidateChart() override { update(); }
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  void PlacePainter();
  std::string fPainterClass = DefaultPainterName;
  QPointer<QWidget> fPainterWidget;
  std::unique_ptr<Tqv_ProgressTaskBar> fTaskBar;
  int fBorderWidth = 0;
};

} // namespace vesk::base
