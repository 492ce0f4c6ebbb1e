/*
 * Lets the user edit one address range in a modal dialog and copies the result back only after it
 * was accepted. EditIPRange turns the range into texts, runs the dialog and parses the texts
 * again; in between, the OK handler keeps the dialog open until both addresses are complete and
 * parse. The dialog itself knows only texts and holds no reference to the range.
 */
#include "settings/VESK_Maintenance.Service.UI.Input_IP_Range.h"

#include "config/IPV4_Unit.h"
#include "settings/SettingsControls.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk::settings {

TVESK_Maintenance_Service_Input_IP_Range::TVESK_Maintenance_Service_Input_IP_Range(QWidget *owner)
    : QDialog(owner) {
  setObjectName(QStringLiteral("VESK_Maintenance_Service_Input_IP_Range"));
  setWindowTitle(QStringLiteral("IP-Bereich bearbeiten"));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFont(SettingsFont(12));
  auto *layout = new QVBoxLayout(this);
  auto *form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight);
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setMinimumWidth(273);
  JvIPAddress1 = new TIPAddressEdit(this);
  JvIPAddress1->setObjectName(QStringLiteral("JvIPAddress1"));
  JvIPAddress2 = new TIPAddressEdit(this);
  JvIPAddress2->setObjectName(QStringLiteral("JvIPAddress2"));
  // The casts give the list one element type, as the line edit and the address edits are different
  // classes. A font set on an address edit passes on to its octet fields.
  for (QWidget *w : {static_cast<QWidget *>(Edit1), static_cast<QWidget *>(JvIPAddress1),
                     static_cast<QWidget *>(JvIPAddress2)})
    w->setFont(SettingsFont(12, true));
  JvIPAddress1->setFixedWidth(145);
  JvIPAddress2->setFixedWidth(145);
  form->addRow(QStringLiteral("Beschreibung"), Edit1);
  form->addRow(QStringLiteral("IP-Adresse von"), JvIPAddress1);
  form->addRow(QStringLiteral("IP-Adresse bis"), JvIPAddress2);
  layout->addLayout(form);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  btn_Cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  btn_OK = new QPushButton(QStringLiteral("OK"), this);
  // Enter in one of the fields then acts as OK, and so runs the same check as a click.
  btn_OK->setDefault(true);
  buttons->addWidget(btn_Cancel);
  buttons->addWidget(btn_OK);
  layout->addLayout(buttons);
  resize(370, 105);
  // Goes to the check and not straight to accept, which would close the dialog with unfinished
  // addresses.
  connect(btn_OK, &QPushButton::clicked, this, &TVESK_Maintenance_Service_Input_IP_Range::Action_OKExecute);
  connect(btn_Cancel, &QPushButton::clicked, this,
          &TVESK_Maintenance_Service_Input_IP_Range::Action_CancelExecute);
}

QString TVESK_Maintenance_Service_Input_IP_Range::ItemName() const {
  return Edit1->text();
}
void TVESK_Maintenance_Service_Input_IP_Range::SetItemName(const QString &value) {
  Edit1->setText(value);
}
// The text as it stands, which can have empty parts such as "10..0.1" until Action_OKExecute has
// accepted it.
QString TVESK_Maintenance_Service_Input_IP_Range::IP_From() const {
  return JvIPAddress1->text();
}
void TVESK_Maintenance_Service_Input_IP_Range::SetIP_From(const QString &value) {
  JvIPAddress1->setText(value);
}
QString TVESK_Maintenance_Service_Input_IP_Range::IP_To() const {
  return JvIPAddress2->text();
}
void TVESK_Maintenance_Service_Input_IP_Range::SetIP_To(const QString &value) {
  JvIPAddress2->setText(value);
}

// Checks the first address before the second and stops at the first bad one, so the user gets one
// message at a time.
void TVESK_Maintenance_Service_Input_IP_Range::Action_OKExecute() {
  for (TIPAddressEdit *edit : {JvIPAddress1, JvIPAddress2}) {
    // An empty octet field would read as a separator and shift the others.
    bool valid = edit->IsComplete();
    try {
      // The parsed value is dropped, since only the exception matters here. Incomplete input skips
      // the parser and counts as invalid already.
      if (valid) config::TIPV4Address::FromString(edit->text().toStdString());
    } catch (const config::EIPV4Error &) {
      valid = false;
    }
    if (!valid) {
      // A default-made exception supplies the message, so incomplete input, for which nothing was
      // thrown, shows the same text as a refused address.
      SettingsMessageDlg(config::EIPV4Error().what(), TSettingsDlgType::Error, sbOK);
      // The focus goes to the first octet of the bad address, whichever octet caused the refusal.
      edit->Octet(0)->setFocus();
      return;
    }
  }
  accept();
}

bool EditIPRange(config::TIPRange &range, QWidget *owner) {
  TVESK_Maintenance_Service_Input_IP_Range dialog(owner);
  // The fields must be filled before exec, which returns only when the dialog has closed.
  dialog.SetItemName(QString::fromStdString(range.Description));
  dialog.SetIP_From(QString::fromStdString(range.FromIP.ToString()));
  dialog.SetIP_To(QString::fromStdString(range.ToIP.ToString()));
  if (dialog.exec() != QDialog::Accepted) return false;
  // The dialog accepts only valid addresses; both are parsed before anything is stored.
  const auto from = config::TIPV4Address::FromString(dialog.IP_From().toStdString());
  // Should either parse throw, the exception leaves with the range still unchanged, because the
  // assignments come after both.
  const auto to = config::TIPV4Address::FromString(dialog.IP_To().toStdString());
  // The description is taken as typed, without trimming, and may be empty.
  range.Description = dialog.ItemName().toStdString();
  range.FromIP = from;
  range.ToIP = to;
  return true;
}

} // namespace vesk::settings
