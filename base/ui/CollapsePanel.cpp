/*
 * Implements a panel that folds down to its header and unfolds to the height its content needs,
 * drawn by an exchangeable style. InstallCollapsePanels sets up the shared scaler, style registry,
 * holder and animation thread and has to run before a panel is constructed. SetCollapse fixes the
 * target height and queues an animation; the thread paces the passes but has them run on the GUI
 * thread, where DoTrigger changes the height and AfterStep finishes the change. A new style or
 * scale percentage goes through the holder, which re-lays out its registered panels.
 */
#include "base/ui/CollapsePanel.h"

#include "base/ui/HandlerGuard.h"
#include "base/ui/Vesk_Registry.h"
#include "base/ui/XGraphic.h"
#include "base/ui/xProcs_Gui.h"
#include "platform/Dispatcher.h"
#include "platform/KeyStore.h"
#include "platform/NumberFormat.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

namespace vesk::base {

// --- arithmetic -------------------------------------------------------------------------------------

int CollapseStepCount(int ExpandSteps, int Distance) {
  // A negative ExpandSteps asks for a count by distance: 150 pixels give (7.5 * 2 + 15) / 3 = 10
  // steps, 0 gives 5, and 300 or more gives 15. A fixed count ends at the clamp, so 80 becomes 50.
  int steps = std::min(ExpandSteps, 100);
  if (steps < 0) {
    const double distance = std::abs(Distance);
    steps = distance >= 300 ? 15 : int(platform::Round((distance * 15 / 300 * 2 + 15) / 3));
  }
  return std::clamp(steps, 0, 50);
}

int CollapseStepHeight(int ValueFrom, int ValueTo, int istep, int Steps) {
  if (Steps <= 0 || istep >= Steps) return ValueTo;
  // The square root of the sine makes the motion start fast and settle slowly. From 200 to 40 in
  // 10 steps, step 1 gives 137, step 5 gives 65 and step 9 gives 41. Over a short distance
  // rounding may reach ValueTo before the last step, which ends the animation early.
  const double eased = std::sqrt(std::sin(double(istep) / Steps * std::numbers::pi / 2));
  const int step = int(platform::Round(ValueFrom + (ValueTo - ValueFrom) * eased));
  return ValueTo >= ValueFrom ? std::min(step, ValueTo) : std::max(step, ValueTo);
}

// Runs from 0 to 1 on expanding and from 1 to 0 on collapsing, along a sine; halfway, both
// directions give about 0.71. Without steps it is the end value.
double CollapseStepProgress(bool Collapsing, int istep, int Steps) {
  if (Steps <= 0) return Collapsing ? 0 : 1;
  const double part = std::clamp(double(istep) / Steps, 0.0, 1.0);
  return Collapsing ? std::sin((1 - part) * std::numbers::pi / 2) : std::sin(part * std::numbers::pi / 2);
}

// --- process-wide state -------------------------------------------------------------------------------

namespace {

struct TCollapseUnit {
  std::shared_ptr<TCollapsePanelScaler> scaler;
  std::unique_ptr<TCollapsStyles> styles;
  std::unique_ptr<TCollapseHolder> holder;
  TThreadPtr<TTriggerThread> thread;
};
TCollapseUnit *gUnit = nullptr;

int Scaled(int value) {
  return CollapseScaler().ScaleValue(value);
}

} // namespace

bool CollapseAnimationAllowed = false;

TCollapseHolder *CollapseHolder() {
  return gUnit ? gUnit->holder.get() : nullptr;
}
TCollapsStyles *CollapsStyles() {
  return gUnit ? gUnit->styles.get() : nullptr;
}
TTriggerThread *CollapseTriggerThread() {
  return gUnit ? gUnit->thread.get() : nullptr;
}

Tqv_Scaler &CollapseScaler() {
  if (gUnit && gUnit->scaler) return *gUnit->scaler;
  return MainScaler();
}

std::optional<TColor> SkinnedInnerColor() {
  TCollapseHolder *holder = CollapseHolder();
  if (!holder || !holder->CollapsStyleObj() || !holder->CollapsStyleObj()->IsLookAndSkin())
    return std::nullopt;
  return holder->CollapsStyleObj()->GetInnerColor();
}

void InstallCollapsePanels() {
  if (gUnit) return;
  auto unit = std::make_unique<TCollapseUnit>();
  CollapseAnimationAllowed = true;
  // The scaler comes first so that the first style takes the stored percentage.
  unit->scaler = NewScaler<TCollapsePanelScaler>(false);
  ScalerRegistry()[&TCollapsePanel::staticMetaObject] = unit->scaler;
  // gUnit must be set before the styles are made: the standard style's constructor scales through
  // CollapseScaler(), which would otherwise answer the main scaler.
  gUnit = unit.release();
  gUnit->holder = std::make_unique<TCollapseHolder>();
  gUnit->styles = std::make_unique<TCollapsStyles>();
  gUnit->holder->SetCollapsStyleObj(std::make_unique<TCollapsStyleInvert>());
  gUnit->styles->Register(QStringLiteral("Standard"),
                          [] { return std::make_unique<TCollapsStyleStandard>(); });
  gUnit->thread = NewThread<TTriggerThread>();
}

void UninstallCollapsePanels() {
  if (!gUnit) return;
  std::unique_ptr<TCollapseUnit> unit(gUnit);
  unit->thread.reset(); // terminates and joins; a pass still waiting for the GUI thread is dropped
  // Cleared before the holder goes, so that code run meanwhile sees no holder. The holder's
  // destructor then detaches the panels that are still alive.
  gUnit = nullptr;
  CollapseAnimationAllowed = false;
  unit->holder.reset();
  unit->styles.reset();
  ScalerRegistry().erase(&TCollapsePanel::staticMetaObject);
  unit->scaler.reset();
}

// --- styles -------------------------------------------------------------------------------------------

QRect TCollapsStyle::GetClientRect(const TCollapsePanel &panel) const {
  // As a plain panel just the bevels count. With the standard style's unscaled sizes (outer bevel
  // 6 on the left, frame 3, shadow 9) a panel 200 wide gets left 9 and width 200 - 6 - 6 - 9 =
  // 179; the 12 pixels on the right are frame and shadow.
  const int header = panel.AsPanel() ? 0 : GetCollapsePanelHeaderHeight(panel);
  const int frame = panel.AsPanel() ? 0 : fFrameWidth;
  const int shadow = panel.AsPanel() ? 0 : fShadowWidth;
  const int left = fInnerBevel.left() + fOuterBevel.left() + frame;
  const int top = fInnerBevel.top() + fOuterBevel.top() + header;
  const int width = panel.width() - fInnerBevel.left() - fInnerBevel.right() - fOuterBevel.left() -
                    fOuterBevel.right() - 2 * frame - shadow;
  const int height =
      panel.height() - fInnerBevel.top() - fOuterBevel.top() - header - GetCollapsePanelBottomSpace(panel);
  return {left, top, width, height};
}

int TCollapsStyle::GetCollapsePanelCollapseHeight(const TCollapsePanel &panel) const {
  return GetCollapsePanelHeaderHeight(panel) + fShadowWidth + fOuterBevel.bottom() + fOuterBevel.top();
}

QRect TCollapsStyle::GetCollapsePanelHeaderRect(const TCollapsePanel &panel) const {
  return panel.rect();
}

// Sizes are scaled once, here: a later change of the percentage reaches them by a new style object
// (InvalidateStyle), not by changing this one. The negative bottom bevel takes 2 unscaled pixels
// off the bottom space.
TCollapsStyleStandard::TCollapsStyleStandard() {
  fFontName = SystemFontName();
  fFontSize = ScaleFontSize(9);
  fOuterBevel = QMargins(Scaled(6), Scaled(3), 0, Scaled(-2));
  fInnerBevel = QMargins();
  fFrameWidth = Scaled(3);
  fFontColor = clWhite;
  fFontShadowColor = clBlack;
  fBaseColor = ColorToRGB(clBtnFace);
  fFrameColor = DarkenColor(clActiveCaption, 0.33);
  fFrameColorTop = BlendColors(clActiveCaption, clWhite, 0.4);
  fShadowWidth = Scaled(9);
  fShadowColor = clBlack;
  fShadowGlobalAlpha = 96;
  fShadowCosinusFull = false;
  fHeaderHeight = Scaled(20);
  fHeaderHeightExpandOffset = 0;
}

TCollapsStyleStandard::~TCollapsStyleStandard() = default;

int TCollapsStyleStandard::ScaleFontSize(int size) {
  return MainScaler().IsVirtual() ? CollapseScaler().ScaleValue(size)
                                  : CollapseScaler().ScaleValueNative(size);
}

int TCollapsStyleStandard::GetCollapsePanelBottomSpace(const TCollapsePanel &panel) const {
  return (panel.AsPanel() ? 0 : fInnerBevel.bottom() + fFrameWidth + fShadowWidth) + fOuterBevel.bottom();
}

void TCollapsStyleStandard::Paint(TCollapsePanel &panel, QPainter &painter) {
  const QRect whole = panel.rect();
  auto *parentPanel = qobject_cast<TCollapsePanel *>(panel.parentWidget());
  const TColor brush = parentPanel ? ColorToRGB(fBaseColor) : fBaseColor;
  if (panel.AsPanel()) {
    painter.fillRect(whole, ToQColor(brush));
    return;
  }
  // Holds what has not been painted yet. Header and frame are taken out after drawing, the shadow
  // gets the region too, and the rest is filled with the base colour last. The widget paints
  // opaquely (WA_OpaquePaintEvent), so a pixel left out could show old content.
  QRegion remaining(whole);

  // The header, drawn into a bitmap first.
  const int headerHeight =
      int(platform::Round(fHeaderHeight + fHeaderHeightExpandOffset * panel.ExpandProgress()));
  const QRect header(
      QPoint(fOuterBevel.left(), fOuterBevel.top()),
      QPoint(panel.width() - fShadowWidth - fOuterBevel.right() - 1, headerHeight + fOuterBevel.top() - 1));
  if (header.isValid()) {
    QImage bitmap(header.size(), QImage::Format_RGB32);
    {
      QPainter canvas(&bitmap);
      canvas.setRenderHint(QPainter::TextAntialiasing, false);
      canvas.setBrush(ToQColor(fFrameColor));
      FillRectBlended(canvas, QRect(QPoint(0, 0), header.size()), fFrameColorTop, 1);
      QFont font(fFontName);
      font.setPointSize(std::max(1, fFontSize));
      font.setBold(true);
      canvas.setFont(font);
      const QRect text(QPoint(0, 0), header.size());
      const QString caption = panel.CaptionDoubleAmpersand();
      if (fFontShadowColor != clNone) {
        canvas.setPen(ToQColor(fFontShadowColor));
        DrawTextBox(canvas, text.translated(1, 1), false, caption, txaCenterLeft, false, true, 0, 0, 5, 5,
                    false, false, clNone);
      }
      canvas.setPen(ToQColor(fFontColor));
      DrawTextBox(canvas, text, false, caption, txaCenterLeft, false, true, 0, 0, 5, 5, false, false, clNone);
    }
    painter.drawImage(header.topLeft(), bitmap);
    remaining -= header;
  }

  // The frame ring around the client area while expanded or animating.
  const QRect client = GetClientRect(panel);
  // While collapsing, fCollapsed is already set, so Sizeing keeps the frame until the animation
  // ends. A client area no higher than the frame is wide gets none.
  if ((panel.Expand() || panel.Sizeing()) && fFrameWidth < client.height()) {
    const QRect inner = client.marginsAdded(fInnerBevel);
    const int fw = fFrameWidth;
    QRegion ring(inner.adjusted(-fw, 0, fw, fw));
    ring -= inner;
    const QColor colour = ToQColor(BlendColors(fFrameColor, fBaseColor, panel.ExpandProgress()));
    for (const QRect &r : ring)
      painter.fillRect(r, colour);
    remaining -= ring;
  }

  if (fShadowWidth > 0) {
    if (!fShadow) fShadow = std::make_unique<TDropShadow>();
    fShadow->SetRadius(fShadowWidth);
    fShadow->SetGlobalAlpha(fShadowGlobalAlpha);
    fShadow->SetColor(fShadowColor);
    fShadow->SetCosinusFull(fShadowCosinusFull);
    const QRect shadow(QPoint(fShadowWidth + fOuterBevel.left(), fShadowWidth + fOuterBevel.top()),
                       QPoint(fShadowWidth + client.left() + client.width() - 1,
                              client.top() + client.height() + fFrameWidth - 1));
    fShadow->DropShadow(painter, shadow, true, fBaseColor, &remaining);
  }

  painter.save();
  painter.setClipRegion(remaining);
  painter.fillRect(whole, ToQColor(fBaseColor));
  painter.restore();
}

// Names are compared without case and the first registration wins; a second one is ignored without
// a message. With first set, the style goes to the head of Names().
void TCollapsStyles::Register(const QString &name, TMaker maker, bool first) {
  for (const auto &item : FItems)
    if (item.first.compare(name, Qt::CaseInsensitive) == 0) return;
  if (first)
    FItems.insert(FItems.begin(), {name, std::move(maker)});
  else
    FItems.emplace_back(name, std::move(maker));
}

// Null for an unknown name, which SetCollapsStyleObj treats as no change.
std::unique_ptr<TCollapsStyle> TCollapsStyles::CreateStyleObject(const QString &AName) const {
  for (const auto &item : FItems)
    if (item.first.compare(AName, Qt::CaseInsensitive) == 0) return item.second();
  return nullptr;
}

std::vector<QString> TCollapsStyles::Names() const {
  std::vector<QString> names;
  for (const auto &item : FItems)
    names.push_back(item.first);
  return names;
}

// --- the registry -------------------------------------------------------------------------------------

TCollapseHolder::TCollapseHolder() = default;
// Panels may outlive the holder: with the pointer cleared they use a collapse height of 50, no
// margins and a plain background, and do not try to unregister.
TCollapseHolder::~TCollapseHolder() {
  for (TCollapsePanel *panel : FPanels)
    panel->fCollapseHolder = nullptr;
}

void TCollapseHolder::ForEachPanel(const std::function<void(TCollapsePanel &)> &action) {
  // The copy keeps the loop valid while FPanels changes. Before a panel is touched it is looked up
  // in the live list, since one destroyed by an earlier action has left it. Panels added meanwhile
  // are not visited. The guard around each call lets the rest go on after an error.
  const std::vector<TCollapsePanel *> panels = FPanels; // a panel may leave meanwhile
  for (TCollapsePanel *panel : panels)
    if (std::find(FPanels.begin(), FPanels.end(), panel) != FPanels.end())
      GuardHandler("collapse panel", [&] { action(*panel); });
}

// Takes ownership and destroys the old style, so pointers got from CollapsStyleObj() end here.
// Margins are set before ReExpand because the height of a panel with a layout includes them.
void TCollapseHolder::SetCollapsStyleObj(std::unique_ptr<TCollapsStyle> style) {
  if (!style) return;
  fCollapsStyle = std::move(style);
  ForEachPanel([](TCollapsePanel &panel) {
    panel.UpdateClientMargins();
    panel.update();
    panel.ReExpand();
  });
}

void TCollapseHolder::SetStyleByName(const QString &name) {
  if (TCollapsStyles *styles = CollapsStyles()) {
    std::unique_ptr<TCollapsStyle> style;
    GuardHandler("collapse style", [&] { style = styles->CreateStyleObject(name); });
    SetCollapsStyleObj(std::move(style));
  }
}

void TCollapseHolder::InvalidateStyle() {
  if (fCollapsStyle) SetCollapsStyleObj(fCollapsStyle->NewInstance());
}

std::vector<QString> TCollapseHolder::RegisteredStyles() const {
  TCollapsStyles *styles = CollapsStyles();
  return styles ? styles->Names() : std::vector<QString>{};
}

void TCollapseHolder::SetSkinName(const QString &name) {
  // The name is kept even when the current style has no skin. The guard makes sure that
  // fSkinLoading is cleared after a failed load, and the panels are repainted in either case.
  fSkinName = name;
  if (fCollapsStyle && fCollapsStyle->IsLookAndSkin()) {
    fSkinLoading = true;
    GuardHandler("collapse skin", [&] { fCollapsStyle->LoadSkin(); });
    fSkinLoading = false;
  }
  WMSYSCOLORCHANGE();
}

void TCollapseHolder::WMSYSCOLORCHANGE() {
  if (fCollapsStyle) fCollapsStyle->ColorChange();
  ForEachPanel([](TCollapsePanel &panel) { panel.update(); });
}

void TCollapsePanelScaler::SetScalePercent(int Value) {
  // The percentage must be stored first: the new style reads it while it is constructed.
  Tqv_ScalerWork::SetScalePercent(Value);
  if (TCollapseHolder *holder = CollapseHolder()) holder->InvalidateStyle();
}

// --- animations ---------------------------------------------------------------------------------------

TTriggerObject::TTriggerObject(TCollapsePanel &panel, bool collapsing, int from, int to, int steps,
                               TTriggerReadyEvent ready)
    : fExpand(collapsing), Control(&panel), ValueFrom(from), ValueTo(to), Steps(steps), Step(from),
      fReadyProc(std::move(ready)) {}

// fExpand holds the constructor's collapsing flag, so true means that the panel folds and its
// progress ends at 0. The result is true once the target is reached, also when start and target
// were equal from the beginning, so that the ready event still runs.
bool TTriggerObject::DoTrigger() {
  if (Step != ValueTo) {
    if (Steps == 0) {
      Step = ValueTo;
    } else {
      ++istep;
      Step = CollapseStepHeight(ValueFrom, ValueTo, istep, Steps);
    }
    if (Step == ValueTo) {
      // Cleared before SetPanelHeight, whose margin update hides the content of a collapsed panel
      // just when fSizeing is false.
      Control->fSizeing = false;
      Control->fExpandProgress = fExpand ? 0 : 1;
    } else {
      Control->fExpandProgress = CollapseStepProgress(fExpand, istep, Steps);
    }
    Control->SetPanelHeight(Step);
    if (Control->FAutoScrollInView) Control->ScrollInView();
  }
  return Step == ValueTo;
}

// Shared by the thread and the posted call, so that it outlives whichever ends first. finished and
// dropped are guarded by lock.
struct TTriggerThread::TPassState {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  bool dropped = false;
};

TTriggerThread::TTriggerThread() : Tqv_Thread(false, "TTriggerThread") {
  SetName("CollapseTrigger(TTriggerThread)");
}

TTriggerThread::~TTriggerThread() {
  TerminateAndWait();
}

void TTriggerThread::Add(std::unique_ptr<TTriggerObject> animation) {
  std::lock_guard lock(FLock);
  // One animation per panel: a new one replaces the old, whose ready event is not run. RemovePanel
  // takes FLock again, so the lock has to be recursive.
  RemovePanel(animation->Control);
  FList.push_back(std::move(animation));
}

void TTriggerThread::RemovePanel(const TCollapsePanel *panel) {
  std::lock_guard lock(FLock);
  std::erase_if(FList, [panel](const auto &a) { return a->Control == panel; });
}

bool TTriggerThread::HasAnimation(const TCollapsePanel *panel) const {
  std::lock_guard lock(FLock);
  return std::any_of(FList.begin(), FList.end(), [panel](const auto &a) { return a->Control == panel; });
}

size_t TTriggerThread::Count() const {
  std::lock_guard lock(FLock);
  return FList.size();
}

// Runs on the GUI thread and holds FLock throughout; ready events called from here may come back
// into Add or RemovePanel. Going backwards keeps the remaining indexes right when an entry is
// erased. An animation whose step throws stays in the list and is tried again in the next pass.
void TTriggerThread::Pass() {
  std::lock_guard lock(FLock);
  ++FPasses;
  for (size_t i = FList.size(); i-- > 0;) {
    if (i >= FList.size()) continue; // a ready event removed others
    TTriggerObject *animation = FList[i].get();
    bool finished = false;
    GuardHandler("collapse animation", [&] { finished = animation->DoTrigger(); });
    if (!finished) continue;
    // A finished animation leaves the list, then calls its ready event with its direction.
    auto it =
        std::find_if(FList.begin(), FList.end(), [animation](const auto &a) { return a.get() == animation; });
    if (it == FList.end()) continue;
    // Taken out before the event, which may start a new animation for the same panel without
    // meeting this one. The local pointer keeps it alive for the call.
    std::unique_ptr<TTriggerObject> done = std::move(*it);
    FList.erase(it);
    if (done->fReadyProc) GuardHandler("collapse animation", [&] { done->fReadyProc(*done, done->fExpand); });
  }
}

void TTriggerThread::RunPassOnGuiThread() {
  std::shared_ptr<platform::TDispatcher> gui = platform::TDispatcher::Main();
  if (!gui) return;
  auto state = std::make_shared<TPassState>();
  {
    std::lock_guard lock(FWaitLock);
    FWaiting = state;
  }
  gui->Post([this, state] {
    {
      std::lock_guard lock(state->lock);
      if (state->dropped) return; // the thread ended meanwhile: `this` may be gone
    }
    GuardHandler("collapse pass", [this] { Pass(); });
    std::lock_guard lock(state->lock);
    state->finished = true;
    state->done.notify_all();
  });
  std::unique_lock lock(state->lock);
  // The wait has a time limit so that Terminated() is seen even without a notification. While the
  // GUI thread joins this thread it cannot run the posted pass, and an open-ended wait would block
  // both.
  while (!state->finished && !Terminated())
    state->done.wait_for(lock, std::chrono::milliseconds(Interval));
  if (!state->finished) state->dropped = true;
}

void TTriggerThread::Execute() {
  using clock = std::chrono::steady_clock;
  auto last = clock::now();
  while (!Terminated()) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - last);
    // Counts the pass's own time in: with an Interval of 30, a pass of 12 ms is followed by 18 ms
    // of sleep, one of 40 ms by the minimum of 10, which leaves the GUI thread time for other
    // events.
    const auto pause = std::max(std::chrono::milliseconds(10), std::chrono::milliseconds(Interval) - elapsed);
    std::this_thread::sleep_for(pause);
    if (Terminated()) break;
    last = clock::now();
    RunPassOnGuiThread();
  }
  std::lock_guard lock(FWaitLock);
  if (FWaiting) {
    std::lock_guard stateLock(FWaiting->lock);
    FWaiting->dropped = true;
  }
}

