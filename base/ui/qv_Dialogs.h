#pragma once
// The dialog layer of a windowed program: every message dialog of the system, shown as our own task
// dialog (Tqv_CustomTaskDialog), with remembered answers, time-outs, queued and watched dialogs, the
// text input and folder dialogs and the view of the dialog history. The headless side (types, hook,
// history, remembered answers, texts) is base/MessageCntr.h and base/qv_DialogsCore.h.
//
// InstallDialogLayer points the hook of base/MessageCntr.h at Tqv_Dialogs (the GUI start runs it),
// so a message object or any headless unit shows its dialogs here.
//
// Threads: the Tqv_Dialogs methods may be called from any thread. A dialog is built and run on the
// GUI thread: from another thread the call goes there through the Qt main dispatcher's Send (the
// caller waits). The queued and interface forms post their dialog and return at once.
// A process without QApplication or without a main dispatcher shows nothing: the answer is 0, the
// history records answer kind 255 and the text goes to the event log; no widget is made.
// Tqv_CustomTaskDialog, THistorieFrame and the input dialogs belong to the GUI thread.
// Raises: the errors of the key store (remembered answers, folder) propagate; a failing dialog
// callback propagates after the dialog has been entered into the history.

#include "base/MessageCntr.h"
#include "base/qv_DialogsCore.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QHBoxLayout;

namespace vesk::base {

class TImageList;
class TPngImage;

// The main icon of a task dialog.
enum class TTaskDialogIcon { tdiNone, tdiWarning, tdiError, tdiInformation, tdiShield };

// Our task dialog: caption, main icon (the style's or a custom one), heading, content, buttons with
// modal results in the order added, a default button, a verification box, a progress bar, a timer
// event with the milliseconds since the dialog was shown, and "click this button".
class Tqv_CustomTaskDialog : public QDialog {
  Q_OBJECT
public:
  // Milliseconds of a steady clock; tests put their own clock here (nullptr restores the real one).
  using TClock = std::function<int64_t()>;
  static void SetClock(TClock clock);
  static int64_t Now();
  // How often the timer event comes while the timer flag is set.
  static constexpr int kTimerInterval = 200;

  explicit Tqv_CustomTaskDialog(QWidget *parent = nullptr);
  ~Tqv_CustomTaskDialog() override;

  void SetCaption(const QString &caption) { setWindowTitle(caption); }
  QString Caption() const { return windowTitle(); }
  void SetTitle(const QString &title); // the heading; "" hides it
  QString Title() const;
  void SetText(const QString &text); // the content (CR, LF and CR LF break lines)
  QString Text() const { return fText; }
  void SetMainIcon(TTaskDialogIcon icon);
  TTaskDialogIcon MainIcon() const { return fMainIcon; }
  void SetCustomMainIcon(const QPixmap &pixmap);
  bool UsesCustomMainIcon() const { return fCustomIcon; }
  const QLabel *IconLabel() const { return fIcon; }
  // The list's icon at AIndex as custom main icon; false (nothing changes) without list or index.
  bool IconFromImageList(const TImageList *AImageList, int AIndex);
  // The image turned into an icon (ToIcon, hot spot 0, 0) as custom main icon; false without image.
  bool IconFromPng(TPngImage *APng);

  // A button answering AModalResult (-1: answers nothing). The default button gets the focus and
  // answers Enter.
  QPushButton *AddButton(const QString &caption, int AModalResult, bool isDefault);
  const std::vector<QPushButton *> &Buttons() const { return fButtons; }
  int ButtonModalResult(const QPushButton *button) const;
  QPushButton *DefaultButton() const;
  // Clicks the button as the user would (nothing for null).
  void ClickButton(QPushButton *button);

  // An unchecked verification box with the text; "" has none.
  void SetVerificationText(const QString &text);
  bool VerificationChecked() const;
  QCheckBox *VerificationBox() const { return fVerification; }

  void SetProgressBarVisible(bool visible);
  bool ProgressBarVisible() const;
  QProgressBar *ProgressBar() const { return fProgress; }

