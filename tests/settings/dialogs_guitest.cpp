// The four dialogs of the settings program on their own: the SMTP port check, the enabling of the
// recipient list's buttons, the password repetition, and the IP range addresses.
#include "config/IPV4_Unit.h"
#include "config/VESK_Maintenance.BackupRestoreSettings.h"
#include "settings/SettingsControls.h"
#include "settings/VESK_Maintenance.Service.UI.Edit_RecipientList.h"
#include "settings/VESK_Maintenance.Service.UI.Input_IP_Range.h"
#include "settings/VESK_Maintenance.Service.UI.SMTP_Settings.h"
#include "settings/VESK_Maintenance.Service.UI.SetPW_Dlg.h"
#include "tests/settings/settings_support.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace vesk;
using namespace vesk::settings;
using vesk::test::ModalAnswer;

namespace {

// Runs the dialog modally; `inside` acts on it while it is open (then the dialog must be closed by
// it or stays open until `close` ends it). Returns the dialog's result.
int runModal(QDialog &dialog, const std::function<void()> &inside) {
  // The timer is set before exec because exec blocks; the dialog's own event loop then fires it.
  // Capturing by reference works since exec returns only after the dialog has ended.
  QTimer::singleShot(0, &dialog, [&] {
    inside();
    // A refused OK leaves the dialog open and exec would not return. Such cases therefore end with
    // Rejected.
    if (dialog.isVisible()) dialog.reject();
  });
  return dialog.exec();
}

// Returns the text of the message box that action brings up. The ModalAnswer must exist before
// action runs, because the box blocks until its button is clicked; if no box appears, the check on
// clicked fails.
QString messageOf(const std::function<void()> &action, const QString &caption = QStringLiteral("OK")) {
  QString text;
  ModalAnswer answer(caption, [&text](QWidget *d) {
    if (auto *box = qobject_cast<QMessageBox *>(d)) text = box->text();
  });
  action();
  EXPECT_TRUE(answer.clicked());
  return text;
}

} // namespace

// The host is changed in every row together with the port, so a dialog that stored field by field
// would leave the new host behind when the port is refused.
TEST(SMTPDialog, ThePortIsCheckedBeforeAnythingIsStored) {
  struct Case {
    const char *typed; // typed key by key
    bool accepted;
    int port;
  };
  // The range is 1 to 65535. In "2a5" the letter is dropped while typing, which leaves the valid
  // 25.
  const Case cases[] = {{"25", true, 25},  {"", false, 0},    {"0", false, 0},       {"70000", false, 0},
                        {"2a5", true, 25}, {"   ", false, 0}, {"65535", true, 65535}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    config::TBackupRestoreSettings settings;
    settings.SetSMTP_Host("alt.example.test");
    // A full copy, so the comparison after a refusal covers every setting that equality looks at,
    // not just host and port.
    const config::TBackupRestoreSettings before = settings;
    Tfrm_SMTP_Settings dialog;
    dialog.SetBackupRestoreSettings(&settings);
    QString message;
    const int result = runModal(dialog, [&] {
      dialog.edt_SMTP_Server->setText(QStringLiteral("neu.example.test"));
      dialog.edt_SMTP_Port->clear();
      // Real key presses, because setText would bypass an input filter of the field and "2a5"
      // would arrive with its letter.
      QTest::keyClicks(dialog.edt_SMTP_Port, QString::fromLatin1(c.typed));
      if (c.accepted) {
        dialog.btn_OK->click();
      } else {
        message = messageOf([&] { dialog.btn_OK->click(); });
        EXPECT_TRUE(dialog.isVisible());
        // After a refusal the cursor has to be in the field that needs correcting.
        EXPECT_EQ(dialog.focusWidget(), dialog.edt_SMTP_Port);
      }
    });
    if (c.accepted) {
      EXPECT_EQ(result, QDialog::Accepted);
      EXPECT_EQ(settings.SMTP_Port(), c.port);
      EXPECT_EQ(settings.SMTP_Host(), "neu.example.test");
    } else {
      EXPECT_EQ(result, QDialog::Rejected);
      EXPECT_EQ(message, QStringLiteral("Kein oder üngültiger Port!"));
      EXPECT_EQ(settings, before) << "stored before the port was checked";
    }
  }
}