// --- the panel ------------------------------------------------------------------------------------

TCollapsePanel::TCollapsePanel(QWidget *parent) : QWidget(parent) {
  fCollapseHolder = CollapseHolder();
  if (!fCollapseHolder) throw ECollapsePanel("Kein gültiger Layoutkomponente für TCollapsePanel");
  fCreateTime = QDateTime::currentMSecsSinceEpoch();
  fCollapseHolder->FPanels.push_back(this);
  setAttribute(Qt::WA_OpaquePaintEvent);
  UpdateClientMargins();
  connect(qApp, &QApplication::focusChanged, this, &TCollapsePanel::FocusChanged);
}

TCollapsePanel::~TCollapsePanel() {
  // Set first, so that SetCollapse and ScrollInView do nothing from here on. The animation has to
  // go because it holds a plain pointer to the panel.
  fDestroying = true;
  if (TTriggerThread *thread = CollapseTriggerThread()) thread->RemovePanel(this);
  if (AutoSave) GuardHandler("collapse panel state", [this] { WriteEinstellungen(); });
  if (fCollapseHolder) std::erase(fCollapseHolder->FPanels, this);
}

void TCollapsePanel::SetAsPanel(bool value) {
  if (value == fAsPanel) return;
  fAsPanel = value;
  UpdateClientMargins();
  ReExpand();
  update();
}

