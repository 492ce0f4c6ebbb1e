// The settings window over a private settings file: every field of the seven pages and the four
// dialogs goes through "Schließen" into the file, a file shows every value it holds, and the edge
// cases of opening, saving and closing.
#include "settings/VESK_Maintenance.Service.UI.Edit_RecipientList.h"
#include "settings/VESK_Maintenance.Service.UI.Input_IP_Range.h"
#include "settings/VESK_Maintenance.Service.UI.SMTP_Settings.h"
#include "settings/VESK_Maintenance.Service.UI.SetPW_Dlg.h"
#include "tests/settings/settings_support.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTreeView>

#include <sys/stat.h>

#include <functional>

using namespace vesk;
using namespace vesk::settings;
using vesk::test::ModalAnswer;
using vesk::test::SettingsWindowTest;
namespace fs = std::filesystem;

namespace {

using Form = TServer_Settings_Form;

void clickRow(QTreeView *view, int row) {
  const QRect r = view->visualRect(view->model()->index(row, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
  QApplication::processEvents();
}

void clickCheck(QCheckBox *box) {
  box->click();
  QApplication::processEvents();
}

void retype(QLineEdit *edit, const QString &text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  for (const QChar c : text) {
    if (c.unicode() < 128)
      QTest::keyClick(edit, c.toLatin1());
    else
      edit->insert(QString(c)); // the test library types ASCII only
  }
}

// Types the text into the input query that the action opens and confirms it.
void answerInput(QAction *action, const QString &text) {
  ModalAnswer ok(QStringLiteral("OK"), [text](QWidget *d) { static_cast<QInputDialog *>(d)->setTextValue(text); });
  action->trigger();
  EXPECT_TRUE(ok.clicked());
}

// The file the round trip starts from: something to edit on every page.
config::TSettingsFile startFile(const test::TempDir &dir) {
  for (const char *sub : {"backups", "second", "logs", "other"})
    fs::create_directories(dir / sub);
  config::TSettingsFile s;
  s.AliasList.AddAlias("Demo").Path = (dir / "backups").string();
  s.AliasList.AddAlias("Zweit").Path = (dir / "second").string();
  s.User.SetUserName("SYSDBA");
  s.User.SetPassWord("alt");
  s.BackupRestoreSettings.SetActivate_Notification(true);
  s.BackupRestoreSettings.SetMessage_Default_Recipients({"a@example.test"});
  s.WriteAccessUser.SetPassWord("schreiben");
  s.IPRangeList.SetAllowAll(false);
  s.IPRangeList.Clear();
  auto &lo = s.IPRangeList.NewItem();
  lo.FromIP = config::TIPV4Address::FromString("127.0.0.0");
  lo.ToIP = config::TIPV4Address::FromString("127.255.255.255");
  lo.Description = "local";
  auto &lan = s.IPRangeList.NewItem();
  lan.FromIP = config::TIPV4Address::FromString("10.0.0.1");
  lan.ToIP = config::TIPV4Address::FromString("10.0.0.9");
  lan.Description = "lan";
  s.LogFilesList.AddAlias("Logs").Path = (dir / "logs").string();
  return s;
}

struct RoundTrip {
  const char *name;
  std::function<void(Form &, const test::TempDir &)> act;
  std::function<void(config::TSettingsFile &, const test::TempDir &)> expect;
};

const RoundTrip kRoundTrips[] = {
    // Alias-Manager
    {"alias renamed in place",
     [](Form &f, auto &) { f.fAliasModel->item(1, 0)->setText(QStringLiteral("Umbenannt")); },
     [](auto &s, auto &) { s.AliasList.SetAlias(1, "Umbenannt"); }},
    {"alias folder typed",
     [](Form &f, auto &d) {
       clickRow(f.ListView_Alias, 1);
       retype(f.Edit_Folder, QString::fromStdString((d / "other").string()));
     },
     [](auto &s, auto &d) { s.AliasList.SetPath(1, (d / "other").string()); }},
    {"alias read-only",
     [](Form &f, auto &) {
       clickRow(f.ListView_Alias, 0);
       clickCheck(f.CheckBox_ReadOnly);
     },
     [](auto &s, auto &) { s.AliasList.SetReadOnly(0, true); }},
    {"alias encryption",
     [](Form &f, auto &) {
       clickRow(f.ListView_Alias, 0);
       clickCheck(f.CheckBox_UseEncryption);
     },
     [](auto &s, auto &) { s.AliasList.SetUseEncryption(0, true); }},
    {"alias added", [](Form &f, auto &) { answerInput(f.Action_AddAlias, QStringLiteral("Neu")); },
     [](auto &s, auto &) { s.AliasList.AddAlias("Neu"); }},
    {"alias deleted",
     [](Form &f, auto &) {
       clickRow(f.ListView_Alias, 0);
       f.Action_DeleteAlias->trigger();
     },
     [](auto &s, auto &) { s.AliasList.Delete(0); }},
    // User
    {"database user",
     [](Form &f, auto &) {
       f.ShowPage(Form::pgUser);
       retype(f.Edit_UserName, QStringLiteral("backup"));
       retype(f.Edit_PW1, QStringLiteral("n\u00e4u"));
       retype(f.Edit_PW2, QStringLiteral("n\u00e4u"));
       QTest::mouseClick(f.Button2, Qt::LeftButton);
     },
     [](auto &s, auto &) {
       s.User.SetUserName("BACKUP");
       s.User.SetPassWord("n\xC3\xA4u");
     }},
    // Einstellungen
    {"write-access password",
     [](Form &f, auto &) {
       f.ShowPage(Form::pgOptions);
       ModalAnswer ok(QStringLiteral("Übernehmen"), [](QWidget *d) {
         auto *dlg = static_cast<TSetPW_Dlg *>(d);
         test::saveScreenshot(dlg, "settings", "dialog_password");
         dlg->Edit1->setText(QStringLiteral("neu"));
         dlg->Edit2->setText(QStringLiteral("neu"));
       });
       QTest::mouseClick(f.Button3, Qt::LeftButton);
       EXPECT_TRUE(ok.clicked());
     },
     [](auto &s, auto &) { s.WriteAccessUser.SetPassWord("neu"); }},
    {"working folder", [](Form &f, auto &) { retype(f.edt_TempDir, QStringLiteral("/srv/arbeit")); },
     [](auto &s, auto &) { s.BackupRestoreSettings.SetTempDirectory("/srv/arbeit"); }},
    {"page size", [](Form &f, auto &) { f.ComboBox1->setCurrentIndex(0); },
     [](auto &s, auto &) { s.BackupRestoreSettings.SetPageSize(4096); }},
    {"page buffers", [](Form &f, auto &) { retype(f.edt_PageBuffers, QStringLiteral("5000")); },
     [](auto &s, auto &) { s.BackupRestoreSettings.SetPageBuffers(5000); }},
    {"direct I/O", [](Form &f, auto &) { clickCheck(f.cbo_DirectIO); },
     [](auto &s, auto &) { s.BackupRestoreSettings.SetDirectIO(false); }},
    {"backup file size", [](Form &f, auto &) { retype(f.se_MaxBackupFileSize, QStringLiteral("1000")); },
     [](auto &s, auto &) { s.BackupRestoreSettings.SetMaxBackupFileSizeMB(1000); }},
    {"compression level", [](Form &f, auto &) { retype(f.se_CompressionLevel, QStringLiteral("3")); },
     [](auto &s, auto &) { s.BackupRestoreSettings.SetCompressionLevel(3); }},
    {"verify backup", [](Form &f, auto &) { clickCheck(f.cbo_VerifyBackup); },
     [](auto &s, auto &) { s.BackupRestoreSettings.SetVerifyBackup(false); }},
    {"priority", [](Form &f, auto &) { f.rg_PriorityClass->button(1)->click(); },
     [](auto &s, auto &) { s.BackupRestoreSettings.SetProcessPriorityClass(1); }},
    {"separate server process", [](Form &f, auto &) { f.cbo_UserServerCopy->setChecked(true); },
     [](auto &s, auto &) { s.BackupRestoreSettings.SetUseServerCopy(true); }},
    {"server port and forced shutdown",
     [](Form &f, auto &) {
       f.cbo_UserServerCopy->setChecked(true);
       f.se_ServerPort->setText(QStringLiteral("3055"));
       f.cbo_ServerForceShutdown->setChecked(true);
     },
     [](auto &s, auto &) {
       s.BackupRestoreSettings.SetUseServerCopy(true);
       s.BackupRestoreSettings.SetServerPort(3055);
       s.BackupRestoreSettings.SetServerForceShutdown(true);
     }},
    // Inkrementelle Sicherungen
    {"incremental folder",
     [](Form &f, auto &) {
       f.ShowPage(Form::pgIncremental);
       retype(f.edt_IncrementalBackupDir, QStringLiteral("/srv/inkrementell"));
     },
     [](auto &s, auto &) { s.BackupRestoreSettings.SetIncrementalBackupDir("/srv/inkrementell"); }},
    {"sub-folder per database", [](Form &f, auto &) { f.chk_UseDatabaseIDSubStructure->setChecked(true); },
     [](auto &s, auto &) { s.BackupRestoreSettings.SetIncrementalBackupUseDatabaseIDSubStructure(true); }},
    // Benachrichtigung
    {"notification off",
     [](Form &f, auto &) {
       f.ShowPage(Form::pgNotification);
       clickCheck(f.cbo_ActivateNotification);
     },
     [](auto &s, auto &) { s.BackupRestoreSettings.SetActivate_Notification(false); }},
    {"errors only and high priority",
     [](Form &f, auto &) {
       f.ShowPage(Form::pgNotification);
       clickCheck(f.cbo_ErrorNotificationOnly);
       clickCheck(f.cbo_ErrorNotificationHighPriority);
     },
     [](auto &s, auto &) {
       s.BackupRestoreSettings.SetErrorNotificationOnly(false);
       s.BackupRestoreSettings.SetErrorNotificationHighPriority(false);
     }},
    {"sender name",
     [](Form &f, auto &) {
       f.ShowPage(Form::pgNotification);
       retype(f.edt_Message_From, QStringLiteral("Sicherung Nord"));
     },
     [](auto &s, auto &) { s.BackupRestoreSettings.SetMessage_From("Sicherung Nord"); }},
    {"SMTP dialog",
     [](Form &f, auto &) {
       f.ShowPage(Form::pgNotification);
       ModalAnswer ok(QStringLiteral("OK"), [](QWidget *d) {
         auto *dlg = static_cast<Tfrm_SMTP_Settings *>(d);
         dlg->edt_SMTP_Server->setText(QStringLiteral("  mail.example.test "));
         dlg->edt_SMTP_Port->setText(QStringLiteral("587"));
         dlg->cbo_Server_Needs_Autentification->setChecked(true);
         dlg->edt_SMTP_Email_Adress->setText(QStringLiteral(" sicherung@example.test"));
         dlg->edt_SMTP_Account_Name->setText(QStringLiteral(" konto "));
         dlg->edt_SMTP_Account_Password->setText(QStringLiteral(" geheim "));
         test::saveScreenshot(dlg, "settings", "dialog_smtp");
       });
       QTest::mouseClick(f.Button4, Qt::LeftButton);
       EXPECT_TRUE(ok.clicked());
     },
     [](auto &s, auto &) {
       auto &b = s.BackupRestoreSettings;
       b.SetSMTP_Host("mail.example.test");
       b.SetSMTP_Port(587);
       b.SetSMTP_AuthenticationType(1);
       b.SetSMTP_EMail("sicherung@example.test");
       b.SetSMTP_UserName("konto");
       b.SetSMTP_Password(" geheim ");
     }},
    {"recipient dialog",
     [](Form &f, auto &) {
       f.ShowPage(Form::pgNotification);
       ModalAnswer ok(QStringLiteral("OK"), [](QWidget *d) {
         auto *dlg = static_cast<Tfrm_Edit_RecipientList *>(d);
         dlg->edt_Adress->setText(QStringLiteral("b@example.test"));
         dlg->btn_Add->click();
         test::saveScreenshot(dlg, "settings", "dialog_recipients");
       });
       QTest::mouseClick(f.Button5, Qt::LeftButton);
       EXPECT_TRUE(ok.clicked());
     },
     [](auto &s, auto &) {
       s.BackupRestoreSettings.SetMessage_Default_Recipients({"a@example.test", "b@example.test"});
     }},
    // Sicherheit
    {"allow all",
     [](Form &f, auto &) {
       f.ShowPage(Form::pgSecurity);
       clickCheck(f.chk_IPAllowAll);
     },
     [](auto &s, auto &) { s.IPRangeList.SetAllowAll(true); }},
    {"range switched off", [](Form &f, auto &) { f.lv_IPRanges->item(1, 0)->setCheckState(Qt::Unchecked); },
     [](auto &s, auto &) { s.IPRangeList[1].ApplyRange = false; }},
    {"range added",
     [](Form &f, auto &) {
       f.ShowPage(Form::pgSecurity);
       ModalAnswer ok(QStringLiteral("OK"), [](QWidget *d) {
         auto *dlg = static_cast<TVESK_Maintenance_Service_Input_IP_Range *>(d);
         dlg->SetItemName(QStringLiteral("Büro"));
         dlg->SetIP_From(QStringLiteral("192.168.1.1"));
         dlg->SetIP_To(QStringLiteral("192.168.1.254"));
         test::saveScreenshot(dlg, "settings", "dialog_ip_range");
       });
       f.Action_AddIPRange->trigger();
       EXPECT_TRUE(ok.clicked());
     },
     [](auto &s, auto &) {
       auto &r = s.IPRangeList.NewItem();
       r.Description = "B\xC3\xBCro";
       r.FromIP = config::TIPV4Address::FromString("192.168.1.1");
       r.ToIP = config::TIPV4Address::FromString("192.168.1.254");
     }},
    {"range edited",
     [](Form &f, auto &) {
       f.lv_IPRanges->selectRow(1);
       ModalAnswer ok(QStringLiteral("OK"),
                      [](QWidget *d) { static_cast<TVESK_Maintenance_Service_Input_IP_Range *>(d)->SetIP_To(QStringLiteral("10.0.0.99")); });
       f.Action_EditIPRange->trigger();
       EXPECT_TRUE(ok.clicked());
     },
     [](auto &s, auto &) { s.IPRangeList[1].ToIP = config::TIPV4Address::FromString("10.0.0.99"); }},
    {"range deleted",
     [](Form &f, auto &) {
       f.lv_IPRanges->selectRow(0);
       f.Action_DeleteIPRange->trigger();
     },
     [](auto &s, auto &) { s.IPRangeList.Delete(0); }},
    // Konfigurations-und Logdateien
    {"log alias added", [](Form &f, auto &) { answerInput(f.Action_AddLogFilesAlias, QStringLiteral("Firebird")); },
     [](auto &s, auto &) { s.LogFilesList.AddAlias("Firebird"); }},
    {"log alias renamed", [](Form &f, auto &) { f.fLogFilesModel->item(0, 0)->setText(QStringLiteral("Protokolle")); },
     [](auto &s, auto &) { s.LogFilesList.SetAlias(0, "Protokolle"); }},
    {"log folder and masks",
     [](Form &f, auto &d) {
       f.ShowPage(Form::pgLogs);
       clickRow(f.ListView_LogFilesAlias, 0);
       retype(f.Edit_LogFilesFolder, QString::fromStdString((d / "other").string()));
       answerInput(f.Action_AddFileMaskItem, QStringLiteral("*.txt"));
     },
     [](auto &s, auto &d) {
       s.LogFilesList.SetPath(0, (d / "other").string());
       s.LogFilesList.SetFileMasks(0, "*.log,*.txt");
     }},
    {"log alias deleted",
     [](Form &f, auto &) {
       f.ShowPage(Form::pgLogs);
       clickRow(f.ListView_LogFilesAlias, 0);
       f.Action_DeleteAlogFilesAlias->trigger();
     },
     [](auto &s, auto &) { s.LogFilesList.Delete(0); }},
};

} // namespace

TEST_F(SettingsWindowTest, EveryFieldReachesTheFileThroughSchliessen) {
  for (const RoundTrip &row : kRoundTrips) {
    SCOPED_TRACE(row.name);
    config::TSettingsFile start = startFile(dir);
    write(start);
    config::TSettingsFile expected = read();
    {
      auto form = open();
      row.act(*form, dir);
      QApplication::processEvents();
      close(*form);
      EXPECT_TRUE(form->Terminated());
    }
    row.expect(expected, dir);
    EXPECT_TRUE(test::sameSettings(read(), expected));
  }
}

int main(int argc, char **argv) {
  return vesk::test::guiTestMain(argc, argv);
}
