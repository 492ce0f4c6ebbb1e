#pragma once
// Tfrm_Edit_RecipientList: the dialog "Empfängerliste bearbeiten" over the window's backup and
// restore settings (not owned). Setting BackupRestoreSettings copies the recipients into the list;
// the edit below adds, replaces or deletes addresses (each button enabled only where it does
// something); "OK" stores the list, "Abbrechen" and the close box keep the old recipients. Any text
// that is not empty after trimming is an address; duplicates are allowed.
//
// GUI thread only.

#include <QDialog>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace vesk::config {
class TBackupRestoreSettings;
}

namespace vesk::settings {

class Tfrm_Edit_RecipientList : public QDialog {
  Q_OBJECT
public:
  explicit Tfrm_Edit_RecipientList(QWidget *owner = nullptr);

  config::TBackupRestoreSettings *BackupRestoreSettings() const { return FBackupRestoreSettings; }
  void SetBackupRestoreSettings(config::TBackupRestoreSettings *value);

  QListWidget *lb_AdressList = nullptr;
  QLineEdit *edt_Adress = nullptr;
  QPushButton *btn_Replace = nullptr;
  QPushButton *btn_Add = nullptr;
  QPushButton *btn_Delete = nullptr;
  QPushButton *btn_Cancel = nullptr;
  QPushButton *btn_OK = nullptr;

  void lb_AdressListClick();
  void edt_AdressChange();
  void Action_Add_AdressExecute();
  void Action_Replace_AdressExecute();
  void Action_Delete_AdressExecute();
  void Action_OKExecute();
  void Action_CancelExecute() { reject(); }

private:
  std::string editText() const;
  config::TBackupRestoreSettings *FBackupRestoreSettings = nullptr;
};

} // namespace vesk::settings