void TCollapsePanel::SetAlign(TAlign value) {
  if (value == fAlign) return;
  fAlign = value;
  if (fAlign == alClient) {
    // Undoes an earlier setFixedHeight, which sets both limits; otherwise a layout could not
    // stretch the panel. AutoConstraint then keeps 80 pixels beyond the collapsed height, for
    // example 30 + 80 = 110.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    if (AutoConstraint) setMinimumHeight(CollapseHeight() + 80);
  }
  ReExpand();
}

void TCollapsePanel::SetCaption(const QString &value) {
  if (value == fCaption) return;
  fCaption = value;
  update();
}

void TCollapsePanel::SetAutoSaveByName(const QString &value) {
  if (value == fAutoSaveByName) return;
  fAutoSaveByName = value;
  fIniPfad.clear();
}

void TCollapsePanel::SetCollapseOtherPanels(bool value) {
  fCollapseOtherPanels = value;
  if (value) DoCollapseOtherPanels();
}

int TCollapsePanel::CollapseHeight() const {
  TCollapsStyle *style = fCollapseHolder ? fCollapseHolder->CollapsStyleObj() : nullptr;
  return style ? style->GetCollapsePanelCollapseHeight(*this) : 50;
}

void TCollapsePanel::UpdateClientMargins() {
  TCollapsStyle *style = fCollapseHolder ? fCollapseHolder->CollapsStyleObj() : nullptr;
  if (fAsPanel || !style) {
    setContentsMargins(0, 0, 0, 0);
    return;
  }
  // The style's client rectangle shrunk by one pixel: the margins do not depend on the size.
  const QRect client = style->GetClientRect(*this);
  QMargins margins(client.left() + 1, client.top() + 1, width() - (client.left() + client.width()) + 1,
                   height() - (client.top() + client.height()) + 1);
  // Pushes laid-out content far below the visible part of a collapsed panel. During an animation
  // the content stays in place, so that it can be seen while the height changes.
  if (fCollapsed && !fSizeing) margins.setTop(margins.top() + 5000);
  setContentsMargins(margins);
}

