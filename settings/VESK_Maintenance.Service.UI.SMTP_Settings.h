#pragma once
// Tfrm_SMTP_Settings: the dialog "SMTP Einstellungen" over the window's backup and restore settings
// (not owned). Setting BackupRestoreSettings fills the fields; "OK" checks the port (a number 1 to
// 65535, else MO_Invalid_PortNo and the focus on the port, nothing stored), then stores host,
// account name and e-mail trimmed, the password as typed and the authentication flag; "Abbrechen"
// and the close box store nothing. The port field takes digits, control characters and blanks only;
// Enter moves the focus on unless a button has it.
//
// GUI thread only.

#include "base/MessageCntr.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vesk::config {
class TBackupRestoreSettings;
}

namespace vesk::settings {

class Tfrm_SMTP_Settings : public QDialog {
  Q_OBJECT
public:
  explicit Tfrm_SMTP_Settings(QWidget *owner = nullptr);
  ~Tfrm_SMTP_Settings() override;

  config::TBackupRestoreSettings *BackupRestoreSettings() const { return FBackupRestoreSettings; }
  void SetBackupRestoreSettings(config::TBackupRestoreSettings *value);

  QLineEdit *edt_SMTP_Server = nullptr;
  QLineEdit *edt_SMTP_Port = nullptr;
  QCheckBox *cbo_Server_Needs_Autentification = nullptr;
  QLineEdit *edt_SMTP_Email_Adress = nullptr;
  QLineEdit *edt_SMTP_Account_Name = nullptr;
  QLineEdit *edt_SMTP_Account_Password = nullptr;
  QPushButton *btn_OK = nullptr;
  QPushButton *btn_Cancel = nullptr;

  base::TComponent Components{nullptr};
  base::TMessageList *ML = nullptr;
  base::TMessageObject *MO_Invalid_PortNo = nullptr;

  void Action_OKExecute();
  void Action_CancelExecute() { reject(); }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  config::TBackupRestoreSettings *FBackupRestoreSettings = nullptr;
};

} // namespace vesk::settings