  // The timer event: called every kTimerInterval ms with the milliseconds since Execute began while
  // the timer flag is set.
  std::function<void(Tqv_CustomTaskDialog &Sender, int64_t AElapsed)> OnTimer;
  void SetTimerEnabled(bool enabled);
  bool TimerEnabled() const;
  // One timer event now (the timer calls it; tests call it after moving their clock).
  void TimerTick();

  int HelpContext = 0; // opens nothing

  // Shows the dialog modally; the modal result of the button chosen (0 when closed otherwise).
  int Execute();
  int ModalResult() const { return fModalResult; }

private:
  QLabel *fIcon = nullptr, *fHeading = nullptr, *fContent = nullptr;
  QProgressBar *fProgress = nullptr;
  QCheckBox *fVerification = nullptr;
  QHBoxLayout *fButtonRow = nullptr;
  QTimer *fTimer = nullptr;
  std::vector<QPushButton *> fButtons;
  std::map<const QPushButton *, int> fResults;
  QString fText;
  TTaskDialogIcon fMainIcon = TTaskDialogIcon::tdiNone;
  bool fCustomIcon = false;
  int fModalResult = 0;
  int64_t fStart = 0;
};

// Answers a task dialog with its default button once the time-out has passed, counting down in the
// content (and on a progress bar above 1000 ms). Lives as long as its dialog.
class TMessageDlgTimeOutHandler {
public:
  TMessageDlgTimeOutHandler(Tqv_CustomTaskDialog &ATaskDialog, QPushButton *AButton, int64_t ATimeOut);
  bool TimeOutRaised() const { return fTimeOutRaised; }

private:
  void onTimer(Tqv_CustomTaskDialog &dialog, int64_t elapsed);
  QString content(int64_t elapsed) const;
  std::string fOriginMesssage;
  int64_t fTimeOut;
  QPointer<Tqv_CustomTaskDialog> fTaskDialog;
  QPointer<QPushButton> fButton;
  bool fTimeOutRaised = false;
};

using Tqv_DialogCallback = std::function<void(Tqv_CustomTaskDialog &ADialog)>;
using Tqv_DialogCallbackContinued = std::function<void(Tqv_CustomTaskDialog &ADialog, bool AFirst)>;
using Tqv_Dialog_ThreadResult = TMessageDlgResultProc;

class Iqv_DialogInterface;
using Tqv_DialogInterfaceResultCallback = std::function<void(Iqv_DialogInterface &ADialog)>;

// A handle on an open dialog of MessageDlgInterface. Any thread.
class Iqv_DialogInterface {
public:
  virtual ~Iqv_DialogInterface() = default;
  // True while Result is below 1.
  virtual bool Visible() const = 0;
  // 0 while the dialog is open, then its modal result.
  virtual int Result() const = 0;
  // Clicks the dialog's button of AResult when the dialog still has one (a closed dialog: nothing);
  // returns Result. From another thread the click reaches the GUI thread through the dispatcher.
  virtual int CloseDialog(int AResult) = 0;
  virtual void SetResultCallback(Tqv_DialogInterfaceResultCallback ACallback) = 0;
  virtual Tqv_DialogInterfaceResultCallback GetResultCallback() const = 0;
  virtual void SetResult(int AValue) = 0;
};

class Tqv_DialogInterface : public Iqv_DialogInterface {
public:
  using TButtonList = std::map<int, QPointer<QPushButton>>;
  bool Visible() const override { return Result() < 1; }
  int Result() const override { return fResult.load(); }
  int CloseDialog(int AResult) override;
  void SetResultCallback(Tqv_DialogInterfaceResultCallback ACallback) override;
  Tqv_DialogInterfaceResultCallback GetResultCallback() const override;
  void SetResult(int AValue) override { fResult.store(AValue); }
  // The dialog's buttons by modal result (set on the GUI thread before the dialog shows).
  void SetButtonList(std::shared_ptr<TButtonList> list);
  std::shared_ptr<TButtonList> TakeButtonList();

private:
  std::atomic<int32_t> fResult{0};
  mutable std::mutex fMutex;
  std::shared_ptr<TButtonList> fButtonList;
  Tqv_DialogInterfaceResultCallback fResultCallback;
};

// Which monitor an input form prefers (it is centred on that screen).
enum class TDefaultMonitor { dmDesktop, dmPrimary, dmMainForm, dmActiveForm };

class Tqv_Dialogs {
public:
  Tqv_Dialogs() = delete;