int TCollapsePanel::ExpandedHeight() {
  TCollapsStyle *style = fCollapseHolder ? fCollapseHolder->CollapsStyleObj() : nullptr;
  const int header = fAsPanel || !style ? 0 : style->GetCollapsePanelHeaderHeight(*this);
  if (fAlign == alLeft || fAlign == alRight || fAlign == alClient) return std::max(header, height());
  if (layout()) {
    layout()->invalidate();
    return std::max(header, QWidget::sizeHint().height()); // the layout's need with the client margins
  }
  const int bottomSpace = style ? style->GetCollapsePanelBottomSpace(*this) : 0;
  int needed = header;
  // Without a layout the lowest child that is not explicitly hidden decides. QRect::bottom() is
  // the last row inside, hence the first + 1: a bottom of 89 with 10 pixels of bottom space needs
  // 89 + 1 + 10 + 1 = 101.
  for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
    if (!child->isHidden()) needed = std::max(needed, child->geometry().bottom() + 1 + bottomSpace + 1);
  return needed;
}

void TCollapsePanel::SetPanelHeight(int h) {
  // resizeEvent leaves the height alone while fPrivResize is set; without it a height set here
  // would start another ReExpand. The old value is restored so that nested calls keep the
  // protection.
  const bool wasPrivate = fPrivResize;
  fPrivResize = true;
  if (fAlign == alClient)
    resize(width(), h);
  else
    setFixedHeight(std::max(0, h));
  UpdateClientMargins();
  fPrivResize = wasPrivate;
}

