#pragma once
// TVESKServicesGuardian_HelpForm: the help window ("VESKServicesGuardian - Hilfe") with the program's
// command line (GuardianHelpText). "Schließen" and closing the window end the application.
// Threads: GUI thread.

#include <QWidget>

class QLabel;
class QPushButton;

namespace vesk::guardian {

class TVESKServicesGuardian_HelpForm : public QWidget {
  Q_OBJECT
public:
  explicit TVESKServicesGuardian_HelpForm(QWidget *parent = nullptr);

  QLabel *Label1 = nullptr;
  QPushButton *Button1 = nullptr;

protected:
  void closeEvent(QCloseEvent *event) override;
};

} // namespace vesk::guardian
