/*
 * Shows the progress of a file batch in a small window and carries the user's cancel back to it.
 * StartProgressDialog creates the window on the GUI thread, the set and update calls push texts
 * and numbers to it through onWindow, and StopProgressDialog gives it up. Cancelling only sets a
 * shared atomic flag, which the batch learns of by asking GetOperationStatus. A batch on another
 * thread posts its updates; one on the GUI thread blocks the event loop, so its calls also process
 * events now and then.
 */
#include "base/ui/qv_FileOperationProgressDialog.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace vesk::base {

namespace {
bool onGuiThread() {
  return QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
}
} // namespace

Tqv_FileOperationProgressWindow::Tqv_FileOperationProgressWindow(
    std::shared_ptr<std::atomic<bool>> cancelFlag, QWidget *parent)
    : QDialog(parent), FCancelFlag(std::move(cancelFlag)) {
  setWindowTitle(QStringLiteral("Dateioperation"));
  auto *layout = new QVBoxLayout(this);
  FAction = new QLabel(this);
  FItem = new QLabel(this);
  FItem->setTextFormat(Qt::PlainText);
  FItem->setMinimumWidth(360);
  FBar = new QProgressBar(this);
  FBar->setRange(0, 1000);
  FCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  layout->addWidget(FAction);
  layout->addWidget(FItem);
  layout->addWidget(FBar);
  layout->addWidget(FCancel, 0, Qt::AlignRight);
  // The window stays open after the click until StopProgressDialog. The disabled button doubles as
  // the mark that cancelling has begun, which SetAction reads.
  connect(FCancel, &QPushButton::clicked, this, [this] {
    FCancelFlag->store(true);
    FCancel->setEnabled(false);
    FAction->setText(QStringLiteral("Wird abgebrochen..."));
  });
}

// Escape and the close box end up here and count as a cancel. QDialog::reject is not called, so
// the window stays; once the button is disabled, click does nothing.
void Tqv_FileOperationProgressWindow::reject() {
  FCancel->click();
}

void Tqv_FileOperationProgressWindow::SetAction(const QString &text) {
  if (FCancel->isEnabled()) FAction->setText(text);
}
void Tqv_FileOperationProgressWindow::SetItem(const QString &text) {
  FItem->setText(text);
}

void Tqv_FileOperationProgressWindow::SetProgress(quint64 done, quint64 total) {
  // A total of 0 gives an empty bar, and done is capped at total. Example: 512 of 2048 is 0.25, so
  // the bar of 0 to 1000 stands at 250.
  const double ratio =
      total == 0 ? 0.0 : static_cast<double>(std::min(done, total)) / static_cast<double>(total);
  FBar->setValue(static_cast<int>(ratio * 1000.0));
}

Tqv_QtOperationsProgressDialog::Tqv_QtOperationsProgressDialog() = default;

Tqv_QtOperationsProgressDialog::~Tqv_QtOperationsProgressDialog() {
  StopProgressDialog();
}

// From another thread f runs after the caller has gone on, so the callables passed in must capture
// by value. Qt drops the posted call if the window is destroyed first.
template <class F> void Tqv_QtOperationsProgressDialog::onWindow(F &&f) {
  if (!FWindow) return;
  if (onGuiThread())
    f(FWindow);
  else
    QMetaObject::invokeMethod(
        FWindow, [w = FWindow, f = std::forward<F>(f)]() mutable { f(w); }, Qt::QueuedConnection);
}

// On the GUI thread the batch holds the event loop: let the window paint and see its button now
// and then.
void Tqv_QtOperationsProgressDialog::pumpIfGuiThread() {
  if (!FWindow || !onGuiThread()) return;
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  // Example: after a pump at 1000 ms, a call at 1030 returns here and one at 1050 pumps. FLastPump
  // 0 forces the next pump.
  if (FLastPump != 0 && now - FLastPump < 50) return;
  FLastPump = now;
  QCoreApplication::processEvents();
}