void TCollapsePanel::ReExpand() {
  if (fAlign == alClient) return;
  SetPanelHeight(fCollapsed ? CollapseHeight() : ExpandedHeight());
}

void TCollapsePanel::SetCollapse(bool value) {
  if (value == fCollapsed || fDestroying) return;
  // Folding is refused here but unfolding is not, so a panel collapsed before its alignment
  // changed can still be opened.
  if (value && (fAsPanel || fAlign == alLeft || fAlign == alRight || fAlign == alClient)) return;
  if (value) {
    if (OnBeforeCollapse) OnBeforeCollapse(*this);
    if (findChildren<QWidget *>(Qt::FindDirectChildrenOnly).isEmpty()) {
      fCollapsed = true;
      UpdateClientMargins();
      ReExpand();
      return;
    }
  } else {
    if (OnBeforeExpand) OnBeforeExpand(*this);
  }
  // Both flags and the margins come before the target is computed: with fCollapsed still set, the
  // 5000-pixel top margin would enter ExpandedHeight through the layout's size hint.
  fSizeing = true;
  fCollapsed = value;
  UpdateClientMargins();
  const int target = value ? CollapseHeight() : ExpandedHeight();
  const int steps = CollapseStepCount(fExpandSteps, target - height());
  TTriggerThread *thread = CollapseTriggerThread();
  if (!CollapseAnimationAllowed || fLoading || fDestroying || fExpandSteps == 0 || !thread) {
    fSizeing = false;
    fExpandProgress = value ? 0 : 1;
    SetPanelHeight(target);
    AfterStep(value);
  } else {
    fExpandProgress = value ? 0 : 1;
    thread->Add(
        std::make_unique<TTriggerObject>(*this, value, height(), target, steps,
                                         [this](TTriggerObject &, bool collapsed) { AfterStep(collapsed); }));
  }
  if (!fLoading && fCollapseOtherPanels && !fCollapsed) DoCollapseOtherPanels();
}

