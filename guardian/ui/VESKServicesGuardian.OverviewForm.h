#pragma once
// TVESK_ServicesGuardian_OverviewForm: the overview of the monitored services ("Status überwachter
// VESK-Dienste"). One row per entry of the list as it was when the window opened (its model,
// TVESK_ServicesGuardian_OverviewModel): the mark is bit 0 of the entry's State, then the service's
// name, its executable's file version and the executable's path; a selected row shows the service's
// description below the list.
//
// Marks: a plain click or the space key changes nothing (the mark goes back); a Ctrl+click stores the
// new mark at once. A mark that cannot be stored (the save failed, or the entry has left the list)
// goes back and an error box says why. The context menu's "Einstellungen..." is enabled for a
// selected row of a service with a settings window (bit 1 of its Properties) and starts that
// service's executable with "/CONFIGSERVICE"; an executable that cannot be started gives an error
// box. "Schließen" and closing the window end the application.
//
// Threads: GUI thread. The constructor reads the list (RefreshList) and raises its key store error.

#include "base/qv_VerInfo.h"
#include "base/ui/qv_VerInfoLabel.h"
#include "guardian/VESKServicesGuardian.OverviewModel.h"

#include <QWidget>

#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vesk::guardian {

class TVESK_ServicesGuardian_OverviewForm : public QWidget {
  Q_OBJECT
public:
  explicit TVESK_ServicesGuardian_OverviewForm(QWidget *parent = nullptr);
  ~TVESK_ServicesGuardian_OverviewForm() override;

  void RefreshList();
  void ShowDescription(int row);
  const TVESK_ServicesGuardian_OverviewModel &Model() const { return FModel; }

  // Enables act_CallConfig for the selection (the context menu does this before it shows).
  void pm_ServicePopup();
  void act_CallConfigExecute();

  QTreeWidget *lv_MonitoredServices = nullptr;
  QPlainTextEdit *Memo1 = nullptr;
  QMenu *pm_Service = nullptr;
  QAction *act_CallConfig = nullptr;
  std::unique_ptr<base::TVerInfo> VerInfo1;             // the running program's version record
  base::TVersionInfoLabel *VersionInfoLabel1 = nullptr; // file version
  base::TVersionInfoLabel *VersionInfoLabel2 = nullptr; // file description
  base::TVersionInfoLabel *VersionInfoLabel3 = nullptr; // legal notice, "© %s"
  QLabel *Label4 = nullptr;
  QPushButton *Button1 = nullptr;

protected:
  void closeEvent(QCloseEvent *event) override;

private:
  void lv_MonitoredServicesItemChecked(QTreeWidgetItem *item, int column);
  void lv_MonitoredServicesSelectItem();
  void showContextMenu(const QPoint &at);
  void putMarkBack(QTreeWidgetItem *item, bool checked);
  int selectedRow() const;
  QWidget *makeVersionBand();

  TVESK_ServicesGuardian_OverviewModel FModel;
  bool FResetCheck = false;
  bool FRefresh = false;
};

} // namespace vesk::guardian