HRESULT Tqv_QtOperationsProgressDialog::StartProgressDialog(uint32_t) {
  if (FWindow || !QCoreApplication::instance()) return S_OK;
  auto create = [this] {
    FWindow = new Tqv_FileOperationProgressWindow(FCancelFlag);
    FWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    FWindow->show();
  };
  // The blocking call makes a worker wait until FWindow is set, so updates right after the start
  // find the window. On the GUI thread itself it would deadlock, hence the direct call.
  if (onGuiThread())
    create();
  else
    QMetaObject::invokeMethod(qApp, create, Qt::BlockingQueuedConnection);
  FLastPump = 0;
  pumpIfGuiThread();
  return S_OK;
}

HRESULT Tqv_QtOperationsProgressDialog::StopProgressDialog() {
  if (!FWindow) return S_OK;
  // Cleared first, so later updates and a second stop, such as the destructor's, find no window.
  Tqv_FileOperationProgressWindow *window = std::exchange(FWindow, nullptr);
  if (onGuiThread()) {
    window->hide();
    window->deleteLater();
  } else {
    // Captures the window but not this, because the destructor may have finished before the posted
    // call runs.
    QMetaObject::invokeMethod(
        window,
        [window] {
          window->hide();
          window->deleteLater();
        },
        Qt::QueuedConnection);
  }
  return S_OK;
}

HRESULT Tqv_QtOperationsProgressDialog::SetOperation(Tqv_ProgressAction action) {
  QString text;
  switch (action) {
  case Tqv_ProgressAction::spaCopying:
    text = QStringLiteral("Kopieren...");
    break;
  case Tqv_ProgressAction::spaMoving:
    text = QStringLiteral("Verschieben...");
    break;
  case Tqv_ProgressAction::spaDeleting:
    text = QStringLiteral("Löschen...");
    break;
  case Tqv_ProgressAction::spaRenaming:
    text = QStringLiteral("Umbenennen...");
    break;
  case Tqv_ProgressAction::spaCalculating:
    text = QStringLiteral("Berechnen...");
    break;
  default:
    break;
  }
  onWindow([text](Tqv_FileOperationProgressWindow *w) { w->SetAction(text); });
  return S_OK;
}

HRESULT Tqv_QtOperationsProgressDialog::UpdateProgress(uint64_t, uint64_t, uint64_t sizeCurrent,
                                                       uint64_t sizeTotal, uint64_t itemsCurrent,
                                                       uint64_t itemsTotal) {
  // Byte counts decide where there are bytes; a batch of deletes and renames counts its items.
  const bool bytes = sizeTotal != 0;
  // Example: with sizeTotal 0, 3 of 12 items puts the bar at 250.
  const quint64 done = bytes ? sizeCurrent : itemsCurrent, total = bytes ? sizeTotal : itemsTotal;
  onWindow([done, total](Tqv_FileOperationProgressWindow *w) { w->SetProgress(done, total); });
  pumpIfGuiThread();
  return S_OK;
}

HRESULT Tqv_QtOperationsProgressDialog::UpdateLocations(const IShellItemPtr &, const IShellItemPtr &,
                                                        const IShellItemPtr &item) {
  std::string name;
  // Without an item the name stays empty and the line is cleared.
  if (item) item->GetDisplayName(Tqv_ItemDisplayName::sigdnNormalDisplay, name);
  const QString text = QString::fromStdString(name);
  onWindow([text](Tqv_FileOperationProgressWindow *w) { w->SetItem(text); });
  FLastPump = 0; // each new item is shown at once, however fast the last one went
  pumpIfGuiThread();
  return S_OK;
}

HRESULT Tqv_QtOperationsProgressDialog::GetOperationStatus(Tqv_OperationStatus &status) {
  // Pumping before the flag is read lets a waiting click on the button count in this very answer.
  pumpIfGuiThread();
  status = FCancelFlag->load() ? Tqv_OperationStatus::pdopsCancelled : Tqv_OperationStatus::pdopsRunning;
  return S_OK;
}

void InstallFileOperationProgressDialog() {
  SetNativeProgressDialogFactory([] { return std::make_shared<Tqv_QtOperationsProgressDialog>(); });
}

} // namespace vesk::base
