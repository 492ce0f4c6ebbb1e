/*
 * Builds the transfer window in code and turns the client's progress calls into label, chart and
 * log updates. The constructor first creates the controls, then sets their starting state through
 * the same ShowTransferProgress that serves the transfers, and last disables the other windows.
 * Calls from another thread are queued for the GUI thread, and UpdateTransferProgress then sleeps
 * on the calling thread to hold the bandwidth limit. The chart's speed reaches that thread through
 * the atomic fCurrentSpeed.
 */
#include "base/ui/TerminalScanUnit_Gui.h"

#include "base/ui/qv_Band.h"
#include "base/ui/qv_ProgressChart.h"
#include "base/ui/xProcs_Gui.h"
#include "platform/NumberFormat.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <chrono>
#include <thread>

namespace vesk::base {

namespace {

// A total of exactly 10000 does not open the window, 10001 does.
constexpr int64_t ShowAboveBytes = 10000;

// A child widget does not fill its background from its own palette unless autoFillBackground is
// on, so the colour alone would not show.
void makeWhite(QWidget *widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, Qt::white);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

QString qs(const std::string &text) {
  return QString::fromStdString(text);
}

// Whether widget is window or one of the windows it stands on.
bool isAncestorOrSelf(const QWidget *widget, const QWidget *window) {
  for (const QWidget *w = window; w != nullptr; w = w->parentWidget())
    if (w == widget) return true;
  return false;
}

} // namespace

TTerminalServer_Extention::TTerminalServer_Extention(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  BuildForm();
  FormCreate();
  AfterConstruction();
}

TTerminalServer_Extention::~TTerminalServer_Extention() {
  BeforeDestruction();
}

void TTerminalServer_Extention::BuildForm() {
  setWindowTitle(QStringLiteral("KYV - Vesk Terminal Server Extension"));
  QFont tahoma(QStringLiteral("Tahoma"));
  tahoma.setPixelSize(11);
  setFont(tahoma);
  resize(526, 498);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize); // the window sizes itself to its content