void TCollapsePanel::AfterStep(bool collapsed) {
  fSizeing = false;
  UpdateClientMargins();
  update();
  if (fLoading) return;
  if (FAutoScrollInView) {
    FAutoScrollInView = false;
    ScrollInView();
  }
  TCollapsStyle *style = fCollapseHolder ? fCollapseHolder->CollapsStyleObj() : nullptr;
  if (collapsed) {
    if (style) style->AfterCollapse(*this);
    if (OnAfterCollapse) OnAfterCollapse(*this);
  } else {
    if (style) style->AfterExpand(*this);
    if (OnAfterExpand) OnAfterExpand(*this);
  }
}

void TCollapsePanel::DoCollapseOtherPanels() {
  if (!fCollapseHolder || !parentWidget()) return;
  const std::vector<TCollapsePanel *> panels = fCollapseHolder->Panels();
  for (TCollapsePanel *other : panels)
    if (other != this && other->parentWidget() == parentWidget()) other->SetCollapse(true);
}

void TCollapsePanel::Loaded() {
  // fLoading makes the stored state apply at once and without after-events. A collapsed panel
  // already got its height from SetCollapse.
  fLoading = true;
  if (AutoLoad) GuardHandler("collapse panel state", [this] { LoadEinstellungen(); });
  fLoading = false;
  UpdateClientMargins();
  if (!fCollapsed) ReExpand();
}

