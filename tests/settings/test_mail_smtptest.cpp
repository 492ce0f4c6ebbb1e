// "Einstellungen testen" against the SMTP test server: the window saves first, the mail reaches
// every recipient with the test texts, and every failure shows its own error instead of the
// confirmation. No typed password is in the file's bytes or in a message.
#include "tests/service/host_support.h"
#include "tests/settings/settings_support.h"
#include "tests/support/MailFiles.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "settings/VESK_Maintenance.Service.UI.SMTP_Settings.h"

using namespace vesk;
using vesk::test::ModalAnswer;
using vesk::test::SettingsWindowTest;
namespace fs = std::filesystem;

namespace {

// Drives the settings window as a user would and checks the outcome in three places: the message
// box, the test server's mail folder and the raw settings file. SetUp writes a file with a sender
// and two recipients but no server, so a test opens the window, enters the server through
// enterSmtp and then clicks the test button, mostly through testMail. Dialogs are answered by a
// ModalAnswer that must be armed before the click or trigger that opens them.
class TestMail : public SettingsWindowTest {
protected:
  void SetUp() override {
    SettingsWindowTest::SetUp();
    ::setenv("VESK_MAIL_CAFILE", server.caFile.c_str(), 1);
    config::TSettingsFile s;
    auto &b = s.BackupRestoreSettings;
    b.SetActivate_Notification(true);
    b.SetMessage_From("Sicherungsserver Test");
    b.SetMessage_Default_Recipients({rcpt1, rcpt2});
    b.SetSMTP_EMail("noreply@vesk.test");
    write(s);
  }

  // Enters the SMTP settings through the dialog, as the user does.
  void enterSmtp(settings::TServer_Settings_Form &form, uint16_t port, const std::string &password) {
    // The callback runs just before OK is clicked, so the fields are filled when the dialog
    // accepts. The cast is unchecked: it relies on the SMTP dialog being the active modal widget.
    ModalAnswer ok(QStringLiteral("OK"), [&](QWidget *d) {
      auto *dlg = static_cast<settings::Tfrm_SMTP_Settings *>(d);
      dlg->edt_SMTP_Server->setText(QString::fromStdString(server.host));
      dlg->edt_SMTP_Port->setText(QString::number(port));
      dlg->cbo_Server_Needs_Autentification->setChecked(true);
      dlg->edt_SMTP_Account_Name->setText(QString::fromStdString(server.user));
      dlg->edt_SMTP_Account_Password->setText(QString::fromStdString(password));
    });
    form.Action_Edit_SMTP_Server->trigger();
    ASSERT_TRUE(ok.clicked());
  }

  // Presses "Einstellungen testen" and answers the message that follows; its text.
  QString testMail(settings::TServer_Settings_Form &form) {
    QString text;
    ModalAnswer ok(QStringLiteral("OK"), [&text](QWidget *d) {
      // Any other kind of dialog leaves the text empty, which callers can tell from a real
      // message.
      if (auto *box = qobject_cast<QMessageBox *>(d)) text = box->text();
      test::saveScreenshot(d, "settings", "message_test_mail");
    });
    form.ShowPage(settings::TServer_Settings_Form::pgNotification);
    QTest::mouseClick(form.Button6, Qt::LeftButton);
    EXPECT_TRUE(ok.clicked());
    return text;
  }

  // Initialised in this order: both recipients are built from unique, so it must stay above them.
  // The unique part lets mailsTo pick out this test's mail in the server's folder.
  test::SmtpServer server = test::smtpServer();
  std::string unique = test::uniqueName("settings-mail");
  std::string rcpt1 = unique + "-a@example.test";
  std::string rcpt2 = unique + "-b@example.test";
};

// Compared exactly, including the space before the line break.
const QString kTested = QStringLiteral("Eine E-Mail wurde an alle eingetragenen \nEmpfänger gesand!");

} // namespace

