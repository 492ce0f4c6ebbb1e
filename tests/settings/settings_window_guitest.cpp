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
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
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

// Finds the click position from the layout: visualRect() gives the row's first cell in viewport
// coordinates, so the click goes to the viewport and not to the view itself. The row has to exist
// and be laid out, which is why callers switch to the page of the log-file list before they click
// there.
void clickRow(QTreeView *view, int row) {
  const QRect r = view->visualRect(view->model()->index(row, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
  QApplication::processEvents();
}

// Toggles, it does not set: the outcome depends on the state the box had before. click() does
// nothing on a disabled box. Rows that use it therefore rely on the start file, for example
// notification is on there and one click turns it off.
void clickCheck(QCheckBox *box) {
  box->click();
  QApplication::processEvents();
}

// Replaces the text through key events, so that the field's own handling of typed input
// (validators, textEdited, upper case) takes part; setText() would pass it by. "näu" becomes a key
// press for n, an insert() for ä and a key press for u.
void retype(QLineEdit *edit, const QString &text) {
  edit->setFocus();
  // Without the selection, Delete would take away at most one character and the new text would
  // join the old one.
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
  // Has to exist before trigger(): the query is modal, so trigger() comes back only when something
  // has closed it. The cast relies on the action opening a QInputDialog.
  ModalAnswer ok(QStringLiteral("OK"),
                 [text](QWidget *d) { static_cast<QInputDialog *>(d)->setTextValue(text); });
  action->trigger();
  EXPECT_TRUE(ok.clicked());
}

// The file the round trip starts from: something to edit on every page.
config::TSettingsFile startFile(const test::TempDir &dir) {
  // The folders really exist, so aliases point to something usable. No alias uses "other"; it is
  // the target for the rows that change a folder. create_directories() accepts folders that are
  // already there, which matters because the rows share one directory.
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
  // A fresh list already holds one range. Without Clear() the two ranges below would not have the
  // indexes 0 and 1 that the round trips use.
  s.IPRangeList.Clear();
  auto &lo = s.IPRangeList.NewItem();
  lo.FromIP = config::TIPV4Address::FromString("127.0.0.0");
  lo.ToIP = config::TIPV4Address::FromString("127.255.255.255");
  lo.Description = "local";
  // The first entry is completely filled before the second is made, so nothing depends on the
  // first reference staying valid while the list grows.
  auto &lan = s.IPRangeList.NewItem();
  lan.FromIP = config::TIPV4Address::FromString("10.0.0.1");
  lan.ToIP = config::TIPV4Address::FromString("10.0.0.9");
  lan.Description = "lan";
  s.LogFilesList.AddAlias("Logs").Path = (dir / "logs").string();
  return s;
}

// One change, described twice: act makes it through the widgets, expect makes it directly on the
// settings object. Since the complete files are compared afterwards, expect has to name everything
// that changes; a side effect on another block fails the row as well.
struct RoundTrip {
  const char *name;
  std::function<void(Form &, const test::TempDir &)> act;
  std::function<void(config::TSettingsFile &, const test::TempDir &)> expect;
};

// The rows do not build on each other: the start file is written again for each. Indexes therefore
// refer to startFile(): aliases 0 "Demo" and 1 "Zweit", ranges 0 "local" and 1 "lan", log alias 0
// "Logs". A change there shifts the meaning of the rows here.
const RoundTrip kRoundTrips[] = {
    // Alias-Manager
    {"alias renamed in place",
     [](Form &f, auto &) { f.fAliasModel->item(1, 0)->setText(QStringLiteral("Umbenannt")); },
     [](auto &s, auto &) { s.AliasList.SetAlias(1, "Umbenannt"); }},
    {"alias folder typed",
     [](Form &f, auto &d) {
       // The folder field belongs to the selected alias, so the row is clicked before the text is
       // typed; the expected change is at the same index 1.
       clickRow(f.ListView_Alias, 1);
       retype(f.Edit_Folder, QString::fromStdString((d / "other").string()));
     },
     [](auto &s, auto &d) { s.AliasList.SetPath(1, (d / "other").string()); }},
    {"alias read-only",
     [](Form &f, auto &) {
       // "Demo" starts without read-only, so one click switches it on.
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
       // Deletes the first of two entries, so "Zweit" has to move up to index 0 with its folder.
       clickRow(f.ListView_Alias, 0);
       f.Action_DeleteAlias->trigger();
     },
     [](auto &s, auto &) { s.AliasList.Delete(0); }},
    // User
    {"database user",
     [](Form &f, auto &) {
       f.ShowPage(Form::pgUser);
       // Typed in lower case on purpose: the field turns it into upper case, hence "BACKUP" in the
       // expectation.
       retype(f.Edit_UserName, QStringLiteral("backup"));
       retype(f.Edit_PW1, QStringLiteral("n\u00e4u"));
       retype(f.Edit_PW2, QStringLiteral("n\u00e4u"));
       // This button compares the two passwords and reports a mismatch, so both fields have to be
       // filled before it is pressed.
       QTest::mouseClick(f.Button2, Qt::LeftButton);
     },
     [](auto &s, auto &) {
       s.User.SetUserName("BACKUP");
       // The settings object takes UTF-8, where ä (U+00E4) is the two bytes C3 A4. The last escape
       // ends at "u" because that is no hex digit; a letter from a to f in its place would be read
       // as part of the escape.
       s.User.SetPassWord("n\xC3\xA4u");
     }},
    // Einstellungen
    {"write-access password",
     [](Form &f, auto &) {
       f.ShowPage(Form::pgOptions);
       // Set up before the button is pressed, because the click does not return while the dialog
       // is open. The function fills the dialog first, then the button with the given caption is
       // pressed.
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
       // Three values change in this row, so the expectation names all three. setChecked() sets
       // the state whatever it was before, unlike clickCheck().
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
       // The start file has notification switched on, so this click switches it off.
       clickCheck(f.cbo_ActivateNotification);
     },
     [](auto &s, auto &) { s.BackupRestoreSettings.SetActivate_Notification(false); }},
    {"errors only and high priority",
     [](Form &f, auto &) {
       f.ShowPage(Form::pgNotification);
       // Both boxes start checked, as the settings object has them by default, so one click each
       // leads to false.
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
         // The blanks around the texts are part of the test: server, mail address and account name
         // are expected without them, the password with them, since a blank can belong to a
         // password.
         dlg->edt_SMTP_Server->setText(QStringLiteral("  mail.example.test "));
         dlg->edt_SMTP_Port->setText(QStringLiteral("587"));
         // Stored as authentication type 1, not as a yes or no.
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
       // Switches "allow all" from off to on. The expectation changes nothing else, so the two
       // ranges must stay in the file although they no longer matter.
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
       // The new range is appended behind the two of the start file. ApplyRange is not set here,
       // so the dialog has to deliver the same default as NewItem().
       auto &r = s.IPRangeList.NewItem();
       r.Description = "B\xC3\xBCro";
       r.FromIP = config::TIPV4Address::FromString("192.168.1.1");
       r.ToIP = config::TIPV4Address::FromString("192.168.1.254");
     }},
    {"range edited",
     [](Form &f, auto &) {
       f.lv_IPRanges->selectRow(1);
       ModalAnswer ok(QStringLiteral("OK"), [](QWidget *d) {
         static_cast<TVESK_Maintenance_Service_Input_IP_Range *>(d)->SetIP_To(QStringLiteral("10.0.0.99"));
       });
       f.Action_EditIPRange->trigger();
       EXPECT_TRUE(ok.clicked());
     },
     [](auto &s, auto &) { s.IPRangeList[1].ToIP = config::TIPV4Address::FromString("10.0.0.99"); }},
    {"range deleted",
     [](Form &f, auto &) {
       // Removes "local"; "lan" has to move up to index 0.
       f.lv_IPRanges->selectRow(0);
       f.Action_DeleteIPRange->trigger();
     },
     [](auto &s, auto &) { s.IPRangeList.Delete(0); }},
    // Konfigurations-und Logdateien
    {"log alias added",
     [](Form &f, auto &) { answerInput(f.Action_AddLogFilesAlias, QStringLiteral("Firebird")); },
     [](auto &s, auto &) { s.LogFilesList.AddAlias("Firebird"); }},
    {"log alias renamed",
     [](Form &f, auto &) { f.fLogFilesModel->item(0, 0)->setText(QStringLiteral("Protokolle")); },
     [](auto &s, auto &) { s.LogFilesList.SetAlias(0, "Protokolle"); }},
    {"log folder and masks",
     [](Form &f, auto &d) {
       f.ShowPage(Form::pgLogs);
       // The folder and the mask both apply to the selected log alias, so the selection comes
       // before either edit.
       clickRow(f.ListView_LogFilesAlias, 0);
       retype(f.Edit_LogFilesFolder, QString::fromStdString((d / "other").string()));
       answerInput(f.Action_AddFileMaskItem, QStringLiteral("*.txt"));
     },
     [](auto &s, auto &d) {
       s.LogFilesList.SetPath(0, (d / "other").string());
       // startFile() sets no masks, so "*.log" is the default of a new alias. The added mask goes
       // behind it, separated by a comma.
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

// Runs each row through a complete cycle: write the start file, open the window, act, press
// "Schließen", then compare the file with the start settings changed by expect.
TEST_F(SettingsWindowTest, EveryFieldReachesTheFileThroughSchliessen) {
  for (const RoundTrip &row : kRoundTrips) {
    SCOPED_TRACE(row.name);
    config::TSettingsFile start = startFile(dir);
    write(start);
    // Read back from the file and not copied from start, so that whatever saving and loading do to
    // the values is contained in both sides of the comparison.
    config::TSettingsFile expected = read();
    {
      // The inner block destroys the window before the file is read, so the comparison sees the
      // state after the window has gone completely.
      auto form = open();
      row.act(*form, dir);
      // Lets events that the action has queued arrive before the window is closed.
      QApplication::processEvents();
      close(*form);
      // A refused save would leave the window open. This check tells that case apart from a save
      // that wrote a wrong value.
      EXPECT_TRUE(form->Terminated());
    }
    row.expect(expected, dir);
    EXPECT_TRUE(test::sameSettings(read(), expected));
  }
}

namespace {

// Answers the next message box with `caption` and keeps its text.
struct MessageAnswer {
  // The callback holds a pointer to this object, so the object has to stay where it was made and
  // must not be copied or moved. If the dialog is not a QMessageBox, text stays empty. The
  // optional function runs after the text is kept and before the button is pressed.
  explicit MessageAnswer(const QString &caption, std::function<void(QWidget *)> before = {})
      : answer(caption, [this, before](QWidget *d) {
          if (auto *box = qobject_cast<QMessageBox *>(d)) text = box->text();
          if (before) before(d);
        }) {}
  // Declared before answer, so it is constructed before the callback that writes to it exists and
  // destroyed after that callback's owner.
  QString text;
  ModalAnswer answer;
};

// Chooses the file in the next file dialog and presses its accept button ("Öffnen", "Speichern"),
// which is enabled only once a file is chosen.
class FileDialogAnswer {
public:
  // Starts polling at once, so it has to be made before the call that opens the file dialog. The
  // polls run in the event loop of that modal dialog while the caller is blocked.
  explicit FileDialogAnswer(const fs::path &file) : state_(std::make_shared<State>()) {
    state_->file = QString::fromStdString(file.string());
    poll(state_);
  }
  bool clicked() const { return state_->clicked; }

private:
  // Shared between this object and the pending timer callback: a poll that fires after the object
  // has gone still finds its state.
  struct State {
    QString file;
    bool chosen = false, clicked = false;
    int polls = 0;
  };
  // Each poll is a single shot that starts the next one. It ends with the press of the button or
  // after 2000 polls of 10 ms, about 20 seconds; clicked() then stays false and the test fails at
  // its own check.
  static void poll(std::shared_ptr<State> s) {
    QTimer::singleShot(10, qApp, [s] {
      if (auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
        // Only once: the dialog needs time to take over the choice, and selecting again at each
        // poll would start that anew.
        if (!s->chosen) d->selectFile(s->file), s->chosen = true;
        // Asks the dialog for the caption, because it differs between opening and saving.
        const QString accept = d->labelText(QFileDialog::Accept);
        if (QAbstractButton *b = test::findButton(d, accept)) {
          test::saveScreenshot(d, "settings", "dialog_ip_ranges_file");
          // Says that the button was pressed, not that the dialog accepted the file.
          s->clicked = true;
          b->click();
          return;
        }
      }
      if (++s->polls < 2000) poll(s);
    });
  }
  std::shared_ptr<State> state_;
};

std::string bytesOf(const fs::path &file) {
  return test::readFile(file);
}

} // namespace

// Fills the file with values away from the defaults, such as page size 8192 instead of 16384 and
// port 3057 instead of 3052, so that a widget which was never loaded gives itself away. Nothing is
// saved through the window here.
TEST_F(SettingsWindowTest, AFileShowsEveryValueItHolds) {
  fs::create_directories(dir / "backups");
  config::TSettingsFile s;
  // One alias is read-only and the other encrypted, since the window does not offer both for the
  // same alias.
  auto &ro = s.AliasList.AddAlias("Archiv");
  ro.Path = (dir / "backups").string();
  ro.ReadOnly = true;
  auto &enc = s.AliasList.AddAlias("Geheim");
  enc.Path = (dir / "backups").string();
  enc.UseEncryption = true;
  s.User.SetUserName("ADMIN");
  s.User.SetPassWord("pw1");
  auto &b = s.BackupRestoreSettings;
  b.SetTempDirectory("/srv/temp");
  b.SetPageSize(8192);
  b.SetPageBuffers(777);
  b.SetDirectIO(false);
  b.SetMaxBackupFileSizeMB(123);
  b.SetCompressionLevel(2);
  b.SetVerifyBackup(false);
  b.SetProcessPriorityClass(0);
  b.SetUseServerCopy(true);
  b.SetServerPort(3057);
  b.SetServerForceShutdown(true);
  b.SetIncrementalBackupDir("/srv/inc");
  b.SetIncrementalBackupUseDatabaseIDSubStructure(true);
  b.SetActivate_Notification(true);
  b.SetErrorNotificationOnly(false);
  b.SetErrorNotificationHighPriority(false);
  b.SetMessage_From("Absender Nord");
  b.SetSMTP_Host("smtp.example.test");
  b.SetSMTP_Port(2525);
  b.SetSMTP_AuthenticationType(1);
  b.SetSMTP_UserName("konto");
  b.SetSMTP_Password("smtp-pw");
  b.SetSMTP_EMail("von@example.test");
  b.SetMessage_Default_Recipients({"x@example.test", "y@example.test"});
  s.IPRangeList.SetAllowAll(true);
  // Uses the one range that a fresh list already holds and only switches it off.
  s.IPRangeList[0].ApplyRange = false;
  auto &logs = s.LogFilesList.AddAlias("Logs");
  logs.Path = "/var/log/vesk";
  logs.FileMasks = "*.a,*.b";
  write(s);

  auto form = open();
  EXPECT_EQ(form->fAliasModel->rowCount(), 2);
  EXPECT_EQ(form->fAliasModel->item(0, 0)->text(), QStringLiteral("Archiv"));
  EXPECT_EQ(form->fAliasModel->item(0, 2)->text(), QStringLiteral("nur Lesezugriff"));
  // The folder and the two boxes show the selected alias, so they can be checked only after a
  // click on its row.
  clickRow(form->ListView_Alias, 0);
  EXPECT_EQ(form->Edit_Folder->text().toStdString(), (dir / "backups").string());
  EXPECT_TRUE(form->CheckBox_ReadOnly->isChecked());
  EXPECT_FALSE(form->CheckBox_UseEncryption->isEnabled()) << "encryption is off while read-only";
  EXPECT_FALSE(form->CheckBox_UseEncryption->isChecked());
  clickRow(form->ListView_Alias, 1);
  EXPECT_TRUE(form->CheckBox_UseEncryption->isChecked());
  EXPECT_EQ(form->Edit_UserName->text(), QStringLiteral("ADMIN"));
  EXPECT_EQ(form->Edit_PW1->text(), QStringLiteral("pw1"));
  // The repetition is filled as well, so the two password fields agree from the start.
  EXPECT_EQ(form->Edit_PW2->text(), QStringLiteral("pw1"));
  // The working folder comes back with a slash at its end, although "/srv/temp" was set. The
  // incremental folder below stays as it was set.
  EXPECT_EQ(form->edt_TempDir->text(), QStringLiteral("/srv/temp/"));
  EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("8192"));
  EXPECT_EQ(form->edt_PageBuffers->text(), QStringLiteral("777"));
  EXPECT_FALSE(form->cbo_DirectIO->isChecked());
  EXPECT_EQ(form->se_MaxBackupFileSize->text(), QStringLiteral("123"));
  EXPECT_EQ(form->se_CompressionLevel->text(), QStringLiteral("2"));
  EXPECT_FALSE(form->cbo_VerifyBackup->isChecked());
  // The id of the button is the stored priority class itself: 0 here, and button 1 stores 1 in the
  // round trips.
  EXPECT_EQ(form->rg_PriorityClass->checkedId(), 0);
  EXPECT_TRUE(form->cbo_UserServerCopy->isChecked());
  EXPECT_EQ(form->se_ServerPort->text(), QStringLiteral("3057"));
  EXPECT_TRUE(form->se_ServerPort->isEnabled());
  EXPECT_TRUE(form->cbo_ServerForceShutdown->isChecked());
  EXPECT_EQ(form->edt_IncrementalBackupDir->text(), QStringLiteral("/srv/inc"));
  EXPECT_TRUE(form->chk_UseDatabaseIDSubStructure->isChecked());
  EXPECT_TRUE(form->cbo_ActivateNotification->isChecked());
  EXPECT_TRUE(form->Button6->isEnabled());
  EXPECT_FALSE(form->cbo_ErrorNotificationOnly->isChecked());
  EXPECT_FALSE(form->cbo_ErrorNotificationHighPriority->isChecked());
  EXPECT_EQ(form->edt_Message_From->text(), QStringLiteral("Absender Nord"));
  EXPECT_TRUE(form->chk_IPAllowAll->isChecked());
  // With "allow all" the table and its actions are disabled, but the ranges stay visible, as the
  // row count below shows.
  EXPECT_FALSE(form->lv_IPRanges->isEnabled());
  EXPECT_FALSE(form->Action_AddIPRange->isEnabled());
  EXPECT_EQ(form->lv_IPRanges->rowCount(), 1);
  EXPECT_EQ(form->lv_IPRanges->item(0, 0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(form->lv_IPRanges->item(0, 1)->text(), QStringLiteral("127.0.0.1"));
  form->ShowPage(TServer_Settings_Form::pgLogs);
  clickRow(form->ListView_LogFilesAlias, 0);
  EXPECT_EQ(form->Edit_LogFilesFolder->text(), QStringLiteral("/var/log/vesk"));
  // Stops the test when the masks were not split at the comma, because item(1) would then be null
  // and the next line would use it.
  ASSERT_EQ(form->lb_FileAMasks->count(), 2);
  EXPECT_EQ(form->lb_FileAMasks->item(1)->text(), QStringLiteral("*.b"));

  // Filled directly and never run as a modal dialog. The dialogs are children of the window but
  // live on the stack: they are declared after it, so they go first and leave its list of
  // children. In the other order the window would delete them itself.
  Tfrm_SMTP_Settings smtp(form.get());
  smtp.SetBackupRestoreSettings(&form->Settings().BackupRestoreSettings);
  EXPECT_EQ(smtp.edt_SMTP_Server->text(), QStringLiteral("smtp.example.test"));
  EXPECT_EQ(smtp.edt_SMTP_Port->text(), QStringLiteral("2525"));
  EXPECT_TRUE(smtp.cbo_Server_Needs_Autentification->isChecked());
  EXPECT_EQ(smtp.edt_SMTP_Account_Name->text(), QStringLiteral("konto"));
  EXPECT_EQ(smtp.edt_SMTP_Account_Password->text(), QStringLiteral("smtp-pw"));
  EXPECT_EQ(smtp.edt_SMTP_Email_Adress->text(), QStringLiteral("von@example.test"));
  Tfrm_Edit_RecipientList recipients(form.get());
  recipients.SetBackupRestoreSettings(&form->Settings().BackupRestoreSettings);
  ASSERT_EQ(recipients.lb_AdressList->count(), 2);
  EXPECT_EQ(recipients.lb_AdressList->item(1)->text(), QStringLiteral("y@example.test"));
}

TEST_F(SettingsWindowTest, WithoutAFileOnlyLoopbackIsAdmittedAndNothingIsWritten) {
  // SetUp() has only named the file in an empty private directory; nothing has created it yet.
  auto form = open();
  const auto &s = form->Settings();
  EXPECT_FALSE(s.IPRangeList.AllowAll());
  ASSERT_EQ(s.IPRangeList.Count(), 1);
  EXPECT_EQ(s.IPRangeList[0].FromIP.ToString(), "127.0.0.0");
  EXPECT_EQ(s.IPRangeList[0].ToIP.ToString(), "127.255.255.255");
  EXPECT_FALSE(form->chk_IPAllowAll->isChecked());
  EXPECT_TRUE(form->lv_IPRanges->isEnabled());
  // The other settings equal those of a fresh object; the fields below show its page size 16384
  // and port 3052.
  EXPECT_EQ(s.BackupRestoreSettings, config::TBackupRestoreSettings());
  EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("16384"));
  EXPECT_EQ(form->se_ServerPort->text(), QStringLiteral("3052"));
  EXPECT_FALSE(form->cbo_ShutdownDB->isChecked());
  EXPECT_FALSE(fs::exists(file())) << "opening wrote the file";
  // QWidget::close() stands for the close box of the window frame. The helper close(*form) of the
  // test class presses "Schließen" instead, which saves.
  form->close();
  EXPECT_FALSE(fs::exists(file())) << "the close box wrote the file";
  // Terminated() stays false because it tells of an end through "Schließen" or "Ignorieren", not
  // of a closed window.
  EXPECT_FALSE(form->Terminated());
}

TEST_F(SettingsWindowTest, AFileThatCannotBeReadIsReportedAndNoWindowOpens) {
  // The length is given explicitly: 9 takes the eight characters of the literal and its
  // terminating zero byte.
  test::writeFile(file(), std::string("\x06\x03#V1\x01\x06\x05", 9)); // block 1 cut short
  const std::string before = bytesOf(file());
  try {
    // Constructed here and not through open(), because the exception has to come from the
    // constructor, before there is anything to show.
    TServer_Settings_Form form;
    ADD_FAILURE() << "the window opened";
  } catch (const ESettingsFormLoadError &e) {
    EXPECT_NE(std::string(e.what()).find("block 1"), std::string::npos) << e.what();
  }
  // The damaged file must stay as it is, so that its content is not lost to a new one with
  // defaults.
  EXPECT_EQ(bytesOf(file()), before);
}

TEST_F(SettingsWindowTest, ValuesOutsideTheChoicesShowAsTheRulesSay) {
  struct Case {
    const char *name;
    // An empty function marks the case whose value the setters do not take; its file is changed
    // byte by byte further down.
    std::function<void(config::TSettingsFile &)> prepare;
    std::function<void(Form &)> check;
    std::function<void(config::TSettingsFile &)> stored; // what "Schließen" writes
  };
  // The page size that matches no entry survives a save, whereas port 0 is replaced: it shows and
  // stores 3051, which is not the 3052 of a fresh settings object.
  const Case cases[] = {
      {"page size 2048 selects no entry and stays",
       {},
       [](Form &f) { EXPECT_EQ(f.ComboBox1->currentIndex(), -1); },
       [](config::TSettingsFile &s) { EXPECT_EQ(s.BackupRestoreSettings.PageSize(), 2048); }},
      {"server port 3052 shows 3052", [](auto &s) { s.BackupRestoreSettings.SetServerPort(3052); },
       [](Form &f) { EXPECT_EQ(f.se_ServerPort->text(), QStringLiteral("3052")); },
       [](config::TSettingsFile &s) { EXPECT_EQ(s.BackupRestoreSettings.ServerPort(), 3052); }},
      {"server port 0 shows and stores 3051", [](auto &s) { s.BackupRestoreSettings.SetServerPort(0); },
       [](Form &f) { EXPECT_EQ(f.se_ServerPort->text(), QStringLiteral("3051")); },
       [](config::TSettingsFile &s) { EXPECT_EQ(s.BackupRestoreSettings.ServerPort(), 3051); }},
      {"multi-file databases and shutdown show unchecked, without the compatibility warning",
       [](auto &s) {
         // Both are set in the file, and the window shows neither. After "Schließen" the
         // multi-file setting is stored as false, although the user touched nothing.
         s.BackupRestoreSettings.SetShutdownDB(true);
         s.BackupRestoreSettings.SetMultiFileDBS(true);
       },
       [](Form &f) {
         EXPECT_FALSE(f.cbo_ShutdownDB->isChecked());
         EXPECT_FALSE(f.cbo_MultiFileDBS->isChecked());
         EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
       },
       [](config::TSettingsFile &s) { EXPECT_FALSE(s.BackupRestoreSettings.MultiFileDBS()); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    config::TSettingsFile s;
    if (c.prepare) c.prepare(s);
    write(s);
    if (!c.prepare) {
      // The setter takes the offered sizes only; a file of another program may hold any.
      std::string bytes = bytesOf(file());
      const auto at = bytes.find("PageSize=16384");
      ASSERT_NE(at, std::string::npos);
      // Old and new text are both 14 characters long, the leading zero fills up the place, so
      // nothing behind it moves in the file. It is read as 2048.
      bytes.replace(at, 14, "PageSize=02048");
      test::writeFile(file(), bytes);
    }
    auto form = open();
    c.check(*form);
    close(*form);
    // Read from the file again, so the check covers what was written and not what the window
    // holds.
    auto back = read();
    c.stored(back);
  }
}

TEST_F(SettingsWindowTest, ReadOnlyCannotBeClearedForAFolderThatIsNotWritable) {
  // A regular file in the middle of the path stops root as well, while a folder without write
  // permission would not when the tests run as root.
  test::writeFile(dir / "plain", "x");
  config::TSettingsFile s;
  auto &a = s.AliasList.AddAlias("Fest");
  a.Path = (dir / "plain" / "sub").string(); // below a regular file: no file can be made there
  a.ReadOnly = true;
  write(s);
  auto form = open();
  clickRow(form->ListView_Alias, 0);
  ASSERT_TRUE(form->CheckBox_ReadOnly->isChecked());
  // The click tries to clear the box. The window has to set it back, and the alias has to stay
  // read-only in the settings too.
  clickCheck(form->CheckBox_ReadOnly);
  EXPECT_TRUE(form->CheckBox_ReadOnly->isChecked());
  EXPECT_TRUE(form->Settings().AliasList.GetReadOnly(0));
  EXPECT_FALSE(form->CheckBox_UseEncryption->isEnabled());
  // One folder of each kind, so that a function with a constant answer fails.
  EXPECT_TRUE(TServer_Settings_Form::FolderWritable(dir.path().string()));
  EXPECT_FALSE(TServer_Settings_Form::FolderWritable((dir / "plain" / "sub").string()));
  // The check for a writable folder must not leave a trial file behind. rfind() with position 0
  // compares only the start of the name: 0 means it begins with "IBDS", npos that it does not.
  for (const auto &e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind("IBDS", 0), std::string::npos)
        << "left behind: " << e.path();
}

TEST_F(SettingsWindowTest, TheCloseBoxLeavesTheFileByteIdentical) {
  config::TSettingsFile s = startFile(dir);
  write(s);
  const std::string before = bytesOf(file());
  auto form = open();
  form->ShowPage(TServer_Settings_Form::pgOptions);
  // Changes a text, a check box and an alias name, so that there is something to lose on each way
  // into the settings before the window is closed without saving.
  retype(form->edt_PageBuffers, QStringLiteral("4000"));
  clickCheck(form->cbo_DirectIO);
  form->fAliasModel->item(0, 0)->setText(QStringLiteral("Anders"));
  form->close();
  EXPECT_FALSE(form->Terminated());
  EXPECT_EQ(bytesOf(file()), before);
}

TEST_F(SettingsWindowTest, AFailedSaveOffersOkToStayAndIgnoreToEndWithTheOldFileIntact) {
  // The settings file gets a folder of its own, so that this folder can be moved away while the
  // private directory itself stays in place. TearDown() resets the path.
  const fs::path inst = dir / "inst", moved = dir / "inst.moved";
  fs::create_directories(inst);
  service::TGlobals::SetDSSettingsFile((inst / "DSSettings.dat").string());
  config::TSettingsFile s = startFile(dir);
  s.SaveToFile(inst / "DSSettings.dat");
  const std::string before = bytesOf(inst / "DSSettings.dat");
  auto form = open();
  // Something unsaved has to exist, and it contains a character outside ASCII.
  retype(form->edt_TempDir, QStringLiteral("/srv/geändert"));
  // The folder goes away under the open window and a plain file takes its name: no save can work.
  fs::rename(inst, moved);
  // With a regular file in place of the folder, the path of the settings file cannot be created,
  // not even by root.
  test::writeFile(inst, "not a folder");
  {
    // First way out: after OK the window is still open and not terminated, so the user can try
    // again with the edits in place.
    MessageAnswer ok(QStringLiteral("OK"));
    close(*form);
    EXPECT_TRUE(ok.answer.clicked());
    EXPECT_FALSE(ok.text.isEmpty());
    EXPECT_FALSE(form->Terminated());
    EXPECT_TRUE(form->isVisible());
  }
  {
    // Second way out, from the same window: pressing "Schließen" again meets the same failure, and
    // "Ignorieren" ends the window without a save.
    MessageAnswer ignore(QStringLiteral("Ignorieren"),
                         [&](QWidget *d) { test::saveScreenshot(d, "settings", "message_save_failed"); });
    close(*form);
    EXPECT_TRUE(ignore.answer.clicked());
    EXPECT_TRUE(form->Terminated());
    EXPECT_FALSE(form->isVisible());
  }
  // The old file moved along with its folder, so it is compared there.
  EXPECT_EQ(bytesOf(moved / "DSSettings.dat"), before);
}

// Guards against a save that replaces the file by a new one with the owner and mode of the running
// process.
TEST_F(SettingsWindowTest, ASaveKeepsOwnerGroupAndMode) {
  config::TSettingsFile s;
  write(s);
  // Set after the first write, since that write creates the file with a mode of its own.
  ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
  // Only root may give a file to another owner, so for other users the test covers the mode alone.
  const bool root = ::geteuid() == 0;
  if (root) ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
  auto form = open();
  retype(form->edt_TempDir, QStringLiteral("/srv/nord"));
  close(*form);
  ASSERT_TRUE(form->Terminated());
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type from st_mode and keeps the permissions with the set-id and sticky
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  // Proves that a save really took place; an untouched file would pass the checks above as well.
  // The slash at the end is added to the working folder.
  EXPECT_EQ(read().BackupRestoreSettings.TempDirectory(), "/srv/nord/");
}

// Each case puts one number just outside its range or well beyond it: 5 where 20 is the least,
// 2001 where 2000 is the most, 12 where 9 is the most. The save must be refused as a whole.
TEST_F(SettingsWindowTest, ANumberOutsideItsRangeStopsSchliessenWithTheFocusInItsField) {
  struct Case {
    const char *field;
    std::function<base::TQIR_SpinEdit *(Form &)> edit;
    const char *text;
  };
  const Case cases[] = {
      {"page buffers below 20", [](Form &f) { return f.edt_PageBuffers; }, "5"},
      {"backup file size above 2000", [](Form &f) { return f.se_MaxBackupFileSize; }, "2001"},
      {"compression level above 9", [](Form &f) { return f.se_CompressionLevel; }, "12"},
  };
  config::TSettingsFile s;
  write(s);
  const std::string before = bytesOf(file());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.field);
    // A new window for each case, since the refused number stays in its field and would stop the
    // next case too.
    auto form = open();
    form->activateWindow();
    // Starts on another page, so that the options page can be in front at the end only if the
    // refused save brought it there.
    form->ShowPage(TServer_Settings_Form::pgNotification);
    base::TQIR_SpinEdit *edit = c.edit(*form);
    // setText() puts the number in directly, so typing cannot hold it back and the check on
    // "Schließen" has to find it.
    edit->setText(QString::fromLatin1(c.text));
    close(*form);
    EXPECT_FALSE(form->Terminated());
    EXPECT_EQ(bytesOf(file()), before);
    EXPECT_EQ(form->Pages->currentIndex(), TServer_Settings_Form::pgOptions);
    // The form's focusWidget() names the field that has or would get the focus, so the check also
    // holds if the window is not the active one.
    EXPECT_EQ(form->focusWidget(), edit);
    // Closes without saving, so the file stays the same for the next case.
    form->close();
  }
}

TEST_F(SettingsWindowTest, UserPageRefusesMismatchAndTextTheFileCannotHold) {
  config::TSettingsFile s;
  s.User.SetUserName("SYSDBA");
  s.User.SetPassWord("alt");
  write(s);
  auto form = open();
  form->ShowPage(TServer_Settings_Form::pgUser);
  struct Case {
    const char *name;
    QString user, pw1, pw2, message;
  };
  // ā (U+0101) and Ł (U+0141) have no place in Windows-1252. The ä of the round trips has one and
  // is accepted, so the limit is the code page and not ASCII.
  const Case cases[] = {
      {"mismatch", QStringLiteral("SYSDBA"), QStringLiteral("eins"), QStringLiteral("zwei"),
       QStringLiteral("Passwort und Wiederholung des \nPasswortes sind unterschiedlich!")},
      {"password outside Windows-1252", QStringLiteral("SYSDBA"), QStringLiteral("p\u0101ss"),
       QStringLiteral("p\u0101ss"), QString::fromUtf8(kNotCp1252Text)},
      {"user name outside Windows-1252", QStringLiteral("\u0141UKASZ"), QStringLiteral("x"),
       QStringLiteral("x"), QString::fromUtf8(kNotCp1252Text)},
  };
  // The cases share one window. That works because a refusal leaves the settings alone and the
  // three fields are filled anew each time.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    form->Edit_UserName->setText(c.user);
    form->Edit_PW1->setText(c.pw1);
    form->Edit_PW2->setText(c.pw2);
    // Made anew in each pass, so the text compared below belongs to this case and not to the one
    // before.
    MessageAnswer ok(QStringLiteral("OK"));
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_TRUE(ok.answer.clicked());
    EXPECT_EQ(ok.text, c.message);
    // The old user and password must both survive; a user name taken over before the password is
    // checked would show here.
    EXPECT_EQ(form->Settings().User.GetUserName(), "SYSDBA");
    EXPECT_EQ(form->Settings().User.GetPassWord(), "alt");
  }
  // Upper case as typed.
  retype(form->Edit_UserName, QStringLiteral("sysdba2"));
  EXPECT_EQ(form->Edit_UserName->text(), QStringLiteral("SYSDBA2"));
}

TEST_F(SettingsWindowTest, IPListFollowsAllowAllAndAddThenCancelLeavesItAsItWas) {
  config::TSettingsFile s = startFile(dir);
  write(s);
  auto form = open();
  form->ShowPage(TServer_Settings_Form::pgSecurity);
  // A copy, not a reference: it has to keep the old state while the window changes its own list.
  const config::TIPRangeList before = form->Settings().IPRangeList;
  {
    ModalAnswer cancel(QStringLiteral("Abbrechen"));
    // Checks the list and the table afterwards, because an entry made before the dialog is
    // confirmed would have to be taken back in both.
    form->Action_AddIPRange->trigger();
    EXPECT_TRUE(cancel.clicked());
  }
  EXPECT_EQ(form->Settings().IPRangeList, before);
  EXPECT_EQ(form->lv_IPRanges->rowCount(), before.Count());
  clickCheck(form->chk_IPAllowAll);
  EXPECT_FALSE(form->lv_IPRanges->isEnabled());
  for (QAction *a : {form->Action_AddIPRange, form->Action_EditIPRange, form->Action_DeleteIPRange})
    EXPECT_FALSE(a->isEnabled());
  // The second click restores the first state, which shows that the table and the add action
  // follow the box in both directions.
  clickCheck(form->chk_IPAllowAll);
  EXPECT_TRUE(form->lv_IPRanges->isEnabled());
  EXPECT_TRUE(form->Action_AddIPRange->isEnabled());
}

// Runs three imports in a fixed order: a cut file and a refused question, which must change
// nothing, then a whole file. The order lets the same copy serve for both checks of the unchanged
// list.
TEST_F(SettingsWindowTest, ImportReplacesTheRangesOnlyWithAWholeFile) {
  config::TSettingsFile s = startFile(dir);
  write(s);
  auto form = open();
  form->ShowPage(TServer_Settings_Form::pgSecurity);
  const config::TIPRangeList before = form->Settings().IPRangeList;

  config::TIPRangeList other;
  other.SetAllowAll(false);
  other.Clear();
  auto &r = other.NewItem();
  r.FromIP = config::TIPV4Address::FromString("172.16.0.1");
  r.ToIP = config::TIPV4Address::FromString("172.16.0.2");
  r.Description = "importiert";
  const fs::path whole = dir / "whole.ip_ranges", cut = dir / "cut.ip_ranges";
  other.SaveToFile(whole);
  const std::string bytes = bytesOf(whole);
  // Three bytes less at the end: the file starts correctly, so the error appears only after part
  // of it has been read. A list filled while reading would be caught half changed.
  test::writeFile(cut, bytes.substr(0, bytes.size() - 3));

  auto import = [&](const fs::path &path, bool expectError) {
    // All three answers are set up in advance, because the one call below goes through the
    // question, the file dialog and possibly an error message before it returns.
    ModalAnswer yes(QStringLiteral("Ja"));
    FileDialogAnswer open(path);
    MessageAnswer error(QStringLiteral("OK"));
    form->Action_ImportIPRangesExecute();
    EXPECT_TRUE(yes.clicked());
    EXPECT_TRUE(open.clicked());
    // For the whole file this answer must stay unused: a message box there would mean that the
    // import reported an error.
    EXPECT_EQ(error.answer.clicked(), expectError);
  };
  import(cut, true);
  EXPECT_EQ(form->Settings().IPRangeList, before);
  {
    // No answer for a file dialog is prepared, since "Nein" has to end the import before one
    // opens.
    ModalAnswer no(QStringLiteral("Nein"));
    form->Action_ImportIPRangesExecute();
    EXPECT_TRUE(no.clicked());
  }
  EXPECT_EQ(form->Settings().IPRangeList, before);
  import(whole, false);
  // Equal to the imported list as a whole, so the two earlier ranges are replaced and not added
  // to.
  EXPECT_EQ(form->Settings().IPRangeList, other);
  EXPECT_EQ(form->lv_IPRanges->item(0, 0)->text(), QStringLiteral("importiert"));
}

TEST_F(SettingsWindowTest, EveryPageLooksRight) {
  config::TSettingsFile s = startFile(dir);
  write(s);
  auto form = open();
  // The position in this list is the page number used below, so the names have to keep the order
  // of the pages.
  const char *names[] = {"page_alias_manager", "page_user",     "page_options", "page_incremental",
                         "page_notification",  "page_security", "page_logs"};
  // A selected row fills the detail fields, so that the picture does not show them empty. The log
  // page gets the same further down, once it is visible.
  clickRow(form->ListView_Alias, 0);
  for (int i = 0; i < 7; ++i) {
    form->ShowPage(static_cast<TServer_Settings_Form::TPage>(i));
    if (i == TServer_Settings_Form::pgLogs) clickRow(form->ListView_LogFilesAlias, 0);
    QApplication::processEvents();
    // The pictures are only stored here, for a person to look at; what the test itself decides
    // follows after the loop.
    test::saveScreenshot(form.get(), "settings", names[i]);
  }
  // The seven captions need more than one row at this width. The loop below then checks that no
  // tab reaches beyond the right edge of the window.
  EXPECT_GE(form->PageControl1->RowCount(), 2) << "the captions do not fit into one row";
  for (int i = 0; i < 7; ++i)
    EXPECT_LE(form->PageControl1->Tab(i)->geometry().right(), form->width());
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