void TCollapsePanel::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  if (fPrivResize) return;
  UpdateClientMargins();
  if (!fSizeing) GuardHandler("collapse panel", [this] { ReExpand(); });
}

void TCollapsePanel::paintEvent(QPaintEvent *) {
  GuardHandler("collapse panel painting", [this] {
    QPainter painter(this);
    TCollapsStyle *style = fCollapseHolder ? fCollapseHolder->CollapsStyleObj() : nullptr;
    if (style)
      style->Paint(*this, painter);
    else
      painter.fillRect(rect(), palette().window());
  });
}

void TCollapsePanel::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  GuardHandler("collapse panel", [this] {
    // Set before SetCollapse, since a jump without animation already reads it in AfterStep; an
    // animated expansion also scrolls at each step.
    if (fCollapsed) FAutoScrollInView = true;
    SetCollapse(!fCollapsed);
  });
}

void TCollapsePanel::FocusChanged(QWidget *old, QWidget *now) {
  if (!AutoCollapseOnLostFocus) return;
  // Moves between widgets inside the panel change nothing. now is null when the application loses
  // the focus, which counts as leaving and collapses the panel.
  const bool wasInside = old && (old == this || isAncestorOf(old));
  const bool isInside = now && (now == this || isAncestorOf(now));
  if (isInside && !wasInside)
    SetCollapse(false);
  else if (wasInside && !isInside)
    SetCollapse(true);
}

