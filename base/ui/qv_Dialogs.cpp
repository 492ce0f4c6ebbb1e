/*
 * Shows message, input and folder dialogs from whichever thread asks, and keeps a record of the
 * messages. The message overloads end in one request, which MessageDlg() normalises and hands
 * through onGuiThread() to DoTaskMessageDlgPosHelp(); that either reuses a remembered answer or
 * builds and runs a Tqv_CustomTaskDialog, then writes the history. The queued and interface
 * variants post the same call to a dispatcher and report through a callback. Where no dialog can
 * be shown, the request is logged and the answer is 0 or false. THistorieFrame displays the
 * history, and InstallDialogLayer() hooks all this into the lower layer.
 */
#include "base/ui/qv_Dialogs.h"

#include "base/qv_StrUtils.h"
#include "base/ui/Graphics.h"
#include "base/ui/XGraphic.Png.h"
#include "base/ui/qv_Scale.h"
#include "base/ui/xProcs_Gui.h"
#include "platform/Dispatcher.h"
#include "platform/TextEncoding.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <filesystem>

namespace vesk::base {

namespace {

using platform::TDispatcher;

QString qs(const std::string &text) {
  return QString::fromStdString(text);
}

// Dialog texts use CR, LF or CR LF as line ends; a label breaks on LF only.
QString displayText(const std::string &text) {
  // CR LF has to be replaced before the single CR, or each CR LF would turn into two line breaks.
  QString out = qs(text);
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return out;
}

// The active modal widget, else the active window.
QWidget *dialogParent() {
  if (QWidget *modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

// Guards both replaceable functions below, the clock and the keyboard query. Readers copy the
// function under the lock and call the copy after releasing it, so a replacement may itself come
// back here without a deadlock.
std::mutex seamMutex;
Tqv_CustomTaskDialog::TClock &clockSlot() {
  static Tqv_CustomTaskDialog::TClock clock;
  return clock;
}
std::function<Qt::KeyboardModifiers()> &modifiersSlot() {
  static std::function<Qt::KeyboardModifiers()> proc;
  return proc;
}

// Runs f on the GUI thread: at once there, else through the main dispatcher's Send.
// Requires: CanShowDialogs(). Raises EDispatcherClosed when the dispatcher closed meanwhile.
template <class F> auto onGuiThread(F &&f) -> decltype(f()) {
  // The result travels through a local captured by reference, which relies on Send returning after
  // f has run. The result type must be default-constructible, and f may refer to the caller's
  // locals.
  const std::shared_ptr<TDispatcher> main = TDispatcher::Main();
  if (main->IsOwnerThread()) return f();
  decltype(f()) result{};
  main->Send([&] { result = f(); });
  return result;
}

// Leaves the same trace as a shown dialog, a history entry, but marked atNotShown and with result
// 0.
void recordUnshown(const TMessageDlgRequest &r, TMsgDlgBtn defaultButton) {
  LogUnshownDialog(r);
  AddToHistoryStack(r.Instruction, r.Content, r.DlgType, r.Buttons, defaultButton, r.Guid, atNotShown, 0);
}

// Fills the fields the overloads share. Position, help file and default button stay as the request
// type initialises them, so callers that have them set them afterwards.
TMessageDlgRequest makeRequest(const std::string &AInstruction, const std::string &AContent,
                               TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                               const std::string &AGuid, TMsgDlgButtons ASaveAnswerButtons,
                               int64_t ATimeOut) {
  TMessageDlgRequest r;
  r.Instruction = AInstruction;
  r.Content = AContent;
  r.DlgType = DlgType;
  r.Buttons = Buttons;
  r.HelpCtx = HelpCtx;
  r.Guid = AGuid;
  r.SaveAnswerButtons = ASaveAnswerButtons;
  r.TimeOut = ATimeOut;
  return r;
}

TMessageDlgRequest normalised(const TMessageDlgRequest &request) {
  TMessageDlgRequest r = request;
  // Trimming and upper-casing come first, so that different spellings of one GUID lead to the same
  // remembered answer. An empty GUID skips the check and means that no answer is remembered.
  r.Guid = platform::AsciiUpper(platform::Trim(r.Guid));
  if (!r.Guid.empty()) r.Guid = CheckGuid(r.Guid);
  return r;
}

QStyle::StandardPixmap stylePixmap(TTaskDialogIcon icon) {
  switch (icon) {
  case TTaskDialogIcon::tdiWarning:
    return QStyle::SP_MessageBoxWarning;
  case TTaskDialogIcon::tdiError:
    return QStyle::SP_MessageBoxCritical;
  case TTaskDialogIcon::tdiShield:
    return QStyle::SP_VistaShield;
  // SetMainIcon() handles tdiNone before it asks for a pixmap, so the information picture does not
  // appear for it.
  default:
    return QStyle::SP_MessageBoxInformation;
  }
}

// Confirmation gets the information icon here because there is no question icon among the values
// used; DoTaskMessageDlgPosHelp() replaces it with the style's question mark afterwards.
TTaskDialogIcon typeIcon(TMsgDlgType type) {
  switch (type) {
  case mtWarning:
    return TTaskDialogIcon::tdiWarning;
  case mtError:
    return TTaskDialogIcon::tdiError;
  case mtInformation:
  case mtConfirmation:
    return TTaskDialogIcon::tdiInformation;
  case mtCustom:
    break;
  }
  return TTaskDialogIcon::tdiNone;
}

constexpr int kIconSize = 32;

} // namespace

// ---- Tqv_CustomTaskDialog -------------------------------------------------------------------------

void Tqv_CustomTaskDialog::SetClock(TClock clock) {
  // An empty function brings back the steady clock in Now().
  std::lock_guard lock(seamMutex);
  clockSlot() = std::move(clock);
}

int64_t Tqv_CustomTaskDialog::Now() {
  TClock clock;
  {
    std::lock_guard lock(seamMutex);
    clock = clockSlot();
  }
  if (clock) return clock();
  using namespace std::chrono;
  // Milliseconds from an arbitrary starting point: good for differences such as the elapsed time
  // in TimerTick(), not as a time of day. Being steady, it does not jump when the system time is
  // changed.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Tqv_CustomTaskDialog::Tqv_CustomTaskDialog(QWidget *parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // The window follows its layout's size hint, so it grows and shrinks as texts change or parts
  // are shown and hidden, and the user cannot resize it.
  outer->setSizeConstraint(QLayout::SetFixedSize);

  auto *top = new QWidget(this);
  top->setObjectName(QStringLiteral("qv_TaskDialogMain"));
  // Without this the widget would not paint its own background, and the Base colour set as its
  // Window colour below would stay invisible.
  top->setAutoFillBackground(true);
  QPalette pal = top->palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Base));
  top->setPalette(pal);
  auto *topRow = new QHBoxLayout(top);
  topRow->setContentsMargins(12, 12, 12, 12);
  topRow->setSpacing(10);
  fIcon = new QLabel(top);
  fIcon->setFixedSize(kIconSize, kIconSize);
  // Icon, heading, progress bar and check box start out hidden, so that an unused part takes no
  // room in the layout; their setters reveal them.
  fIcon->setVisible(false);
  topRow->addWidget(fIcon, 0, Qt::AlignTop);
  auto *texts = new QVBoxLayout;
  texts->setSpacing(8);
  fHeading = new QLabel(top);
  fHeading->setObjectName(QStringLiteral("qv_TaskDialogHeading"));
  // Plain text keeps markup characters in a message from being read as rich text; the content
  // label does the same.
  fHeading->setTextFormat(Qt::PlainText);
  fHeading->setWordWrap(true);
  QFont headingFont = fHeading->font();
  headingFont.setPointSizeF(headingFont.pointSizeF() * 1.35);
  fHeading->setFont(headingFont);
  QPalette hp = fHeading->palette();
  hp.setColor(QPalette::WindowText, QColor(0x00, 0x33, 0x99));
  fHeading->setPalette(hp);
  fHeading->setVisible(false);
  texts->addWidget(fHeading);
  fContent = new QLabel(top);
  fContent->setObjectName(QStringLiteral("qv_TaskDialogContent"));
  fContent->setTextFormat(Qt::PlainText);
  fContent->setWordWrap(true);
  // A wrapping label is content with a narrow column; the minimum keeps short windows from
  // breaking the text into many lines.
  fContent->setMinimumWidth(320);
  fContent->setTextInteractionFlags(Qt::TextSelectableByMouse);
  texts->addWidget(fContent);
  fProgress = new QProgressBar(top);
  fProgress->setRange(0, 100);
  fProgress->setTextVisible(false);
  fProgress->setFixedHeight(12);
  fProgress->setVisible(false);
  texts->addWidget(fProgress);
  topRow->addLayout(texts, 1);
  outer->addWidget(top);