TEST_F(TestMail, SavesFirstThenReachesEveryRecipientWithTheTestTexts) {
  auto form = open();
  enterSmtp(*form, server.plainPort, server.password);
  EXPECT_EQ(testMail(*form), kTested);
  const auto mails = test::mailsTo(server.mailDir, rcpt1);
  ASSERT_EQ(mails.size(), 1u);
  const auto &m = mails[0];
  EXPECT_EQ(test::decodeHeader(m.headers.at("subject")), "Vesk-Sicherungsserver");
  // The one mail found for the first recipient also names the second in its envelope, so a single
  // message serves both.
  EXPECT_NE(m.headers.at("x-envelope-to").find(rcpt2), std::string::npos);
  EXPECT_NE(m.body.find("Diese Mail wurde vom Vesk - Sicherungsserver versandt\r\n"), std::string::npos)
      << m.body;
  EXPECT_NE(m.body.find("um die Einstellungen der Benachrichtigungsoptionen zu testen!"), std::string::npos);
  // Shows that the client logged in with the account entered.
  EXPECT_EQ(m.headers.at("x-auth-user"), server.user);
  // The file holds what was entered, the password only enciphered.
  EXPECT_EQ(read().BackupRestoreSettings.SMTP_Host(), server.host);
  EXPECT_EQ(test::readFile(file()).find(server.password), std::string::npos);
}

TEST_F(TestMail, FailuresShowTheirErrorAndNeverThePassword) {
  struct Case {
    const char *name;
    // A function, so that freePort is asked only when its round starts, not when the table is
    // built.
    std::function<uint16_t()> port;
    std::string password;
  };
  // The unique suffix keeps a password from matching unrelated text in the message or file by
  // chance.
  const Case cases[] = {
      {"wrong password", [&] { return server.plainPort; }, "falsch-" + unique},
      {"closed port", [] { return test::freePort(); }, "zu-" + unique},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto form = open();
    enterSmtp(*form, c.port(), c.password);
    const QString message = testMail(*form);
    EXPECT_FALSE(message.isEmpty());
    EXPECT_NE(message, kTested);
    EXPECT_FALSE(message.contains(QString::fromStdString(c.password))) << message.toStdString();
    EXPECT_EQ(test::readFile(file()).find(c.password), std::string::npos);
    form->close();
  }
  EXPECT_TRUE(test::mailsTo(server.mailDir, rcpt1).empty());
}

TEST_F(TestMail, NothingIsSentWhenTheSaveFails) {
  auto form = open();
  enterSmtp(*form, server.plainPort, server.password);
  // The new path lies beneath "plain", which the next line creates as a regular file, so nothing
  // can be written there. Redirecting only now lets the window open with the normal file.
  service::TGlobals::SetDSSettingsFile((dir / "plain" / "DSSettings.dat").string());
  test::writeFile(dir / "plain", "not a folder");
  QString text;
  {
    ModalAnswer ok(QStringLiteral("OK"), [&text](QWidget *d) {
      if (auto *box = qobject_cast<QMessageBox *>(d)) text = box->text();
    });
    QTest::mouseClick(form->Button6, Qt::LeftButton);
    EXPECT_TRUE(ok.clicked());
  }
  EXPECT_NE(text, kTested);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(test::mailsTo(server.mailDir, rcpt1).empty());
}

TEST_F(TestMail, ANumberOutsideItsRangeSendsNothing) {
  auto form = open();
  enterSmtp(*form, server.plainPort, server.password);
  // Taken after the SMTP entry and before the bad number, so any write caused by the click shows
  // as a difference.
  const std::string before = test::readFile(file());
  // No ModalAnswer is armed here: the refusal is expected as focus on the field, not as a dialog.
  form->edt_PageBuffers->setText(QStringLiteral("5"));
  QTest::mouseClick(form->Button6, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(form->focusWidget(), form->edt_PageBuffers);
  EXPECT_EQ(test::readFile(file()), before);
  EXPECT_TRUE(test::mailsTo(server.mailDir, rcpt1).empty());
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