void TCollapsePanel::ScrollInView() {
  if (fAsPanel || fLoading || fDestroying) return;
  GuardHandler("collapse panel", [this] {
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
      if (auto *area = qobject_cast<QScrollArea *>(w)) {
        area->ensureWidgetVisible(this, 0, 0);
        return;
      }
  });
}

// Unlike QWidget::isVisible, tests whether the full height lies between the screen's top and
// bottom; the horizontal position and the shown state do not count.
bool TCollapsePanel::IsVisible() const {
  QScreen *screen = this->screen();
  if (!screen) return false;
  const QRect bounds = screen->geometry();
  const QPoint top = mapToGlobal(QPoint(0, 0));
  return top.y() >= bounds.top() && top.y() + height() <= bounds.top() + bounds.height();
}

QString TCollapsePanel::CaptionDoubleAmpersand() const {
  // A caption that already contains && is taken as doubled: "A & B" becomes "A && B", and "A && B"
  // stays.
  if (fCaption.contains(QStringLiteral("&&"))) return fCaption;
  QString doubled = fCaption;
  return doubled.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void TCollapsePanel::MakeFontKontrast(TColor CBaseColor, double MinKontrast) {
  const TColor base = ColorToRGB(CBaseColor);
  auto tooLow = [&] { return ColorBrightnessDifference(ColorToRGB(fFontColor), base) < MinKontrast; };
  if (!tooLow()) return;
  // Tried in this order until the difference is enough; for a base of 0x102030 the second start is
  // its inverse 0xEFDFCF. If none suffices, the colour made from clWhite stays.
  for (TColor from : {base, TColor(~base & 0xFFFFFF), clBlack, clWhite}) {
    fFontColor = ContrastBlendColor(from, 0.66, MinKontrast);
    if (!tooLow()) return;
  }
}

QString TCollapsePanel::StateKey() {
  // Cached, so the key stays the same when the panel later moves to another parent;
  // SetAutoSaveByName drops it.
  if (!fIniPfad.isEmpty()) return fIniPfad;
  const QString root = QStringLiteral("Software\\VESK Software\\") + TVeskRegistryOptions::AppTitle();
  const QString byName = fAutoSaveByName.trimmed();
  if (TVeskRegistryOptions::AppTitleOverride()) {
    fIniPfad = root + QStringLiteral("\\CollapsePanels\\") +
               (!byName.isEmpty() ? fAutoSaveByName
                                  : QStringLiteral("\\") + TVeskRegistryOptions::ControlRegistryPath(this) +
                                        QStringLiteral("\\collapse\\") + objectName());
  } else if (!byName.isEmpty()) {
    fIniPfad = root + QStringLiteral("\\CollapsePanels\\") + fAutoSaveByName;
  } else {
    // Keyed by the class of the nearest TVeskFrame, else of the window, and not by instance: two
    // windows of one class share the state of panels with the same objectName.
    const QWidget *owner = window();
    for (const QWidget *w = parentWidget(); w; w = w->parentWidget())
      if (qobject_cast<const TVeskFrame *>(w)) {
        owner = w;
        break;
      }
    fIniPfad = root + QStringLiteral("\\CollapsePanels\\") + PlainClassName(owner) + QLatin1Char('\\') +
               objectName();
  }
  return fIniPfad;
}

void TCollapsePanel::WriteEinstellungen() {
  platform::KeyStore store(platform::Hive::User);
  store.WriteString(StateKey().toStdString(), "", fCollapsed ? "1" : "0");
}

void TCollapsePanel::LoadEinstellungen() {
  platform::KeyStore store(platform::Hive::User);
  const std::optional<std::string> value = store.ReadString(StateKey().toStdString(), "");
  // No stored value leaves the state alone; a text other than "1" expands. SetCollapse still
  // applies its own refusals, so a side-aligned panel stays open.
  if (value) SetCollapse(*value == "1");
}

} // namespace vesk::base
