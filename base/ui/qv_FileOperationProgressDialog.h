#pragma once
// The progress window of file-operation batches: a small Qt window with the action, the item in
// progress, a progress bar over the 64-bit byte counts and a cancel button. It stands in for the
// system's own progress dialog: InstallFileOperationProgressDialog makes it the dialog that
// Tqv_FileOperation shows for batches without fofSilent (see base/qv_FileOperations.h), and its
// cancel button stops such a batch.
//
// Threads: the batch may run on the GUI thread (the window then handles its events while the batch
// reports progress) or on any other thread (the window lives on the GUI thread and is updated through
// queued calls). Requires: a QApplication exists while a batch shows the window.

#include "base/qv_FileOperations.h"

#include <QDialog>

#include <atomic>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vesk::base {

class Tqv_FileOperationProgressWindow : public QDialog {
  Q_OBJECT
public:
  explicit Tqv_FileOperationProgressWindow(std::shared_ptr<std::atomic<bool>> cancelFlag,
                                           QWidget *parent = nullptr);

  QPushButton *CancelButton() const { return FCancel; }
  QProgressBar *ProgressBar() const { return FBar; }
  QLabel *ItemLabel() const { return FItem; }

  void SetAction(const QString &text);
  void SetItem(const QString &text);
  // Bytes done of total; the bar runs in permille so that any size fits.
  void SetProgress(quint64 done, quint64 total);

protected:
  void reject() override; // Escape and the close box cancel as the button does

private:
  std::shared_ptr<std::atomic<bool>> FCancelFlag;
  QLabel *FAction;
  QLabel *FItem;
  QProgressBar *FBar;
  QPushButton *FCancel;
};

// IOperationsProgressDialog over the window; the window appears with StartProgressDialog and goes
// with StopProgressDialog (or the adapter's end).
class Tqv_QtOperationsProgressDialog : public Tqv_CustomOperationsProgressDialog {
public:
  Tqv_QtOperationsProgressDialog();
  ~Tqv_QtOperationsProgressDialog() override;

  HRESULT StartProgressDialog(uint32_t flags) override;
  HRESULT StopProgressDialog() override;
  HRESULT SetOperation(Tqv_ProgressAction action) override;
  HRESULT UpdateProgress(uint64_t pointsCurrent, uint64_t pointsTotal, uint64_t sizeCurrent,
                         uint64_t sizeTotal, uint64_t itemsCurrent, uint64_t itemsTotal) override;
  HRESULT UpdateLocations(const IShellItemPtr &source, const IShellItemPtr &target,
                          const IShellItemPtr &item) override;
  HRESULT GetOperationStatus(Tqv_OperationStatus &status) override;

private:
  template <class F> void onWindow(F &&f);
  void pumpIfGuiThread();

  std::shared_ptr<std::atomic<bool>> FCancelFlag = std::make_shared<std::atomic<bool>>(false);
  Tqv_FileOperationProgressWindow *FWindow = nullptr; // lives on the GUI thread
  int64_t FLastPump = 0;
};

// Makes the window the system's progress dialog of this process (any thread).
void InstallFileOperationProgressDialog();

} // namespace vesk::base
