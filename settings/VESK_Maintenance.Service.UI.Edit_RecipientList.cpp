/*
 * Edits a working copy of the recipients in a list widget and writes it back to the settings in
 * one step on OK. Selecting a row copies its text to the edit, and each change of the edit
 * recomputes which buttons are enabled, by comparing the trimmed text with the selected row. The
 * three list actions touch only the widget, so leaving by cancel needs no undo. The settings
 * object must outlive the dialog's use of it, as only its pointer is kept.
 */
#include "settings/VESK_Maintenance.Service.UI.Edit_RecipientList.h"

#include "config/VESK_Maintenance.BackupRestoreSettings.h"
#include "platform/TextEncoding.h"
#include "settings/SettingsControls.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk::settings {

Tfrm_Edit_RecipientList::Tfrm_Edit_RecipientList(QWidget *owner) : QDialog(owner) {
  setObjectName(QStringLiteral("frm_Edit_RecipientList"));
  setWindowTitle(QStringLiteral("Empfängerliste bearbeiten"));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFont(SettingsFont(12));
  setMinimumSize(315, 350);
  auto *layout = new QVBoxLayout(this);
  auto *group = new QGroupBox(QStringLiteral("Liste der Nachrichtenempfänger"), this);
  auto *inner = new QVBoxLayout(group);
  auto *note = new QLabel(QStringLiteral("Tragen Sie die E-Mail Adressen der Personen ein, welche nach der "
                                         "Durchführung von Sicherungsaktionen benachrichtigt werden sollen!"),
                          group);
  note->setWordWrap(true);
  note->setMargin(5);
  inner->addWidget(note);
  lb_AdressList = new QListWidget(group);
  lb_AdressList->setObjectName(QStringLiteral("lb_AdressList"));
  lb_AdressList->setFont(SettingsFont(12, true));
  inner->addWidget(lb_AdressList, 1);
  edt_Adress = new QLineEdit(group);
  edt_Adress->setObjectName(QStringLiteral("edt_Adress"));
  edt_Adress->setFont(SettingsFont(12, true));
  inner->addWidget(edt_Adress);
  auto *edits = new QHBoxLayout;
  btn_Replace = new QPushButton(QStringLiteral("Ersetzen"), group);
  btn_Add = new QPushButton(QStringLiteral("Hinzufügen"), group);
  btn_Delete = new QPushButton(QStringLiteral("Löschen"), group);
  for (QPushButton *b : {btn_Replace, btn_Add, btn_Delete}) {
    // Edit and list start empty, so there is nothing to add, replace or delete until
    // edt_AdressChange decides otherwise.
    b->setEnabled(false);
    // Buttons in a QDialog are auto-default, and Enter in the address edit would press one of
    // them.
    b->setAutoDefault(false);
    edits->addWidget(b);
  }
  edits->addStretch();
  inner->addLayout(edits);
  layout->addWidget(group, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  btn_Cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  btn_OK = new QPushButton(QStringLiteral("OK"), this);
  for (QPushButton *b : {btn_Cancel, btn_OK}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  // The minimum size set above is larger and wins, so the dialog opens no smaller than 315 by 350.
  resize(299, 316);
  // currentRowChanged also covers moves by keyboard and the changes of row made by the actions
  // below.
  connect(lb_AdressList, &QListWidget::currentRowChanged, this, &Tfrm_Edit_RecipientList::lb_AdressListClick);
  connect(edt_Adress, &QLineEdit::textChanged, this, &Tfrm_Edit_RecipientList::edt_AdressChange);
  connect(btn_Add, &QPushButton::clicked, this, &Tfrm_Edit_RecipientList::Action_Add_AdressExecute);
  connect(btn_Replace, &QPushButton::clicked, this, &Tfrm_Edit_RecipientList::Action_Replace_AdressExecute);
  connect(btn_Delete, &QPushButton::clicked, this, &Tfrm_Edit_RecipientList::Action_Delete_AdressExecute);
  connect(btn_OK, &QPushButton::clicked, this, &Tfrm_Edit_RecipientList::Action_OKExecute);
  connect(btn_Cancel, &QPushButton::clicked, this, &Tfrm_Edit_RecipientList::Action_CancelExecute);
}

// Replaces what the list held before. With null the list stays empty, and a later OK closes the
// dialog without storing.
void Tfrm_Edit_RecipientList::SetBackupRestoreSettings(config::TBackupRestoreSettings *value) {
  FBackupRestoreSettings = value;
  lb_AdressList->clear();
  if (!value) return;
  for (const std::string &r : value->Message_Default_Recipients())
    lb_AdressList->addItem(QString::fromStdString(r));
}

// The one place where the typed text is trimmed, so that enabling a button and carrying out its
// action judge the same text.
std::string Tfrm_Edit_RecipientList::editText() const {
  return platform::Trim(edt_Adress->text().toStdString());
}

void Tfrm_Edit_RecipientList::lb_AdressListClick() {
  QListWidgetItem *item = lb_AdressList->currentItem();
  edt_Adress->setText(item && lb_AdressList->count() > 0 ? item->text() : QString());
  // Called directly because setText emits textChanged only for a different text: moving between
  // two rows with the same address would otherwise leave the buttons as they were.
  edt_AdressChange();
}

// With "anna" selected and "anna" in the edit, add and delete are on; typing "anna2" turns delete
// off and replace on; an empty edit turns all three off. Delete thus needs the edit to show the
// very row it removes.
void Tfrm_Edit_RecipientList::edt_AdressChange() {
  const std::string text = editText();
  QListWidgetItem *item = lb_AdressList->currentItem();
  const bool selected = !text.empty() && lb_AdressList->count() > 0 && item != nullptr;
  const bool same = selected && platform::Trim(item->text().toStdString()) == text;
  btn_Add->setEnabled(!text.empty());
  btn_Replace->setEnabled(selected && !same);
  btn_Delete->setEnabled(selected && same);
}

void Tfrm_Edit_RecipientList::Action_Add_AdressExecute() {
  const std::string text = editText();
  if (text.empty()) return;
  lb_AdressList->addItem(QString::fromStdString(text));
  // Selecting the new row runs lb_AdressListClick, which rewrites the edit; that is why the text
  // was read beforehand.
  lb_AdressList->setCurrentRow(lb_AdressList->count() - 1);
  edt_Adress->setText(QString::fromStdString(text));
  edt_AdressChange();
}

void Tfrm_Edit_RecipientList::Action_Replace_AdressExecute() {
  const std::string text = editText();
  QListWidgetItem *item = lb_AdressList->currentItem();
  if (text.empty() || !item) return;
  item->setText(QString::fromStdString(text));
  // Changing an item's text does not change the current row, so no signal refreshes the buttons.
  // Row and edit now match, which turns replace off and delete on.
  edt_AdressChange();
}

void Tfrm_Edit_RecipientList::Action_Delete_AdressExecute() {
  // The method is public and can be called without its button, so it checks for a text and a row
  // itself.
  if (editText().empty() || lb_AdressList->currentRow() < 0) return;
  // takeItem hands the item over to the caller, who has to delete it.
  delete lb_AdressList->takeItem(lb_AdressList->currentRow());
  // Shows the row that is current after the removal; when the last one is gone, the edit is
  // cleared and all three buttons go off.
  lb_AdressListClick();
}

void Tfrm_Edit_RecipientList::Action_OKExecute() {
  if (FBackupRestoreSettings) {
    std::vector<std::string> lines;
    for (int i = 0; i < lb_AdressList->count(); ++i)
      lines.push_back(lb_AdressList->item(i)->text().toStdString());
    // Replaces the whole list in the order shown, and an empty list is stored as well.
    FBackupRestoreSettings->SetMessage_Default_Recipients(lines);
  }
  accept();
}

} // namespace vesk::settings