  Panel2 = new QWidget(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  auto *panel = new QVBoxLayout(Panel2);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(0);

  LabelAktion = new QLabel(QStringLiteral("-"), Panel2);
  LabelAktion->setObjectName(QStringLiteral("LabelAktion"));
  // Plain text shows a caption with characters such as < or & literally instead of reading it as
  // rich text.
  LabelAktion->setTextFormat(Qt::PlainText);
  LabelAktion->setContentsMargins(12, 12, 12, 0);
  panel->addWidget(LabelAktion);

  ProgressChart = new Tqv_ProgressChart(Panel2);
  ProgressChart->setObjectName(QStringLiteral("ProgressChart"));
  // 502 plus the 12 pixels of chartRow on the left and right give the 526 of the resize above.
  ProgressChart->setFixedSize(502, 276);
  ProgressChart->SetMin(1);
  ProgressChart->SetViewOptions({vDescription, vProgress, vSpeed, vSpeedCurrent, vEstimatedDuration,
                                 vEstimatedEnd, vEstimatedLeftTime, vElapsedTime, vStepsLeft, vStepCompleted,
                                 vDrawGrid, vDrawBorder});
  ProgressChart->UnitScales().SetViewUnit("KiB");
  ProgressChart->UnitScales().SetViewUnitSingular("KiB");
  ProgressChart->UnitScales().ViewSpeedCurrent().SetUnitPeriod(upSecond);
  ProgressChart->UnitScales().ViewSpeedOverall().SetRoundArity(4);
  ProgressChart->SetSmoothingLevel(3);
  auto *chartRow = new QVBoxLayout;
  chartRow->setContentsMargins(12, 12, 12, 12);
  chartRow->addWidget(ProgressChart);
  panel->addLayout(chartRow);

  qv_Band1 = new Tqv_Band(Panel2);
  qv_Band1->setObjectName(QStringLiteral("qv_Band1"));
  qv_Band1->Align = alTop;
  qv_Band1->SetParentBackground(false);
  qv_Band1->SetAutoSize(true);
  auto *band = new QHBoxLayout(qv_Band1);
  CancelBtn = new QPushButton(QStringLiteral("Abbrechen"), qv_Band1);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  // Push buttons in a QDialog are auto-default buttons; without this, Enter could press Cancel.
  CancelBtn->setAutoDefault(false);
  band->addStretch();
  band->addWidget(CancelBtn);
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
  qv_Band1->hide();
  panel->addWidget(qv_Band1);
  layout->addWidget(Panel2);

  BasePanel = new QWidget(this);
  BasePanel->setObjectName(QStringLiteral("BasePanel"));
  auto *base = new QVBoxLayout(BasePanel);
  base->setContentsMargins(10, 10, 10, 10);
  ListBox12 = new QListWidget(BasePanel);
  ListBox12->setObjectName(QStringLiteral("ListBox12"));
  base->addWidget(ListBox12);
  BasePanel->hide();
  layout->addWidget(BasePanel);
}

void TTerminalServer_Extention::FormCreate() {
  fClient.TerminalServer_Progress = nullptr;
  move(10, 10);
  // Runs at once, because the window was just made on this thread; BuildForm must have created the
  // label, chart and panel by now.
  ShowTransferProgress(false, "", "gelesen");
  fClient.SetUserCanClose(true);
  CancelBtn->setEnabled(true);
  ApplyDefaultFont(this, QString(), -1);
  makeWhite(this);
  makeWhite(Panel2);
}

void TTerminalServer_Extention::AfterConstruction() {
  for (QWidget *w : QApplication::topLevelWidgets()) {
    // A window this one stands on stays enabled: disabling it would disable this one too.
    if (!w->isWindow() || !w->isVisible() || !w->isEnabled() || isAncestorOrSelf(w, this)) continue;
    // Only windows that were enabled get into the list, so one that was already disabled stays so
    // when this window goes. The guarded pointer turns null if a listed window is freed earlier.
    fWindowList.emplace_back(w);
    w->setEnabled(false);
  }
  ProgressChart->NotifyReady = false;
  ProgressChart->SetDivisor(1024);
  // The text is set once, when the window is made, while UpdateTransferProgress reads the limit
  // anew at each step; a later change alters the pause but not this description.
  if (const int32_t limit = TerminalBandwidthLimitKiB.load(); limit != 0)
    ProgressChart->SetDescription("Bandbreitenbegrenzung auf " + platform::FormatNumber(limit, 0) +
                                  " KiB aktiv.");
}

void TTerminalServer_Extention::BeforeDestruction() {
  for (const QPointer<QWidget> &w : fWindowList)
    if (w) w->setEnabled(true);
  fWindowList.clear();
}

template <class F> void TTerminalServer_Extention::onGuiThread(F step) {
  if (QThread::currentThread() == thread()) {
    step();
    return;
  }
  // Queued on the window: Qt drops the call when the window is gone before it runs.
  QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void TTerminalServer_Extention::ShowTransferProgress(bool visible, const std::string &caption,
                                                     const std::string &format) {
  // The strings are captured by value: a queued step runs after this call has returned, when the
  // caller's strings may be gone.
  onGuiThread([this, visible, caption, format] {
    fProgressCaption = caption;
    fProgressFMT = format;
    LabelAktion->setText(qs(caption));
    if (!visible) ProgressChart->Reset(true, 0, 100);
    ProgressChart->setVisible(visible);
    BasePanel->setEnabled(!visible);
  });
}

// The total tells one transfer from the next: a changed total resets the chart, an equal one only
// moves the position. With the chart at 100, steps 20000 and 40000 of 50000 first reset it and
// then move it. A step with position equal to total does not open the window, so a transfer
// finished in a single step goes by without it.
bool TTerminalServer_Extention::ShowProgressStep(int64_t position, int64_t total) {
  if (position < total && total > ShowAboveBytes && !isVisible()) show();
  try {
    if (total == ProgressChart->Max()) {
      ProgressChart->SetPosition(position);
    } else {
      ProgressChart->Reset(true, position, total);
      // Applies a pending layout change now rather than at a later pass of the event loop.
      if (QLayout *l = layout()) l->activate();
    }
  } catch (const std::exception &) {
    // fCurrentSpeed keeps the value of the last accepted step.
    return false;
  }
  fCurrentSpeed = ProgressChart->Points().Current().CurrentSpeed;
  return true;
}

void TTerminalServer_Extention::UpdateTransferProgress(int64_t position, int64_t total) {
  // Another thread only queues the step, so its pause below may use the speed of an earlier step
  // that the GUI thread has already handled, or 0 before the first one.
  if (QThread::currentThread() != thread()) {
    // The chart moves on the GUI thread; the pause holds the transferring thread.
    onGuiThread([this, position, total] { ShowProgressStep(position, total); });
  } else {
    // A refused step returns before the repaint and the pause, and fLastPauseMs stays as it was.
    if (!ShowProgressStep(position, total)) return; // the client still reports the step to its handler
    update();
    // Handlers run inside this call, CancelBtnClick among them, so the client may have been
    // cancelled when it returns.
    QCoreApplication::processEvents();
  }
  const int32_t pause = BandwidthPauseMs(fCurrentSpeed.load(), TerminalBandwidthLimitKiB.load());
  fLastPauseMs = pause;
  if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
}

void TTerminalServer_Extention::SetActionText(const std::string &text) {
  onGuiThread([this, text] { LabelAktion->setText(qs(text)); });
}

void TTerminalServer_Extention::AddLogLine(const std::string &text) {
  onGuiThread([this, text] {
    ListBox12->addItem(qs(text));
    ListBox12->setCurrentRow(ListBox12->count() - 1);
  });
}

void TTerminalServer_Extention::SetCancelEnabled(bool enabled) {
  onGuiThread([this, enabled] { CancelBtn->setEnabled(enabled); });
}

void TTerminalServer_Extention::HideWindow() {
  onGuiThread([this] { hide(); });
}

void TTerminalServer_Extention::CancelBtnClick() {
  fClient.Cancel();
}

// QDialog::reject is not called, so Escape does nothing while the button is disabled, and hiding
// is left to the client's cancel.
void TTerminalServer_Extention::reject() {
  if (CancelBtn->isEnabled()) CancelBtnClick();
}

void TTerminalServer_Extention::closeEvent(QCloseEvent *event) {
  // QDialog's own closeEvent would call reject(), which here cancels the transfer; accepting the
  // event directly hides the window and leaves the transfer running.
  event->accept(); // hidden, not freed
}

} // namespace vesk::base
