/*
 * Shows the mail server settings in a form and stores them only after the port has passed its
 * check. Setting the object fills the fields, the OK handler writes them back, and in between the
 * settings stay untouched. The text of the port error comes from a message list filled in the
 * constructor. An event filter on the input fields handles Enter and the keys of the port field
 * before the fields see them.
 */
#include "settings/VESK_Maintenance.Service.UI.SMTP_Settings.h"

#include "config/VESK_Maintenance.BackupRestoreSettings.h"
#include "platform/TextEncoding.h"
#include "settings/SettingsControls.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk::settings {

namespace {
// The name is the key that the constructor looks up with Find, so both spellings must stay the
// same.
constexpr base::TMessageDef kMessages[] = {{"MO_Invalid_PortNo", "Kein oder üngültiger Port!"}};
}

Tfrm_SMTP_Settings::Tfrm_SMTP_Settings(QWidget *owner) : QDialog(owner) {
  setObjectName(QStringLiteral("frm_SMTP_Settings"));
  setWindowTitle(QStringLiteral("SMTP Einstellungen"));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFont(SettingsFont(13));
  // The order matters: the list has to exist and hold the messages before Find can give the
  // pointer that the OK handler uses.
  ML = new base::TMessageList(&Components);
  base::AddMessages(*ML, kMessages);
  MO_Invalid_PortNo = ML->Find("MO_Invalid_PortNo");

  auto *layout = new QVBoxLayout(this);
  auto *form = new QFormLayout;
  form->setHorizontalSpacing(6);
  form->setLabelAlignment(Qt::AlignRight);
  auto makeEdit = [&](const char *name, int width) {
    auto *e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    e->setFixedWidth(width);
    e->setFont(SettingsFont(12, true));
    // The filter sends the key presses of each edit through eventFilter first.
    e->installEventFilter(this);
    return e;
  };
  edt_SMTP_Server = makeEdit("edt_SMTP_Server", 250);
  edt_SMTP_Port = makeEdit("edt_SMTP_Port", 60);
  cbo_Server_Needs_Autentification =
      new QCheckBox(QStringLiteral("Server erfordert Authentifizierung"), this);
  cbo_Server_Needs_Autentification->setObjectName(QStringLiteral("cbo_Server_Needs_Autentification"));
  // The check box is filtered too, so Enter moves on from it as it does from the edits.
  cbo_Server_Needs_Autentification->installEventFilter(this);
  edt_SMTP_Email_Adress = makeEdit("edt_SMTP_Email_Adress", 250);
  edt_SMTP_Account_Name = makeEdit("edt_SMTP_Account_Name", 250);
  edt_SMTP_Account_Password = makeEdit("edt_SMTP_Account_Password", 250);
  edt_SMTP_Account_Password->setEchoMode(QLineEdit::Password);
  QFont tahoma(QStringLiteral("Tahoma"));
  tahoma.setPixelSize(11);
  tahoma.setBold(true);
  // Replaces the font given by makeEdit, so this has to come after that call.
  edt_SMTP_Account_Password->setFont(tahoma);
  form->addRow(QStringLiteral("Server"), edt_SMTP_Server);
  form->addRow(QStringLiteral("Port"), edt_SMTP_Port);
  form->addRow(QString(), cbo_Server_Needs_Autentification);
  form->addRow(QStringLiteral("E-Mail"), edt_SMTP_Email_Adress);
  form->addRow(QStringLiteral("Kontoname"), edt_SMTP_Account_Name);
  form->addRow(QStringLiteral("Kennwort"), edt_SMTP_Account_Password);
  layout->addLayout(form);
  layout->addStretch();
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  btn_Cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  btn_OK = new QPushButton(QStringLiteral("OK"), this);
  for (QPushButton *b : {btn_Cancel, btn_OK}) {
    b->setFixedSize(75, 25);
    // With auto-default on, QDialog would treat one of them as the default button for Enter, which
    // here moves between fields.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  resize(333, 213);
  connect(btn_OK, &QPushButton::clicked, this, &Tfrm_SMTP_Settings::Action_OKExecute);
  connect(btn_Cancel, &QPushButton::clicked, this, &Tfrm_SMTP_Settings::Action_CancelExecute);
}

Tfrm_SMTP_Settings::~Tfrm_SMTP_Settings() = default;

// With null only the pointer changes: the fields keep their contents and OK has no effect.
void Tfrm_SMTP_Settings::SetBackupRestoreSettings(config::TBackupRestoreSettings *value) {
  FBackupRestoreSettings = value;
  if (!value) return;
  edt_SMTP_Server->setText(QString::fromStdString(value->SMTP_Host()));
  edt_SMTP_Port->setText(QString::number(value->SMTP_Port()));
  // Zero means no authentication and any other value ticks the box. OK writes back 0 or 1, so a
  // stored 2 shows as ticked and is saved as 1.
  cbo_Server_Needs_Autentification->setChecked(value->SMTP_AuthenticationType() != 0);
  edt_SMTP_Account_Name->setText(QString::fromStdString(value->SMTP_UserName()));
  edt_SMTP_Account_Password->setText(QString::fromStdString(value->SMTP_Password()));
  edt_SMTP_Email_Adress->setText(QString::fromStdString(value->SMTP_EMail()));
}

void Tfrm_SMTP_Settings::Action_OKExecute() {
  // Without a settings object the dialog stays open.
  if (!FBackupRestoreSettings) return;
  bool ok = false;
  const int port = edt_SMTP_Port->text().trimmed().toInt(&ok);
  // `ok` is false for an empty text, for letters and for a number too large for an int. "70000"
  // converts but fails the range, as does "0", while " 25 " is trimmed and gives 25.
  if (!ok || port < 1 || port > 65535) {
    SettingsMessageDlg(MO_Invalid_PortNo->Text(), TSettingsDlgType::Error, sbOK);
    edt_SMTP_Port->setFocus();
    return;
  }
  auto trimmed = [](const QLineEdit *e) { return platform::Trim(e->text().toStdString()); };
  // All setters run after the check, so a bad port cannot leave the settings half changed.
  FBackupRestoreSettings->SetSMTP_Host(trimmed(edt_SMTP_Server));
  FBackupRestoreSettings->SetSMTP_Port(port);
  FBackupRestoreSettings->SetSMTP_AuthenticationType(cbo_Server_Needs_Autentification->isChecked() ? 1 : 0);
  FBackupRestoreSettings->SetSMTP_UserName(trimmed(edt_SMTP_Account_Name));
  // Not trimmed like the others, since a blank at either end can belong to a password.
  FBackupRestoreSettings->SetSMTP_Password(edt_SMTP_Account_Password->text().toStdString());
  FBackupRestoreSettings->SetSMTP_EMail(trimmed(edt_SMTP_Email_Adress));
  accept();
}

// Returning true swallows the key, so the field does not receive it. Events other than key presses
// go on to QDialog.
bool Tfrm_SMTP_Settings::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  auto *key = static_cast<QKeyEvent *>(event);
  // Qt reports the main key as Return and the one on the number pad as Enter, so both are tested.
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
    focusNextChild();
    return true;
  }
  if (watched == edt_SMTP_Port) {
    const QString t = key->text();
    // Stops a single printable character that is neither a digit nor a blank: "a" is swallowed,
    // "7" passes. Arrow keys carry no text and Backspace a control character, so editing still
    // works. Pasting also passes, which is why Action_OKExecute checks the number again.
    if (t.size() == 1 && t[0].isPrint() && !t[0].isDigit() && t[0] != QLatin1Char(' ')) return true;
  }
  return QDialog::eventFilter(watched, event);
}

} // namespace vesk::settings
