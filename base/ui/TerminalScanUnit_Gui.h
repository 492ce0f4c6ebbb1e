#pragma once
// The terminal transfer window: the window half of base/TerminalScanUnit.h. TTerminalServer_Extention
// is the small window through which a program in a remote-desktop session works with the user's own
// computer; it owns a TTerminalServer_Client (Client()) that carries out the operations and shows
// their progress here, through the client's TTerminalTransferProgress interface.
//
// The window is made hidden and stays hidden until a transfer of more than 10000 bytes is under way;
// then it shows the caption ("Datei vom Client", "Datei zum Client") and a progress chart in KiB.
// The Cancel button lies on a band that the window keeps hidden; Escape cancels as the button does:
// the channel being read, written or waited on is closed (the operation then fails with the channel
// error), "A B B R U C H !" goes to the log list and the window hides. The log list (scan events)
// is in a panel that the window keeps hidden. Closing the window hides it; its owner frees it.
//
// While the window exists, the other top-level windows that were visible and enabled when it was
// made are disabled; freeing the window enables those that still exist again, also when it goes
// while an exception is on its way.
//
// Bandwidth: with TerminalBandwidthLimitKiB above 0 each progress step pauses by BandwidthPauseMs
// at the chart's current speed.
//
// Threads: the window and its client belong to the GUI thread; the operations block it and let the
// window handle its events at each progress step. Progress that reaches the window from another
// thread (a Cancel from there) is handed to the GUI thread and dropped when the window is gone by
// then. The scan's waiting thread is owned by the client, joined when the window is freed; its steps
// reach the window through a guarded pointer and do nothing once the window is gone.
// Requires: a QApplication. Raises: what the client's operations raise (base/TerminalScanUnit.h).

#include "base/TerminalScanUnit.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace vesk::base {

class Tqv_Band;
class Tqv_ProgressChart;

class TTerminalServer_Extention : public QDialog, public TTerminalTransferProgress {
  Q_OBJECT
public:
  explicit TTerminalServer_Extention(QWidget *parent = nullptr);
  // Joins a scan still waiting (its channel is closed), then enables the disabled windows again.
  ~TTerminalServer_Extention() override;
  TTerminalServer_Extention(const TTerminalServer_Extention &) = delete;
  TTerminalServer_Extention &operator=(const TTerminalServer_Extention &) = delete;

  // The client operations (transfers, queries, commands, scans) with this window as their display.
  TTerminalServer_Client &Client() { return fClient; }

  // TTerminalTransferProgress.
  void ShowTransferProgress(bool visible, const std::string &caption, const std::string &format) override;
  // Shows the window for a transfer of more than 10000 bytes, moves the chart, pauses by the
  // bandwidth limit and lets the window handle its events.
  void UpdateTransferProgress(int64_t position, int64_t total) override;
  void SetActionText(const std::string &text) override;
  void AddLogLine(const std::string &text) override;
  void SetCancelEnabled(bool enabled) override;
  void HideWindow() override;

  // The Cancel button's handler.
  void CancelBtnClick();

  // The pause of the last progress step in ms (0 without a limit).
  int32_t LastPauseMs() const { return fLastPauseMs; }
  const std::string &ProgressCaption() const { return fProgressCaption; }
  const std::string &ProgressFMT() const { return fProgressFMT; }

  // The controls, in the order of the form.
  QWidget *Panel2 = nullptr;
  QLabel *LabelAktion = nullptr;
  Tqv_ProgressChart *ProgressChart = nullptr;
  Tqv_Band *qv_Band1 = nullptr;
  QPushButton *CancelBtn = nullptr;
  QWidget *BasePanel = nullptr;
  QListWidget *ListBox12 = nullptr;

protected:
  void reject() override; // Escape: the form's cancel button
  void closeEvent(QCloseEvent *event) override;

private:
  void BuildForm();
  void FormCreate();
  void AfterConstruction();
  void BeforeDestruction();
  // Shows the window when the transfer is large enough and moves the chart; false when the chart
  // refused the step.
  bool ShowProgressStep(int64_t position, int64_t total);
  // Runs step on the GUI thread: at once there, else queued (dropped when the window is gone).
  template <class F> void onGuiThread(F step);

  std::vector<QPointer<QWidget>> fWindowList;
  std::string fProgressCaption;
  std::string fProgressFMT;
  std::atomic<int32_t> fLastPauseMs{0};
  std::atomic<double> fCurrentSpeed{0}; // bytes per second, for steps from another thread
  TTerminalServer_Client fClient{this}; // last member: freed (and its scan joined) first
};

} // namespace vesk::base
