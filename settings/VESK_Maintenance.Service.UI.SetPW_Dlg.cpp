/*
 * Builds a small tool window with two masked password fields and one default button, and keeps the
 * accepted text in fPW. SetPW fills both fields before the dialog is shown. The button's handler
 * compares the fields, checks the character set, and only when both checks pass stores the text
 * and closes with accept(). After a cancel, PW() therefore still returns the value from before.
 */
#include "settings/VESK_Maintenance.Service.UI.SetPW_Dlg.h"

#include "platform/TextEncoding.h"
#include "settings/SettingsControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk::settings {

TSetPW_Dlg::TSetPW_Dlg(QWidget *owner) : QDialog(owner) {
  setObjectName(QStringLiteral("SetPW_Dlg"));
  setWindowTitle(QStringLiteral("Kennwort ändern"));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFont(SettingsFont(13));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  QFont field(QStringLiteral("Tahoma"));
  field.setPixelSize(11);
  field.setBold(true);
  auto makeEdit = [&](const char *name) {
    auto *e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    e->setEchoMode(QLineEdit::Password);
    e->setFixedWidth(234);
    e->setFont(field);
    return e;
  };
  layout->addWidget(new QLabel(QStringLiteral("Kennwort"), this));
  Edit1 = makeEdit("Edit1");
  layout->addWidget(Edit1);
  layout->addWidget(new QLabel(QStringLiteral("Wiederholung Kennwort"), this));
  Edit2 = makeEdit("Edit2");
  layout->addWidget(Edit2);
  auto *row = new QHBoxLayout;
  row->addStretch();
  Button1 = new QPushButton(QStringLiteral("Übernehmen"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setFixedSize(78, 25);
  Button1->setDefault(true);
  row->addWidget(Button1);
  layout->addLayout(row);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(Button1, &QPushButton::clicked, this, &TSetPW_Dlg::Button1Click);
}

void TSetPW_Dlg::SetPW(const std::string &value) {
  // A new dialog has an empty fPW and empty fields, so an empty value has nothing to change here.
  if (value == fPW) return;
  fPW = value;
  Edit1->setText(QString::fromStdString(value));
  Edit2->setText(QString::fromStdString(value));
}

void TSetPW_Dlg::Button1Click() {
  const std::string pw = Edit1->text().toStdString();
  if (Edit1->text() != Edit2->text()) {
    SettingsMessageDlg("Die Wiederholung des Passwortes stimmt\r\nnicht mit der vorherigen Eingabe überein!",
                       TSettingsDlgType::Error, sbOK);
    Edit1->setFocus();
    return;
  }
  // The text is checked as a whole: "€" exists in Windows-1252 and passes, one "Ł" refuses the
  // password and leaves the dialog open.
  if (!platform::IsCp1252Representable(pw)) {
    SettingsMessageDlg(kNotCp1252Text, TSettingsDlgType::Error, sbOK);
    Edit1->setFocus();
    return;
  }
  // Stored before accept(), because the caller reads PW() once the dialog has ended.
  fPW = pw;
  accept();
}

} // namespace vesk::settings
