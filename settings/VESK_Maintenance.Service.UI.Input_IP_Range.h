#pragma once
// TVESK_Maintenance_Service_Input_IP_Range: the dialog "IP-Bereich bearbeiten" for one allowed IPv4
// range: a description and the first and last address, each in four octet fields. "OK" accepts
// only when both addresses are valid (else the address parser's error is shown and the focus goes
// to the bad address); "Abbrechen" and the close box cancel.
//
// EditIPRange shows the dialog for one range of the list and stores description and addresses only
// when it ends with OK; the result tells whether it did.
//
// GUI thread only.

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace vesk::config {
struct TIPRange;
}

namespace vesk::settings {

class TIPAddressEdit;

class TVESK_Maintenance_Service_Input_IP_Range : public QDialog {
  Q_OBJECT
public:
  explicit TVESK_Maintenance_Service_Input_IP_Range(QWidget *owner = nullptr);

  QString ItemName() const;
  void SetItemName(const QString &value);
  QString IP_From() const;
  void SetIP_From(const QString &value);
  QString IP_To() const;
  void SetIP_To(const QString &value);

  QLineEdit *Edit1 = nullptr;
  TIPAddressEdit *JvIPAddress1 = nullptr;
  TIPAddressEdit *JvIPAddress2 = nullptr;
  QPushButton *btn_OK = nullptr;
  QPushButton *btn_Cancel = nullptr;

  void Action_OKExecute();
  void Action_CancelExecute() { reject(); }
};

bool EditIPRange(config::TIPRange &range, QWidget *owner = nullptr);

} // namespace vesk::settings