  auto *bottom = new QWidget(this);
  auto *bottomRow = new QHBoxLayout(bottom);
  bottomRow->setContentsMargins(12, 10, 12, 10);
  fVerification = new QCheckBox(bottom);
  fVerification->setVisible(false);
  bottomRow->addWidget(fVerification);
  bottomRow->addStretch(1);
  fButtonRow = new QHBoxLayout;
  fButtonRow->setSpacing(8);
  bottomRow->addLayout(fButtonRow);
  outer->addWidget(bottom);

  fTimer = new QTimer(this);
  // The interval sets how often OnTimer hears about the elapsed time; the elapsed time itself
  // comes from Now(), so late ticks do not add up to an error.
  fTimer->setInterval(kTimerInterval);
  connect(fTimer, &QTimer::timeout, this, &Tqv_CustomTaskDialog::TimerTick);
}

Tqv_CustomTaskDialog::~Tqv_CustomTaskDialog() = default;

void Tqv_CustomTaskDialog::SetTitle(const QString &title) {
  // This is the heading inside the window, not the window's caption. An empty title also removes
  // the heading's space.
  fHeading->setText(title);
  fHeading->setVisible(!title.isEmpty());
}

QString Tqv_CustomTaskDialog::Title() const {
  return fHeading->text();
}

void Tqv_CustomTaskDialog::SetText(const QString &text) {
  // The text is kept as given, with its original line ends; just the label receives the version
  // with LF.
  fText = text;
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  fContent->setText(shown);
}

void Tqv_CustomTaskDialog::SetMainIcon(TTaskDialogIcon icon) {
  fMainIcon = icon;
  // A standard icon cancels an earlier custom one, so the order of the two setters decides which
  // counts.
  fCustomIcon = false;
  if (icon == TTaskDialogIcon::tdiNone) {
    fIcon->clear();
    fIcon->setVisible(false);
    return;
  }
  fIcon->setPixmap(style()->standardIcon(stylePixmap(icon), nullptr, this).pixmap(kIconSize, kIconSize));
  fIcon->setVisible(true);
}

void Tqv_CustomTaskDialog::SetCustomMainIcon(const QPixmap &pixmap) {
  // The flag is set even for a null pixmap, which hides the label: a dialog can in this way ask
  // for no icon and still count as having a custom one.
  fCustomIcon = true;
  fIcon->setPixmap(pixmap.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  fIcon->setVisible(!pixmap.isNull());
}

bool Tqv_CustomTaskDialog::IconFromImageList(const TImageList *AImageList, int AIndex) {
  // A missing list or an index outside 0 to Count() - 1 leaves the present icon alone and reports
  // false.
  if (!AImageList || AIndex < 0 || AIndex >= AImageList->Count()) return false;
  SetCustomMainIcon(AImageList->GetIcon(AIndex).ToPixmap());
  return true;
}

bool Tqv_CustomTaskDialog::IconFromPng(TPngImage *APng) {
  if (!APng) return false;
  // The converted icon is a temporary; the pixmap taken from it is what the dialog keeps.
  std::unique_ptr<TIcon> icon = ToIcon(*APng, false, 0, 0);
  if (!icon) return false;
  SetCustomMainIcon(icon->ToPixmap());
  return true;
}

QPushButton *Tqv_CustomTaskDialog::AddButton(const QString &caption, int AModalResult, bool isDefault) {
  auto *button = new QPushButton(caption, this);
  button->setMinimumWidth(75);
  // In a QDialog, push buttons are auto-default and would take over the default role when focused.
  // Switching that off keeps the default where AddButton() put it, which DefaultButton() and the
  // time-out depend on.
  button->setAutoDefault(false);
  fButtons.push_back(button);
  fResults[button] = AModalResult;
  fButtonRow->addWidget(button);
  connect(button, &QPushButton::clicked, this, [this, AModalResult] {
    // A negative result leaves the dialog open, so other handlers connected to the button can act
    // without ending it.
    if (AModalResult < 0) return; // a help button answers nothing
    // Execute() returns this field and not the code of exec(). Esc and the window's close button
    // do not pass here, so they leave it at the 0 set by Execute().
    fModalResult = AModalResult;
    done(AModalResult);
  });
  if (isDefault) {
    // Clearing the others first leaves one default, the one asked for last, whatever the order in
    // which buttons were added.
    for (QPushButton *b : fButtons)
      b->setDefault(false);
    button->setDefault(true);
    button->setFocus();
  }
  return button;
}

int Tqv_CustomTaskDialog::ButtonModalResult(const QPushButton *button) const {
  auto it = fResults.find(button);
  // A button that AddButton() did not create is answered with 0, the same value as for no answer.
  return it == fResults.end() ? 0 : it->second;
}

QPushButton *Tqv_CustomTaskDialog::DefaultButton() const {
  for (QPushButton *b : fButtons)
    if (b->isDefault()) return b;
  return nullptr;
}

void Tqv_CustomTaskDialog::ClickButton(QPushButton *button) {
  // Uses the button's own click, so a disabled button ignores it and an enabled one takes the same
  // path as a user's click.
  if (button) button->click();
}

void Tqv_CustomTaskDialog::SetVerificationText(const QString &text) {
  fVerification->setText(text);
  // A new text means a new question, so a tick given to the previous one is dropped.
  fVerification->setChecked(false);
  fVerification->setVisible(!text.isEmpty());
}

bool Tqv_CustomTaskDialog::VerificationChecked() const {
  // The check is made after Execute(), when the dialog is already hidden and isVisible() would be
  // false for every child. isVisibleTo() asks instead whether the box would show if the dialog
  // did.
  return fVerification->isVisibleTo(this) && fVerification->isChecked();
}

void Tqv_CustomTaskDialog::SetProgressBarVisible(bool visible) {
  fProgress->setVisible(visible);
}
bool Tqv_CustomTaskDialog::ProgressBarVisible() const {
  return fProgress->isVisibleTo(this);
}

void Tqv_CustomTaskDialog::SetTimerEnabled(bool enabled) {
  // Before the dialog is visible, enabling just records the wish; Execute() starts the timer
  // later. While it is visible, the timer starts at once.
  if (!enabled)
    fTimer->stop();
  else if (isVisible())
    fTimer->start();
  // The wish is kept as a property of the timer, apart from whether the timer is running, since
  // Execute() stops the timer at the end but the setting should last for another run.
  fTimer->setProperty("qv_enabled", enabled);
}

bool Tqv_CustomTaskDialog::TimerEnabled() const {
  return fTimer->property("qv_enabled").toBool();
}

void Tqv_CustomTaskDialog::TimerTick() {
  if (!TimerEnabled() || !OnTimer) return;
  // The handler receives milliseconds since Execute() began, not since the last tick.
  OnTimer(*this, Now() - fStart);
}

int Tqv_CustomTaskDialog::Execute() {
  // Both are reset for each run, so a dialog executed twice carries over neither the former answer
  // nor the former start time. The start must be taken before the timer can tick.
  fModalResult = 0;
  fStart = Now();
  if (TimerEnabled()) fTimer->start();
  exec();
  fTimer->stop();
  return fModalResult;
}

// ---- Time-out handler ---------------------------------------------------------------------------------

TMessageDlgTimeOutHandler::TMessageDlgTimeOutHandler(Tqv_CustomTaskDialog &ATaskDialog, QPushButton *AButton,
                                                     int64_t ATimeOut)
    : fOriginMesssage(ATaskDialog.Text().toStdString()), fTimeOut(ATimeOut), fTaskDialog(&ATaskDialog),
      fButton(AButton) {
  // The callback holds a bare pointer to this handler, so the handler has to stay alive until
  // Execute() has returned. The original text was copied in the initialiser list, before the last
  // line here replaces it; the dialog's text must therefore be set before the handler is made.
  ATaskDialog.OnTimer = [this](Tqv_CustomTaskDialog &dialog, int64_t elapsed) { onTimer(dialog, elapsed); };
  ATaskDialog.SetTimerEnabled(true);
  ATaskDialog.SetProgressBarVisible(TMessageDlgTimeOut::ShowsProgressBar(fTimeOut));
  ATaskDialog.ProgressBar()->setValue(100);
  ATaskDialog.SetText(content(0));
}

QString TMessageDlgTimeOutHandler::content(int64_t elapsed) const {
  // The caption is read at each update, so a button renamed in the meantime appears under its new
  // name. Without a button the caption is empty.
  const std::string caption = fButton ? fButton->text().toStdString() : std::string();
  return qs(TMessageDlgTimeOut::Content(fOriginMesssage, fTimeOut, elapsed, caption));
}

void TMessageDlgTimeOutHandler::onTimer(Tqv_CustomTaskDialog &dialog, int64_t elapsed) {
  // Order matters on expiry: the hook and the timer are switched off before the click so that no
  // later tick clicks again, and the plain message is put back in place of the countdown. The flag
  // lets DoTaskMessageDlgPosHelp() record a time-out although the answer arrives as an ordinary
  // click.
  if (TMessageDlgTimeOut::Expired(elapsed, fTimeOut)) {
    dialog.OnTimer = nullptr;
    dialog.SetTimerEnabled(false);
    dialog.SetText(qs(fOriginMesssage));
    fTimeOutRaised = true;
    if (fButton) fButton->click();
    return;
  }
  dialog.ProgressBar()->setValue(TMessageDlgTimeOut::ProgressPosition(elapsed, fTimeOut));
  dialog.SetText(content(elapsed));
}

// ---- Tqv_DialogInterface --------------------------------------------------------------------------

int Tqv_DialogInterface::CloseDialog(int AResult) {
  // The list is copied out under the lock and used without it, because the click ends the dialog
  // and may lead back into this object. No list, or no button with this result, means nothing is
  // clicked.
  std::shared_ptr<TButtonList> list;
  {
    std::lock_guard lock(fMutex);
    list = fButtonList;
  }
  const std::shared_ptr<TDispatcher> main = TDispatcher::Main();
  if (list && main) {
    // The guarded pointers are read on the GUI thread only, where the buttons live and die.
    auto click = [list, AResult] {
      auto it = list->find(AResult);
      if (it != list->end() && it->second) it->second->click();
    };
    try {
      if (main->IsOwnerThread())
        click();
      else
        main->Send(click);
    } catch (const platform::EDispatcherClosed &) {
      // The program is ending: there is no dialog left to close.
    }
  }
  // MessageDlgInterface() stores the answer once MessageDlg() has returned, which can be after the
  // click handled here. The result callback is the place where the final answer is known.
  return Result();
}

void Tqv_DialogInterface::SetResultCallback(Tqv_DialogInterfaceResultCallback ACallback) {
  std::lock_guard lock(fMutex);
  fResultCallback = std::move(ACallback);
}

Tqv_DialogInterfaceResultCallback Tqv_DialogInterface::GetResultCallback() const {
  // Hands out a copy, so that the caller runs the callback without holding the lock.
  std::lock_guard lock(fMutex);
  return fResultCallback;
}

void Tqv_DialogInterface::SetButtonList(std::shared_ptr<TButtonList> list) {
  std::lock_guard lock(fMutex);
  fButtonList = std::move(list);
}

std::shared_ptr<Tqv_DialogInterface::TButtonList> Tqv_DialogInterface::TakeButtonList() {
  std::lock_guard lock(fMutex);
  // Emptying the field in the same step makes a later CloseDialog() find no buttons; a
  // CloseDialog() already under way keeps its own share of the list.
  return std::exchange(fButtonList, nullptr);
}

// ---- Tqv_Dialogs ------------------------------------------------------------------------------------

bool Tqv_Dialogs::CanShowDialogs() {
  // A program with a plain QCoreApplication, or with none, has no widgets to show. The answer
  // holds for this moment: the dispatcher may close right after, so callers catch
  // EDispatcherClosed as well.
  if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return false;
  const std::shared_ptr<TDispatcher> main = TDispatcher::Main();
  return main && !main->Closed();
}

Qt::KeyboardModifiers Tqv_Dialogs::KeyboardModifiers() {
  std::function<Qt::KeyboardModifiers()> proc;
  {
    std::lock_guard lock(seamMutex);
    proc = modifiersSlot();
  }
  // The query asks the window system for the keys held now, not for the state at the last event
  // processed, which matters when a dialog is opened without a key or mouse event.
  return proc ? proc() : QGuiApplication::queryKeyboardModifiers();
}

void Tqv_Dialogs::SetKeyboardModifiersProc(std::function<Qt::KeyboardModifiers()> proc) {
  std::lock_guard lock(seamMutex);
  modifiersSlot() = std::move(proc);
}

QFont Tqv_Dialogs::GetButtonFont() {
  static std::mutex mutex;
  static std::optional<QFont> font;
  std::lock_guard lock(mutex);
  // The font is taken at the first call and kept; later changes of the application font do not
  // reach the dialogs.
  if (!font) font = QApplication::font();
  return *font;
}

int Tqv_Dialogs::MessageDlg(const std::string &AInstruction, const std::string &AContent, TMsgDlgType DlgType,
                            TMsgDlgButtons Buttons, int HelpCtx, TMsgDlgBtn DefaultButton,
                            const std::string &AGuid, TMsgDlgButtons ASaveAnswerButtons, int64_t ATimeOut,
                            const Tqv_DialogCallback &ACallback) {
  return MessageDlgPosHelp(AInstruction, AContent, DlgType, Buttons, HelpCtx, -1, -1, {}, DefaultButton,
                           AGuid, ASaveAnswerButtons, ATimeOut, ACallback);
}

int Tqv_Dialogs::MessageDlg(const std::string &AInstruction, const std::string &AContent, TMsgDlgType DlgType,
                            TMsgDlgButtons Buttons, int HelpCtx, const std::string &AGuid,
                            TMsgDlgButtons ASaveAnswerButtons, int64_t ATimeOut,
                            const Tqv_DialogCallback &ACallback) {
  // Without a stated default the button set decides it, and the call joins the overload that takes
  // one.
  return MessageDlg(AInstruction, AContent, DlgType, Buttons, HelpCtx, CalcDefaultButton(Buttons), AGuid,
                    ASaveAnswerButtons, ATimeOut, ACallback);
}

int Tqv_Dialogs::MessageDlg(const std::string &AContent, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                            int HelpCtx) {
  // An empty instruction makes the dialog use the caption of its type as the heading.
  return MessageDlg("", AContent, DlgType, Buttons, HelpCtx, CalcDefaultButton(Buttons));
}

int Tqv_Dialogs::MessageDlg(const std::string &AContent, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                            int HelpCtx, TMsgDlgBtn DefaultButton) {
  return MessageDlg("", AContent, DlgType, Buttons, HelpCtx, DefaultButton);
}

int Tqv_Dialogs::ShowMessage(const std::string &Msg) {
  // The instruction "&" is a marker for no heading at all; with mtCustom the window caption is the
  // application's display name.
  return MessageDlg("&", Msg, mtCustom, {mbOK}, 0);
}

int Tqv_Dialogs::MessageDlgPosHelp(const std::string &AInstruction, const std::string &AContent,
                                   TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                                   const std::string &HelpFileName, TMsgDlgBtn DefaultButton,
                                   const std::string &AGuid, TMsgDlgButtons ASaveAnswerButtons,
                                   int64_t ATimeOut, const Tqv_DialogCallback &ACallback) {
  TMessageDlgRequest r =
      makeRequest(AInstruction, AContent, DlgType, Buttons, HelpCtx, AGuid, ASaveAnswerButtons, ATimeOut);
  r.X = X, r.Y = Y;
  r.HelpFileName = HelpFileName;
  r.DefaultButton = DefaultButton;
  return MessageDlg(r, ACallback);
}

int Tqv_Dialogs::MessageDlg(const TMessageDlgRequest &request, const Tqv_DialogCallback &ACallback) {
  // Normalising comes before the check, so that the record of an unshown dialog carries the same
  // form of GUID as that of a shown one.
  const TMessageDlgRequest r = normalised(request);
  const TMsgDlgBtn defaultButton = r.DefaultButton.value_or(CalcDefaultButton(r.Buttons));
  if (!CanShowDialogs()) {
    recordUnshown(r, defaultButton);
    return 0;
  }
  try {
    return onGuiThread([&] { return DoTaskMessageDlgPosHelp(r, defaultButton, ACallback); });
  } catch (const platform::EDispatcherClosed &) {
    recordUnshown(r, defaultButton);
    return 0;
  }
}

int Tqv_Dialogs::DoTaskMessageDlgPosHelp(const TMessageDlgRequest &r, TMsgDlgBtn DefaultButton,
                                         const Tqv_DialogCallback &ACallback) {
  int result = 0;
  uint8_t answerTyp = atNotShown;
  // Captures by reference: the entry holds the answer and its type as they stand when it is
  // called, either at the end or on an exception.
  auto enter = [&] {
    AddToHistoryStack(r.Instruction, r.Content, r.DlgType, r.Buttons, DefaultButton, r.Guid, answerTyp,
                      result);
  };
  try {
    // Holding Shift skips the remembered answer and brings the dialog up, which gives the user a
    // way to change or drop it.
    const bool shift = KeyboardModifiers().testFlag(Qt::ShiftModifier);
    if (std::optional<int> remembered = shift ? std::nullopt : AutoAnswerFor(r.Guid, r.Buttons)) {
      result = *remembered;
      answerTyp = atAutoAnswer;
    } else {
      Tqv_CustomTaskDialog dialog(dialogParent());
      dialog.setFont(GetButtonFont());
      // Buttons appear in the order of the table, whatever order the caller named them in.
      for (const TMsgDlgButtonDef &def : MsgDlgButtonTable())
        if (r.Buttons.Contains(def.Button))
          dialog.AddButton(qs(def.Caption), def.ModalResult, def.Button == DefaultButton);
      // The callback runs when the buttons exist but before caption, icon and texts are set.
      // Buttons it adds, disables or makes default are honoured and its custom icon is kept, while
      // a title or text it sets is overwritten below.
      if (ACallback) ACallback(dialog);

      const QString caption =
          r.DlgType == mtCustom
              ? qs(BreakLongLines(QApplication::applicationDisplayName().toStdString(), u'\r'))
              : qs(MsgDlgTypeCaption(r.DlgType));
      dialog.SetCaption(caption);
      if (QApplication::isRightToLeft()) dialog.setLayoutDirection(Qt::RightToLeft);
      dialog.HelpContext = r.HelpCtx;
      if (!dialog.UsesCustomMainIcon()) dialog.SetMainIcon(typeIcon(r.DlgType));
      dialog.SetText(qs(BreakLongLines(r.Content, u'\r')));
      // Three cases: an empty instruction shows the type's caption as heading, or none for
      // mtCustom; "&" shows none; anything else is shown itself, wrapped.
      if (r.Instruction.empty())
        dialog.SetTitle(r.DlgType == mtCustom ? QString() : caption);
      else if (r.Instruction == "&")
        dialog.SetTitle({});
      else
        dialog.SetTitle(displayText(BreakLongLines(r.Instruction, u'\r')));
      // SetMainIcon() has cleared the custom flag by now, so this condition still holds for a
      // confirmation unless the callback brought its own icon.
      if (r.DlgType == mtConfirmation && !dialog.UsesCustomMainIcon())
        dialog.SetCustomMainIcon(dialog.style()
                                     ->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, &dialog)
                                     .pixmap(kIconSize, kIconSize));

      std::unique_ptr<TMessageDlgTimeOutHandler> timeOut;
      // The countdown needs a default button that can be clicked. If the callback disabled it, or
      // there is none, the dialog waits without a limit. The text is already set at this point, as
      // the handler copies it.
      if (r.TimeOut > 0)
        for (QPushButton *b : dialog.Buttons())
          if (b->isEnabled() && b->isDefault()) {
            timeOut = std::make_unique<TMessageDlgTimeOutHandler>(dialog, b, r.TimeOut);
            break;
          }
      // The check box appears when there is a place to store answers and a GUID to store them
      // under.
      const bool offered = AutoAnswersRegistryCreateRegistered() && !r.Guid.empty();
      if (offered) dialog.SetVerificationText(qs(AutoAnswerVerificationText(int(dialog.Buttons().size()))));

      result = dialog.Execute();
      answerTyp = timeOut && timeOut->TimeOutRaised() ? atTimeOut : atDialog;
      // A dialog closed without an answer leaves a stored one untouched.
      if (offered && result != 0) {
        // An empty set allows every answer to be saved. With a set of just mbOK, a ticked box and
        // any other answer stores nothing and even removes what was stored, as an unticked box
        // does.
        bool savable = r.SaveAnswerButtons.Empty();
        for (const TMsgDlgButtonDef &def : MsgDlgButtonTable())
          if (r.SaveAnswerButtons.Contains(def.Button) && def.ModalResult == result) savable = true;
        if (dialog.VerificationChecked() && savable)
          AutoAnswersAdd(r.Guid, result);
        else
          AutoAnswersRemove(r.Guid);
      }
    }
  } catch (...) {
    // The history gets an entry on failure too. If the callback throws, that entry still says
    // atNotShown with result 0; if saving the answer throws, it already holds the real one.
    enter();
    throw;
  }
  enter();
  return result;
}

void Tqv_Dialogs::MessageDlgQueued(const std::string &AInstruction, const std::string &AContent,
                                   TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                   TMsgDlgBtn DefaultButton, const std::string &AGuid,
                                   TMsgDlgButtons ASaveAnswerButtons, int64_t ATimeOut,
                                   Tqv_Dialog_ThreadResult AMessageResult) {
  TMessageDlgRequest r =
      makeRequest(AInstruction, AContent, DlgType, Buttons, HelpCtx, AGuid, ASaveAnswerButtons, ATimeOut);
  r.DefaultButton = DefaultButton;
  MessageDlgQueued(r, std::move(AMessageResult));
}

void Tqv_Dialogs::MessageDlgQueued(const TMessageDlgRequest &request,
                                   Tqv_Dialog_ThreadResult AMessageResult) {
  if (!CanShowDialogs()) {
    // This path does not pass through MessageDlg(), so it has to normalise and choose the default
    // button itself.
    const TMessageDlgRequest r = normalised(request);
    recordUnshown(r, r.DefaultButton.value_or(CalcDefaultButton(r.Buttons)));
    // The 0 is posted and not reported directly, so the caller hears back later in both cases and
    // need not be ready for a callback inside this call.
    if (AMessageResult) TDispatcher::MainOrCurrent()->Post([AMessageResult] { AMessageResult(0); });
    return;
  }
  // Request and callback are captured by value, since the caller's objects may be gone when the
  // dispatcher gets to them. The callback runs on the dispatcher's thread.
  TDispatcher::Main()->Post([request, AMessageResult] {
    const int answer = MessageDlg(request);
    if (AMessageResult) AMessageResult(answer);
  });
}

std::shared_ptr<Iqv_DialogInterface>
Tqv_Dialogs::MessageDlgInterface(const std::string &AInstruction, const std::string &AContent,
                                 TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int ATimeOut,
                                 int ATimeOutResult, const Tqv_DialogCallback &ACallback) {
  return MessageDlgInterface(AInstruction, AContent, DlgType, Buttons, HelpCtx, {}, {}, ATimeOut,
                             ATimeOutResult, ACallback);
}

std::shared_ptr<Iqv_DialogInterface>
Tqv_Dialogs::MessageDlgInterface(const std::string &AInstruction, const std::string &AContent,
                                 TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                 const std::string &AGuid, TMsgDlgButtons ASaveAnswerButtons, int ATimeOut,
                                 int ATimeOutResult, const Tqv_DialogCallback &ACallback) {
  auto intf = std::make_shared<Tqv_DialogInterface>();
  // The request's own time-out stays 0; the prepare step below sets up a different one, without
  // countdown text or progress bar. Its click is recorded in the history as an ordinary answer.
  const TMessageDlgRequest r =
      makeRequest(AInstruction, AContent, DlgType, Buttons, HelpCtx, AGuid, ASaveAnswerButtons, 0);
  Tqv_DialogCallback prepare = [intf, ACallback, ATimeOut, ATimeOutResult](Tqv_CustomTaskDialog &dialog) {
    // The caller's callback goes first, so that buttons it adds are in the list and can be reached
    // by CloseDialog() and the time-out.
    if (ACallback) ACallback(dialog);
    auto list = std::make_shared<Tqv_DialogInterface::TButtonList>();
    for (QPushButton *b : dialog.Buttons())
      (*list)[dialog.ButtonModalResult(b)] = b;
    intf->SetButtonList(list);
    if (ATimeOut <= 0) return;
    // The time-out clicks the button for ATimeOutResult. If the dialog has none with that result,
    // it simply stays open.
    auto it = list->find(ATimeOutResult);
    if (it == list->end()) return;
    // A timer of the dialog: it dies with the dialog, so a late time-out clicks nothing.
    QTimer::singleShot(ATimeOut, &dialog, [button = it->second] {
      if (button) button->click();
    });
  };
  auto run = [intf, r, prepare] {
    const int answer = MessageDlg(r, prepare);
    // The buttons died with the dialog, so the list goes first. The result must be stored before
    // the callback runs, because the callback reads it from the interface it is given.
    intf->TakeButtonList();
    intf->SetResult(answer);
    if (Tqv_DialogInterfaceResultCallback callback = intf->GetResultCallback()) callback(*intf);
  };
  // Both branches post, so a caller on the dispatcher's thread gets the interface back, and can
  // set its result callback, before the dialog starts. When nothing can be shown, MessageDlg()
  // still records the request and run delivers 0.
  if (CanShowDialogs())
    TDispatcher::Main()->Post(run);
  else
    TDispatcher::MainOrCurrent()->Post(run);
  return intf;
}

int Tqv_Dialogs::ContinuedInterval(int AInterval) {
  // An interval of 0 becomes 10 and one of 60000 becomes 5000, so the timer neither floods the
  // event loop nor seems to stand still.
  return std::clamp(AInterval, 10, 5000);
}

int Tqv_Dialogs::MessageDlgCallbackContinued(const std::string &AInstruction, const std::string &AContent,
                                             TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                             TMsgDlgBtn DefaultButton,
                                             const Tqv_DialogCallbackContinued &ACallback, int AInterval) {
  // Stays empty without a callback; the dialog is then an ordinary one with no extra timer.
  Tqv_DialogCallback prepare;
  if (ACallback) {
    const int interval = ContinuedInterval(AInterval);
    prepare = [ACallback, interval](Tqv_CustomTaskDialog &dialog) {
      // The first call, marked true, comes during preparation, before the window is shown and
      // before its texts are set; the timer's calls are marked false.
      ACallback(dialog, true);
      // A timer of the dialog: it stops when the dialog is gone.
      auto *timer = new QTimer(&dialog);
      timer->setObjectName(QStringLiteral("qv_ContinuedTimer"));
      timer->setInterval(interval);
      QPointer<Tqv_CustomTaskDialog> guarded(&dialog);
      QObject::connect(timer, &QTimer::timeout, &dialog, [ACallback, guarded] {
        if (guarded) ACallback(*guarded, false);
      });
      timer->start();
    };
  }
  return MessageDlg(AInstruction, AContent, DlgType, Buttons, HelpCtx, DefaultButton, {}, {}, 0, prepare);
}

// ---- Input and folder dialogs ---------------------------------------------------------------------------

namespace {

int mulDiv(int a, int b, int c) {
  // Computing in double avoids overflow of the product, and halves are rounded away from zero: 50
  // * 7 / 4 = 87.5 gives 88. The divisor must not be 0.
  return int(std::lround(double(a) * b / c));
}

QScreen *preferredScreen(TDefaultMonitor monitor) {
  // Both of these choices use the screen of the active window; without an active window, as with
  // the other choices, the primary screen is taken.
  if (monitor == TDefaultMonitor::dmActiveForm || monitor == TDefaultMonitor::dmMainForm)
    if (QWidget *w = QApplication::activeWindow()) return w->screen();
  return QGuiApplication::primaryScreen();
}

} // namespace

bool Tqv_Dialogs::InputQuery(const QString &ACaption, const QString &APrompt, QString &Value,
                             TDefaultMonitor ADefaultMonitor) {
  if (!CanShowDialogs()) {
    // This request serves the log alone; unlike an unshown message, an input query makes no
    // history entry.
    TMessageDlgRequest r;
    r.Instruction = ACaption.toStdString();
    r.Content = APrompt.toStdString();
    LogUnshownDialog(r);
    return false;
  }
  // An empty optional means cancelled, which keeps it apart from OK with an empty text.
  std::optional<QString> edited;
  try {
    edited = onGuiThread([&]() -> std::optional<QString> {
      QDialog form(nullptr,
                   Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
      form.setObjectName(QStringLiteral("qv_InputQuery"));
      form.setWindowTitle(ACaption);
      ApplyDefaultFont(&form);
      const QFontMetrics fm(form.font());
      // Layout units follow the font: the average width of the 52 letters stands for 4 horizontal
      // units and the line height for 8 vertical ones. With an average width of 7, dx(8) is 14
      // pixels.
      const int unitX =
          fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
      const int unitY = fm.height();
      auto dx = [&](int n) { return mulDiv(n, unitX, 4); };
      auto dy = [&](int n) { return mulDiv(n, unitY, 8); };

      auto *prompt = new QLabel(APrompt, &form);
      prompt->setWordWrap(true);
      // A short prompt is as wide as its text, plus one pixel so that rounding does not wrap it; a
      // long one stops at the width of the edit field and wraps, which sets its height.
      const int promptWidth = std::min(dx(164), fm.horizontalAdvance(APrompt) + 1);
      prompt->setGeometry(dx(8), dy(8), promptWidth, prompt->heightForWidth(promptWidth));
      auto *edit = new QLineEdit(Value, &form);
      // A longer starting value is cut to 255 characters, and the cut text is what OK returns.
      edit->setMaxLength(255);
      // QRect::bottom() is the last row inside the rectangle, so the + 1 steps to the first free
      // row and the 5 is the gap.
      edit->setGeometry(prompt->x(), prompt->geometry().bottom() + 1 + 5, dx(164), edit->sizeHint().height());
      edit->selectAll();
      const int buttonTop = edit->geometry().bottom() + 1 + 15;
      auto *ok = new QPushButton(QStringLiteral("OK"), &form);
      ok->setGeometry(dx(38), buttonTop, dx(50), dy(14));
      ok->setDefault(true);
      QObject::connect(ok, &QPushButton::clicked, &form, &QDialog::accept);
      auto *cancel = new QPushButton(QStringLiteral("Cancel"), &form);
      cancel->setGeometry(dx(92), buttonTop, dx(50), dy(14));
      QObject::connect(cancel, &QPushButton::clicked, &form, &QDialog::reject);
      form.setFixedSize(dx(180), ok->geometry().bottom() + 1 + 13);
      // Scaling changes the form's size, so it must come before the centring below, which uses
      // width and height.
      MainScaler().ScaleWinControl(&form);

      const QRect area = preferredScreen(ADefaultMonitor)->availableGeometry();
      form.move(area.center() - QPoint(form.width() / 2, form.height() / 2));
      FitFormToMonitor(&form, false);
      edit->setFocus();
      if (form.exec() != QDialog::Accepted) return std::nullopt;
      return edit->text();
    });
  } catch (const platform::EDispatcherClosed &) {
    return false;
  }
  if (!edited) return false;
  // The caller's variable changes on OK alone; cancelling or a closed dispatcher leaves it as it
  // was.
  Value = *edited;
  return true;
}

bool Tqv_Dialogs::SelectDirectory(std::string &ADirectory, const std::string &AGuid, const QString &ATitle) {
  namespace fs = std::filesystem;
  const TAutoAnswersRegistryCreate factory = AutoAnswersRegistryCreate();
  std::string start = ADirectory;
  // A folder given by the caller wins over the remembered one, which is used when ADirectory is
  // empty and it still exists. The error code keeps an unreadable path from throwing; it just
  // counts as no folder.
  if (start.empty() && factory && !AGuid.empty()) {
    std::error_code ec;
    if (std::optional<std::string> kept = factory()->ReadString(AGuid); kept && fs::is_directory(*kept, ec))
      start = *kept;
  }
  if (!CanShowDialogs()) {
    TMessageDlgRequest r;
    r.Instruction = ATitle.toStdString();
    r.Content = start;
    LogUnshownDialog(r);
    return false;
  }
  std::optional<std::string> chosen;
  try {
    chosen = onGuiThread([&]() -> std::optional<std::string> {
      QFileDialog dialog(dialogParent(), ATitle);
      dialog.setObjectName(QStringLiteral("qv_SelectDirectory"));
      dialog.setOption(QFileDialog::DontUseNativeDialog);
      dialog.setOption(QFileDialog::ShowDirsOnly);
      dialog.setFileMode(QFileDialog::Directory);
      dialog.setAcceptMode(QFileDialog::AcceptOpen);
      dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Auswählen"));
      // Accepting with an empty name chooses the folder shown, so the start folder is both.
      if (!start.empty()) dialog.setDirectory(qs(start));
      if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
      return dialog.selectedFiles().first().toStdString();
    });
  } catch (const platform::EDispatcherClosed &) {
    return false;
  }
  if (!chosen || chosen->empty()) return false;
  std::string folder = *chosen;
  // The result ends in a slash, so a file name can be appended directly. A root such as "/" is not
  // doubled.
  if (folder.back() != '/') folder += '/';
  ADirectory = folder;
  std::error_code ec;
  // The folder is remembered under the GUID when it exists; the choice itself is returned either
  // way.
  if (factory && !AGuid.empty() && fs::is_directory(folder, ec)) factory()->WriteString(AGuid, folder);
  return true;
}

namespace {
// Set by ExchangeDialogAddress() and not reset in this code. Being atomic, it can be set and read
// from different threads without a lock.
std::atomic<bool> dialogAddressExchanged{false};
}

void Tqv_Dialogs::ExchangeDialogAddress() {
  dialogAddressExchanged.exchange(true);
}
bool Tqv_Dialogs::DialogAddressExchanged() {
  return dialogAddressExchanged.load();
}

// ---- History view -----------------------------------------------------------------------------------------

THistorieFrame::THistorieFrame(QWidget *AOwner) : QWidget(AOwner) {
  setObjectName(QStringLiteral("HistorieFrame"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  fMemo = new QPlainTextEdit(this);
  fMemo->setReadOnly(true);
  fMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  fMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  fMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont mono(QStringLiteral("Courier New"));
  mono.setStyleHint(QFont::TypeWriter);
  fMemo->setFont(mono);
  layout->addWidget(fMemo);
  if (AOwner) {
    // An owner that has a layout gets the view appended to it; one without gets a new layout
    // without margins, so the view fills it.
    if (!AOwner->layout()) {
      auto *ownerLayout = new QVBoxLayout(AOwner);
      ownerLayout->setContentsMargins(0, 0, 0, 0);
    }
    AOwner->layout()->addWidget(this);
  }
  // Shows what has been recorded so far. Later entries do not reload the text by themselves: the
  // view passes the news to fOnChangeHistorie, whose handler may call Collect().
  Collect();
  QPointer<THistorieFrame> self(this);
  fViewId = THistorie::Instance().AddView([self] {
    // Heard on any thread; the view is told on the GUI thread, and only while it lives.
    QMetaObject::invokeMethod(
        qApp,
        [self] {
          if (self && self->fOnChangeHistorie) self->fOnChangeHistorie(*self);
        },
        Qt::QueuedConnection);
  });
}

THistorieFrame::~THistorieFrame() {
  // Ends further notifications. One already queued finds the guarded pointer null and does
  // nothing.
  THistorie::Instance().RemoveView(fViewId);
}

void THistorieFrame::Clear() {
  // Empties the display; the recorded history remains, and Collect() brings it back.
  fMemo->clear();
}

void THistorieFrame::Collect() {
  const std::vector<std::string> lines = HistorieLines(THistorie::Instance().Items());
  QStringList text;
  text.reserve(qsizetype(lines.size()));
  for (const std::string &line : lines)
    text << qs(line);
  // With updates suspended the old text is replaced in one repaint; they must be switched on again
  // or the memo would stay frozen.
  fMemo->setUpdatesEnabled(false);
  fMemo->setPlainText(text.join(QLatin1Char('\n')));
  fMemo->setUpdatesEnabled(true);
}

THistorieFrame *CreateHistorieView(QWidget *AOwner) {
  // The owner deletes the view as its child. With a null owner the view is a window of its own and
  // the caller has to delete it.
  auto *view = new THistorieFrame(AOwner);
  view->setVisible(true);
  return view;
}

// ---- Installer --------------------------------------------------------------------------------------------

void InstallDialogLayer() {
  // The hook takes a pair: the first function waits for the answer, the second returns at once and
  // reports through done.
  SetMessageDlgHook({[](const TMessageDlgRequest &r) { return Tqv_Dialogs::MessageDlg(r); },
                     [](const TMessageDlgRequest &r, TMessageDlgResultProc done) {
                       Tqv_Dialogs::MessageDlgQueued(r, std::move(done));
                     }});
}

void UninstallDialogLayer() {
  // An empty hook takes both functions out again.
  SetMessageDlgHook({});
}

} // namespace vesk::base