  // The full form; AGuid is trimmed, upper-cased and checked (not a GUID: none).
  static int MessageDlg(const std::string &AInstruction, const std::string &AContent, TMsgDlgType DlgType,
                        TMsgDlgButtons Buttons, int HelpCtx, TMsgDlgBtn DefaultButton,
                        const std::string &AGuid = {}, TMsgDlgButtons ASaveAnswerButtons = {},
                        int64_t ATimeOut = 0, const Tqv_DialogCallback &ACallback = {});
  // The default button by CalcDefaultButton.
  static int MessageDlg(const std::string &AInstruction, const std::string &AContent, TMsgDlgType DlgType,
                        TMsgDlgButtons Buttons, int HelpCtx, const std::string &AGuid = {},
                        TMsgDlgButtons ASaveAnswerButtons = {}, int64_t ATimeOut = 0,
                        const Tqv_DialogCallback &ACallback = {});
  // Without instruction.
  static int MessageDlg(const std::string &AContent, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                        int HelpCtx);
  static int MessageDlg(const std::string &AContent, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                        TMsgDlgBtn DefaultButton);
  // The application title as caption, no heading, no icon, one "OK".
  static int ShowMessage(const std::string &Msg);
  static TMsgDlgBtn CalcDefaultButton(TMsgDlgButtons AButtons) { return base::CalcDefaultButton(AButtons); }
  // X, Y and HelpFileName play no part (the task dialog is always taken).
  static int MessageDlgPosHelp(const std::string &AInstruction, const std::string &AContent,
                               TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                               const std::string &HelpFileName, TMsgDlgBtn DefaultButton,
                               const std::string &AGuid, TMsgDlgButtons ASaveAnswerButtons, int64_t ATimeOut,
                               const Tqv_DialogCallback &ACallback);
  // The whole request of the hook.
  static int MessageDlg(const TMessageDlgRequest &request, const Tqv_DialogCallback &ACallback = {});

  // Returns at once; AMessageResult gets the answer on the GUI thread (0 when it cannot be shown).
  static void MessageDlgQueued(const std::string &AInstruction, const std::string &AContent,
                               TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                               TMsgDlgBtn DefaultButton, const std::string &AGuid,
                               TMsgDlgButtons ASaveAnswerButtons, int64_t ATimeOut,
                               Tqv_Dialog_ThreadResult AMessageResult);
  static void MessageDlgQueued(const TMessageDlgRequest &request, Tqv_Dialog_ThreadResult AMessageResult);
  // Returns at once a handle on the dialog; after ATimeOut ms (> 0) its button of ATimeOutResult is
  // clicked, when the dialog has one.
  static std::shared_ptr<Iqv_DialogInterface>
  MessageDlgInterface(const std::string &AInstruction, const std::string &AContent, TMsgDlgType DlgType,
                      TMsgDlgButtons Buttons, int HelpCtx, int ATimeOut, int ATimeOutResult,
                      const Tqv_DialogCallback &ACallback = {});
  static std::shared_ptr<Iqv_DialogInterface>
  MessageDlgInterface(const std::string &AInstruction, const std::string &AContent, TMsgDlgType DlgType,
                      TMsgDlgButtons Buttons, int HelpCtx, const std::string &AGuid,
                      TMsgDlgButtons ASaveAnswerButtons, int ATimeOut, int ATimeOutResult,
                      const Tqv_DialogCallback &ACallback = {});
  // Blocks like MessageDlg; ACallback runs with AFirst true before the dialog shows, then every
  // AInterval ms (clamped to 10..5000) with false until the dialog is answered.
  static int MessageDlgCallbackContinued(const std::string &AInstruction, const std::string &AContent,
                                         TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                         TMsgDlgBtn DefaultButton,
                                         const Tqv_DialogCallbackContinued &ACallback, int AInterval);
  static int ContinuedInterval(int AInterval);

