/*
 * Puts up the script engine's failures as a modal Qt window and links the engine's hooks to the
 * GUI. InstallSQLErrorWindow registers lambdas that may be called on a worker; those that go
 * through onGuiThread are carried over to the GUI thread, where ShowSQLErrMsg builds a TSQLErrMsg
 * for one failure. The window fills heading and memo from TIBSQLScript's texts, centres itself on
 * its parent and blocks until it is closed. The details panel starts hidden, and the caption of
 * its button is derived from the panel's visibility, so no separate flag has to be kept in step.
 */
#include "firebird/ui/SQLErrorMessage_Form_Unit.h"

#include "base/ui/qv_Dialogs.h"
#include "base/ui/xProcs_Gui.h"
#include "firebird/IBSQLScript.h"
#include "firebird/qv_Firebird.CheckSyntax.h"
#include "platform/Dispatcher.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

namespace vesk::firebird {

namespace {

using platform::TDispatcher;

// Runs f on the GUI thread (at once there, else through Send); nothing when no dialog can be shown.
template <class F> void onGuiThread(F &&f) {
  // Without dialogs f is skipped silently, so a caller that expects a result from f must preset
  // it. Callers capture by reference, which holds only because Send returns after f has run.
  if (!base::Tqv_Dialogs::CanShowDialogs()) return;
  const std::shared_ptr<TDispatcher> main = TDispatcher::Main();
  try {
    if (main->IsOwnerThread())
      f();
    else
      main->Send(f);
  } catch (const platform::EDispatcherClosed &) {
    // The program is ending; nothing left to show.
  }
}

// An open modal window goes first, because it blocks input to the other windows and the error has
// to appear above it. The result may be null; the error window then has no parent and is not
// centred.
QWidget *mainForm() {
  if (QWidget *modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

} // namespace

TSQLErrMsg::TSQLErrMsg(QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("SQLErrMsg"));
  setWindowTitle(QStringLiteral("Fehler"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Ties the window to its layout's size hint: it grows and shrinks by itself when Panel1 is shown
  // or hidden, and the user cannot resize it.
  outer->setSizeConstraint(QLayout::SetFixedSize);

  auto *panel3 = new QWidget(this);
  auto *row3 = new QHBoxLayout(panel3);
  row3->setContentsMargins(10, 10, 10, 10);
  row3->setSpacing(0);
  Image1 = new QLabel(panel3);
  Image1->setFixedSize(32, 32);
  Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(32, 32));
  row3->addWidget(Image1, 0, Qt::AlignTop);
  row3->addSpacing(19);
  Label1 = new QLabel(panel3);
  Label1->setObjectName(QStringLiteral("Label1"));
  QFont bold = Label1->font();
  bold.setBold(true);
  Label1->setFont(bold);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  Label1->setMinimumWidth(300);
  row3->addWidget(Label1, 1);
  outer->addWidget(panel3);

  auto *panel2 = new QWidget(this);
  auto *row2 = new QHBoxLayout(panel2);
  row2->setContentsMargins(5, 5, 5, 5);
  row2->setSpacing(0);
  row2->addStretch(1);
  Button2 = new QPushButton(panel2);
  Button2->setFixedSize(75, 25);
  // Push buttons in a QDialog are auto-default, so Enter would toggle the details once this button
  // has the focus. Switched off, Enter stays with OK.
  Button2->setAutoDefault(false);
  connect(Button2, &QPushButton::clicked, this, &TSQLErrMsg::Button2Click);
  row2->addWidget(Button2);
  row2->addSpacing(6);
  Button1 = new QPushButton(QStringLiteral("&OK"), panel2);
  Button1->setFixedSize(75, 25);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  row2->addWidget(Button1);
  outer->addWidget(panel2);

  Panel1 = new QWidget(this);
  auto *row1 = new QVBoxLayout(Panel1);
  row1->setContentsMargins(5, 5, 5, 5);
  Panel1->setFixedHeight(144);
  Memo1 = new QPlainTextEdit(Panel1);
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette pal = Memo1->palette();
  // Gives the text area the button colour, so that the memo looks read-only.
  pal.setColor(QPalette::Base, pal.color(QPalette::Button));
  Memo1->setPalette(pal);
  row1->addWidget(Memo1);
  Panel1->setVisible(false);
  outer->addWidget(Panel1);

  base::ApplyDefaultFont(this);
  // Must follow the hiding of Panel1, since the caption is read from its visibility; the first
  // caption is therefore the one with ">>".
  UpdateDetailsCaption();
}

void TSQLErrMsg::UpdateDetailsCaption() {
  // isVisibleTo asks whether the panel would show if the dialog did. Plain isVisible is false as
  // long as the dialog itself is hidden, as it is in the constructor.
  Button2->setText(Panel1->isVisibleTo(this) ? QStringLiteral("&Details  <<")
                                             : QStringLiteral("&Details  >>"));
}

void TSQLErrMsg::Button2Click() {
  // Toggle first, caption second: UpdateDetailsCaption reads the new state.
  Panel1->setVisible(!Panel1->isVisibleTo(this));
  UpdateDetailsCaption();
}

void TSQLErrMsg::Fill(int ErrorCode, const std::string &ExceptionData, const std::string &Msg) {
  Label1->setText(QString::fromStdString(TIBSQLScript::SQLErrorHeading(ErrorCode)));
  Memo1->clear();
  // The memo keeps lines apart by LF; the details put CR LF between message and statement.
  QString details = QString::fromStdString(TIBSQLScript::SQLErrorDetails(ExceptionData, Msg));
  // The pair has to be replaced before the single CR. In the other order "a\r\nb" would become
  // "a\n\nb" and show an empty line.
  details.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  details.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  Memo1->setPlainText(details);
}

void TSQLErrMsg::ISQLErrMsg(int ErrorCode, const std::string &ExceptionData, const std::string &Msg) {
  Fill(ErrorCode, ExceptionData, Msg);
  QApplication::beep();
  if (QWidget *form = parentWidget()) {
    // Gives the window its final size before width and height are used. With the parent's centre
    // at (500, 400) and a window of 400 x 100, the top left corner lands at (300, 350).
    adjustSize();
    move(form->geometry().center() - QPoint(width() / 2, height() / 2));
  }
  exec();
}

void ShowSQLErrMsg(int ErrorCode, const std::string &ExceptionData, const std::string &Msg) {
  // Lives on the stack, which works because ISQLErrMsg returns only after the modal loop has
  // ended.
  TSQLErrMsg window(mainForm());
  window.ISQLErrMsg(ErrorCode, ExceptionData, Msg);
}

void InstallSQLErrorWindow() {
  TIBSQLScript::SetSQLErrorWindow(
      [](int ErrorCode, const std::string &ExceptionData, const std::string &Msg) {
        onGuiThread([&] { ShowSQLErrMsg(ErrorCode, ExceptionData, Msg); });
      });
  // Qt keeps override cursors on a stack, so every call with true needs one call with false to
  // bring the earlier cursor back. The test for an existing cursor covers a false without a
  // preceding true.
  TIBSQLScript::SetWaitCursor([](bool Busy) {
    onGuiThread([Busy] {
      if (Busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
      else if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    });
  });
  SetCheckSyntaxHooks(
      [] {
        // Starts with no keys held. If onGuiThread skips its work, the hook answers false and the
        // syntax check is carried out.
        Qt::KeyboardModifiers held;
        onGuiThread([&held] { held = base::Tqv_Dialogs::KeyboardModifiers(); });
        return held.testFlag(Qt::ControlModifier) && held.testFlag(Qt::ShiftModifier);
      },
      [](const std::string &text) {
        base::Tqv_Dialogs::MessageDlg("&", text, base::mtError, {base::mbOK}, 0);
      });
}

void UninstallSQLErrorWindow() {
  TIBSQLScript::SetSQLErrorWindow(nullptr);
  TIBSQLScript::SetWaitCursor(nullptr);
  SetCheckSyntaxHooks(nullptr, nullptr);
}

} // namespace vesk::firebird