TEST(RecipientDialog, ButtonsAreEnabledWhereTheyDoSomething) {
  config::TBackupRestoreSettings settings;
  settings.SetMessage_Default_Recipients({"a@x.test", "b@x.test"});
  Tfrm_Edit_RecipientList dialog;
  dialog.SetBackupRestoreSettings(&settings);
  // Shown without exec, so the test can change fields and look at the buttons step by step.
  dialog.show();
  struct Case {
    const char *name;
    int select; // -1: none
    const char *text;
    bool add, replace, del;
  };
  // Blanks around the text do not count. Add needs some text, Replace a selected line that differs
  // from it, and Delete a selected line that equals it, so Replace and Delete are never both
  // enabled in these rows.
  const Case cases[] = {
      {"nothing typed", -1, "", false, false, false},
      {"typed, nothing selected", -1, "c@x.test", true, false, false},
      {"selected, other text", 0, "c@x.test", true, true, false},
      {"selected, same text with blanks", 0, "  a@x.test ", true, false, true},
      {"selected, blanks only", 1, "   ", false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dialog.lb_AdressList->setCurrentRow(c.select);
    if (c.select < 0) dialog.lb_AdressList->setCurrentItem(nullptr);
    // Set after the row is selected, so the text under test stands in the field whatever the
    // selection put there.
    dialog.edt_Adress->setText(QString::fromLatin1(c.text));
    EXPECT_EQ(dialog.btn_Add->isEnabled(), c.add);
    EXPECT_EQ(dialog.btn_Replace->isEnabled(), c.replace);
    EXPECT_EQ(dialog.btn_Delete->isEnabled(), c.del);
  }
  // Adding twice gives two lines; cancelling keeps the old list.
  dialog.edt_Adress->setText(QStringLiteral("c@x.test"));
  dialog.btn_Add->click();
  // Entered again so that the second Add does not depend on what the first one left in the field.
  // 2 + 2 gives the 4 lines below.
  dialog.edt_Adress->setText(QStringLiteral("c@x.test"));
  dialog.btn_Add->click();
  EXPECT_EQ(dialog.lb_AdressList->count(), 4);
  dialog.lb_AdressList->setCurrentRow(0);
  // Clicking a disabled button does nothing, so the count falling to 3 also shows that selecting a
  // line is enough to enable Delete.
  dialog.btn_Delete->click();
  EXPECT_EQ(dialog.lb_AdressList->count(), 3);
  dialog.btn_Cancel->click();
  // The edits went to the dialog's list only; the settings still hold both original addresses.
  EXPECT_EQ(settings.Message_Default_Recipients(), (std::vector<std::string>{"a@x.test", "b@x.test"}));
}

TEST(PasswordDialog, AcceptsOnlyAgreeingTextThatTheFileCanHold) {
  struct Case {
    const char *name;
    QString first, second, message;
  };
  // In the second row both entries agree, so only the character itself, which Windows-1252 lacks,
  // can cause the refusal.
  const Case cases[] = {
      {"mismatch", QStringLiteral("eins"), QStringLiteral("zwei"),
       QStringLiteral("Die Wiederholung des Passwortes stimmt\nnicht mit der vorherigen Eingabe überein!")},
      {"outside Windows-1252", QStringLiteral("\u0101"), QStringLiteral("\u0101"),
       QString::fromUtf8(kNotCp1252Text)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TSetPW_Dlg dialog;
    dialog.SetPW("alt");
    QString message;
    const int result = runModal(dialog, [&] {
      dialog.Edit1->setText(c.first);
      dialog.Edit2->setText(c.second);
      message = messageOf([&] { dialog.Button1->click(); });
      // Both refusals lead back to the first field, even when it was the repetition that differed.
      EXPECT_EQ(dialog.focusWidget(), dialog.Edit1);
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(dialog.PW(), "alt");
  }
  // The accepted case runs apart from the table because it brings up no message, and messageOf
  // would report the missing box as a failure.
  TSetPW_Dlg dialog;
  dialog.SetPW("alt");
  const int result = runModal(dialog, [&] {
    dialog.Edit1->clear();
    dialog.Edit2->clear();
    dialog.Button1->click(); // an empty password is accepted
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(dialog.PW(), "");
}

TEST(IPRangeDialog, StoresNothingUnlessBothAddressesAreValid) {
  config::TIPRange range;
  range.Description = "alt";
  range.FromIP = config::TIPV4Address::FromString("10.0.0.1");
  range.ToIP = config::TIPV4Address::FromString("10.0.0.2");
  const config::TIPRange before = range;
  // EditIPRange opens its dialog itself and returns only when it is closed, so the timer has to be
  // set first and must look the dialog up as the active modal window.
  QString message;
  // The second address has an empty octet: OK is refused, then the dialog is cancelled.
  QTimer::singleShot(0, [&] {
    auto *d = qobject_cast<TVESK_Maintenance_Service_Input_IP_Range *>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    // A changed name makes early storing visible: the range compared at the end would no longer
    // carry "alt".
    d->SetItemName(QStringLiteral("neu"));
    // Octets count from 0, so this empties the third one of the second address while the first
    // address stays valid.
    d->JvIPAddress2->Octet(2)->clear();
    message = messageOf([&] { d->btn_OK->click(); });
    EXPECT_TRUE(d->isVisible());
    // The refused OK left the dialog open; without the cancel EditIPRange would not return.
    d->btn_Cancel->click();
  });
  EXPECT_FALSE(EditIPRange(range));
  EXPECT_EQ(message, QStringLiteral("Not a valid IPV4 Address!"));
  EXPECT_EQ(range, before);
  // Octet fields take 0 to 255 only.
  TIPAddressEdit edit;
  edit.Octet(0)->clear();
  QTest::keyClicks(edit.Octet(0), QStringLiteral("300"));
  // "3" and "30" are within the range, but the last key would make 300, so only that key is
  // rejected.
  EXPECT_EQ(edit.Octet(0)->text(), QStringLiteral("30"));
}

// Widgets need a QApplication before the first one is created, so these tests start through
// runGuiTests and return its result as the exit code.
int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