  // The history and its helpers (base/qv_DialogsCore.h).
  static THistorie &GetHistorie() { return THistorie::Instance(); }
  static void AddToHistoryStack(const std::string &AInstruction, const std::string &AContent,
                                TMsgDlgType ADlgType, TMsgDlgButtons AButtons, TMsgDlgBtn ADefaultButton,
                                const std::string &AGuid, uint8_t AAnswerTyp, int32_t AResult) {
    base::AddToHistoryStack(AInstruction, AContent, ADlgType, AButtons, ADefaultButton, AGuid, AAnswerTyp,
                            AResult);
  }
  static bool AutoAnswersRegistryCreateRegistered() { return base::AutoAnswersRegistryCreateRegistered(); }
  static std::string CheckGuid(const std::string &AValue) { return base::CheckGuid(AValue); }
  static std::string ParseGuid(const std::string &AValue) { return base::ParseGuid(AValue); }
  static void AutoAnswersAdd(const std::string &AGuid, int AResultValue) {
    base::AutoAnswersAdd(AGuid, AResultValue);
  }
  static void AutoAnswersRemove(const std::string &AGuid) { base::AutoAnswersRemove(AGuid); }
  static void AutoAnswersReset() { base::AutoAnswersReset(); }

  // The font of the dialogs' buttons: the application's font at first use, then kept.
  static QFont GetButtonFont();

  // Whether a dialog can be shown now (a QApplication and an open main dispatcher).
  static bool CanShowDialogs();
  // The modifier keys held down now; a seam for tests (nullptr restores queryKeyboardModifiers).
  static Qt::KeyboardModifiers KeyboardModifiers();
  static void SetKeyboardModifiersProc(std::function<Qt::KeyboardModifiers()> proc);

  // The other dialogs. GUI work goes to the GUI thread like MessageDlg.
  static bool InputQuery(const QString &ACaption, const QString &APrompt, QString &Value,
                         TDefaultMonitor ADefaultMonitor = TDefaultMonitor::dmActiveForm);
  static bool SelectDirectory(std::string &ADirectory, const std::string &AGuid, const QString &ATitle);
  static bool FileOverWriteQuestionWhenExists(const std::string &AFilename) {
    return base::FileOverWriteQuestionWhenExists(AFilename);
  }
  // Our code calls Tqv_Dialogs directly; this only marks the exchange as done (once per process).
  static void ExchangeDialogAddress();
  static bool DialogAddressExchanged();
  static std::string ExceptionLeerCleanUp(const std::string &AExceptionText) {
    return base::ExceptionLeerCleanUp(AExceptionText);
  }
  [[noreturn]] static void RaiseMessageDlgException(const std::string &AExceptionText) {
    base::RaiseMessageDlgException(AExceptionText);
  }

  // Builds and runs the task dialog on the calling (GUI) thread.
  static int DoTaskMessageDlgPosHelp(const TMessageDlgRequest &request, TMsgDlgBtn DefaultButton,
                                     const Tqv_DialogCallback &ACallback);
};

// The view of the dialog history: a read-only memo in a fixed-pitch font, newest entry first. It
// registers with the history while it lives (so the history keeps every entry) and hears of changes
// on the GUI thread through OnChangeHistorie; it does not refill itself (Collect does).
class THistorieFrame : public QWidget {
  Q_OBJECT
public:
  explicit THistorieFrame(QWidget *AOwner);
  ~THistorieFrame() override;
  void Clear();
  void Collect();
  QPlainTextEdit *Memo() const { return fMemo; }
  std::function<void(THistorieFrame &Sender)> fOnChangeHistorie;

private:
  QPlainTextEdit *fMemo;
  int fViewId = 0;
};

// THistorie.CreateView: a visible view for AOwner (filling it when AOwner is a widget).
THistorieFrame *CreateHistorieView(QWidget *AOwner);

// The GUI start's installer: the hook of base/MessageCntr.h goes to Tqv_Dialogs. GUI thread.
void InstallDialogLayer();
void UninstallDialogLayer();

} // namespace vesk::base
