/*
 * Connects the progress model with exchangeable painter widgets and keeps two process-wide lists,
 * the painter classes and the living charts. CreatePainter is the one place where a chart's
 * painter widget is made; first paint, Loaded, a new class name and a replacement all lead to it.
 * The front entry of the registry is the default class, so changing the default means moving an
 * entry to the front. Cycling does that and then replaces the painters of the charts that use the
 * default name.
 */
#include "base/ui/qv_ProgressChart.h"

#include "base/ui/qv_ProgressChart.Painters.Default.h"
#include "base/ui/qv_ProgressChart.Painters.TaskBar.h"

#include <QEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cctype>

namespace vesk::base {

namespace {

// The registered painter classes; the first is the default. The default painter is registered
// first, as at program start.
std::vector<Tqv_ProgressChartPainterClass> &Registry() {
  // A static inside the function is built on first use, so the registry is ready even for calls
  // made during static initialization.
  static std::vector<Tqv_ProgressChartPainterClass> registry{ProgressPainterDefaultClass()};
  return registry;
}

std::vector<Tqv_ProgressChart *> &ChartList() {
  static std::vector<Tqv_ProgressChart *> charts;
  return charts;
}

std::string Trimmed(const std::string &text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool SameText(const std::string &a, const std::string &b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

void MoveToFront(std::vector<Tqv_ProgressChartPainterClass> &registry, size_t index) {
  // The other entries keep their order: A B C with index 2 becomes C A B.
  std::rotate(registry.begin(), registry.begin() + std::ptrdiff_t(index),
              registry.begin() + std::ptrdiff_t(index) + 1);
}

} // namespace

// ---- registry

void Tqv_ProgressChartPainters::RegisterPainter(const Tqv_ProgressChartPainterClass &painterClass,
                                                bool AAsDefault) {
  if (!painterClass) return;
  auto &registry = Registry();
  auto it = std::find(registry.begin(), registry.end(), painterClass);
  // A class that is already registered is not added twice, but it can still be moved to the front
  // below.
  if (it == registry.end()) it = registry.insert(registry.end(), painterClass);
  if (AAsDefault && it != registry.begin()) MoveToFront(registry, size_t(it - registry.begin()));
}

Tqv_ProgressChartPainterClass Tqv_ProgressChartPainters::DefaultPainterClass() {
  const auto &registry = Registry();
  return registry.empty() ? Tqv_ProgressChartPainterClass{} : registry.front();
}

void Tqv_ProgressChartPainters::SetDefaultPainterClass(const Tqv_ProgressChartPainterClass &painterClass) {
  RegisterPainter(painterClass, true);
}

void Tqv_ProgressChartPainters::CycleDefaultPainter() {
  auto &registry = Registry();
  if (registry.size() <= 1) return;
  // A copy, because a reference to the front would show the new default after the move.
  const auto oldDefault = registry.front();
  // Taking the last entry each time brings up each class in turn: A B C, then C A B, then B C A.
  MoveToFront(registry, registry.size() - 1);
  const auto newDefault = registry.front();
  // Walks over a copy of the list, so a change to it during a replacement does not invalidate the
  // loop.
  for (auto *chart : std::vector(ChartList())) {
    if (chart->PainterClass() != Tqv_ProgressChart::DefaultPainterName) continue;
    try {
      chart->ReplacePainter(oldDefault, newDefault);
    } catch (...) {
      // one chart's failure does not stop the switch of the others
    }
  }
}

Tqv_ProgressChartPainterClass Tqv_ProgressChartPainters::FindPainterClass(const std::string &text) {
  for (const auto &c : Registry())
    if (SameText("<" + c.ClassName + ">", text)) return c;
  return {};
}

std::vector<Tqv_ProgressChartPainterClass> Tqv_ProgressChartPainters::RegisteredPainterClasses() {
  return Registry();
}

std::vector<Tqv_ProgressChartPainterClass>
Tqv_ProgressChartPainters::ReplaceRegistry(std::vector<Tqv_ProgressChartPainterClass> classes) {
  // After the swap the parameter holds the previous registry, which the caller can pass back later
  // to restore it.
  std::swap(Registry(), classes);
  return classes;
}

// ---- chart

Tqv_ProgressChart::TStyleBarFactory Tqv_ProgressChart::StyleBarFactory;

Tqv_ProgressChart::Tqv_ProgressChart(QWidget *parent) : QWidget(parent) {
  resize(500, 300);
  ChartList().push_back(this);
}

Tqv_ProgressChart::~Tqv_ProgressChart() {
  // Leaving the list comes first, so a walk over the charts no longer meets one that is being
  // destroyed.
  std::erase(ChartList(), this);
  SetDestroying();
  DestroyPainters();
  fTaskBar.reset();
  // the painter widgets go with the QWidget base; they were detached above
}

const std::vector<Tqv_ProgressChart *> &Tqv_ProgressChart::Charts() {
  return ChartList();
}

std::string Tqv_ProgressChart::ClassNameOf(const QObject *object) {
  std::string name = object->metaObject()->className();
  const auto colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

void Tqv_ProgressChart::SetPainterClass(const std::string &text) {
  fPainterClass = Trimmed(text);
  Tqv_ProgressChartPainterClass found;
  if (fPainterClass != DefaultPainterName) {
    found = Tqv_ProgressChartPainters::FindPainterClass(fPainterClass);
    // An unknown name leaves found empty, which CreatePainter takes as the default class.
    if (!found) fPainterClass = DefaultPainterName;
  }
  if (CurrentPainter()) {
    // The pointer is saved and the painter is dropped as the current one before the delete, so the
    // model does not keep a pointer to a freed painter.
    QWidget *old = fPainterWidget.data();
    SetCurrentPainter(nullptr);
    delete old;
  }
  CreatePainter(found);
}

void Tqv_ProgressChart::CreatePainter(const Tqv_ProgressChartPainterClass &painterClass) {
  const auto cls = painterClass ? painterClass : Tqv_ProgressChartPainters::DefaultPainterClass();
  // With an empty registry the chart simply stays without a painter, and the next paint tries
  // again.
  if (!cls) return;
  QWidget *widget = cls.Create(this);
  if (!widget) return;
  // The class entry promises only a QWidget, so the painter interface is looked up at run time; a
  // widget without it is deleted and the chart is left unchanged.
  auto *painter = dynamic_cast<Iqv_ProgressChartPainter *>(widget);
  if (!painter) {
    delete widget;
    return;
  }
  SetCurrentPainter(painter);
  fPainterWidget = widget;
  // Makes the chart the owner even if the class entry ignored the parent it was given.
  widget->setParent(this);
  PlacePainter();
  painter->SetProgressChart(this);
  painter->SetViewOptions(ViewOptions());
  painter->SetAutoHeight(AutoHeight());
  // Not disabled (Qt would paint it with the disabled palette): mouse events reach the chart.
  widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Qt keeps a child hidden when it is added to a parent that is already visible, and setParent
  // hides it too, so it has to be shown explicitly.
  widget->show();
}

void Tqv_ProgressChart::ReplacePainter(const Tqv_ProgressChartPainterClass &oldClass,
                                       const Tqv_ProgressChartPainterClass &newClass) {
  if (CurrentPainter()) {
    SetCurrentPainter(nullptr);
    for (QObject *child : children()) {
      if (child->isWidgetType() && ClassNameOf(child) == oldClass.ClassName) {
        // Deleting a child changes the list being walked, so the loop must end right after it.
        delete child;
        break;
      }
    }
  }
  if (!CurrentPainter()) CreatePainter(newClass);
}

void Tqv_ProgressChart::Loaded() {
  if (!CurrentPainter()) CreatePainter();
}

void Tqv_ProgressChart::SetShowInTaskBar(bool value) {
  if (value == ShowInTaskBar()) return;
  if (value) {
    // Stored before it is linked to the chart, so ShowInTaskBar already answers true while the
    // painter attaches.
    fTaskBar = std::make_unique<Tqv_ProgressTaskBar>();
    fTaskBar->SetProgressChart(this);
  } else {
    fTaskBar.reset();
  }
}

void Tqv_ProgressChart::SetBorderWidth(int value) {
  if (value == fBorderWidth) return;
  fBorderWidth = value;
  setContentsMargins(value, value, value, value);
  // The new margins change contentsRect, so the painter is placed after they are set.
  PlacePainter();
  if (auto *p = PaintersIfAny()) p->NotifyLayoutChanged();
}

void Tqv_ProgressChart::PlacePainter() {
  if (fPainterWidget) fPainterWidget->setGeometry(contentsRect());
}

void Tqv_ProgressChart::paintEvent(QPaintEvent *) {
  if (!CurrentPainter()) CreatePainter();
}

void Tqv_ProgressChart::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  PlacePainter();
}

void Tqv_ProgressChart::mouseDoubleClickEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier) &&
      fPainterClass == DefaultPainterName)
    Tqv_ProgressChartPainters::CycleDefaultPainter();
  QWidget::mouseDoubleClickEvent(event);
}

void Tqv_ProgressChart::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // The text lines are measured with the font, so a new font makes the stored layout out of date.
  if (event->type() == QEvent::FontChange)
    if (auto *p = PaintersIfAny()) p->NotifyLayoutChanged();
}

} // namespace vesk::base
