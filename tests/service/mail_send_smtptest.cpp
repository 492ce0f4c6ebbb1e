// Notification mail against the real SMTP test server: STARTTLS, implicit TLS and plain ports, with
// and without AUTH. Each test finds its messages by a unique recipient address.
#include "config/SettingsFile.h"
#include "platform/Stream.h"
#include "service/jobs/VESK_Maintenance.Service.SendMail.h"
#include "service/VESK_Maintenance.Tools.h"
#include "tests/support/MailFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace vesk::service;
using vesk::test::decodeHeader;
using vesk::test::Mail;
using vesk::test::mailsTo;
namespace fs = std::filesystem;

namespace {

// The entries strain different parts of the transfer: umlauts need the charset, a leading dot has
// to be doubled for SMTP and restored on arrival, trailing blanks are easily lost, and the 200 x
// plus text exceed the 76 characters an encoded MIME line may have.
const std::vector<std::string> kLines{
    "<01.02.2027 10:15 [SERVER]> Datensicherung wird gestartet",
    "<01.02.2027 10:20 [SERVER]> Rücksicherung der Datenbank \"Kunden.fdb\" erfolgreich beendet",
    ". ein Punkt am Zeilenanfang",
    "Leerzeichen am Ende  ",
    std::string(200, 'x') + " überlange Zeile",
};

// Ends the last line with CRLF too, so comparing the result with a message body also checks its
// final line break. An empty list gives an empty string.
std::string joined(const std::vector<std::string> &lines) {
  std::string out;
  for (const auto &l : lines)
    out += l + "\r\n";
  return out;
}

class MailTest : public ::testing::Test {
protected:
  vesk::test::SmtpServer server = vesk::test::smtpServer();
  // Members are initialised in the order of declaration, so this name has to stand before the two
  // addresses built from it.
  std::string unique = vesk::test::uniqueName("mail");
  std::string rcpt1 = unique + "-a@example.test";
  std::string rcpt2 = unique + "-b@example.test";

  // Returns a fresh value that a test may alter before sending. Port and security have to fit
  // together: plainPort goes with StartTlsWhenOffered, tlsPort with ImplicitTls.
  TSmtpMailSettings settings(uint16_t port, TSmtpSecurity security, bool auth) const {
    TSmtpMailSettings s;
    s.Host = server.host;
    s.Port = port;
    s.Security = security;
    s.Authenticate = auth;
    s.UserName = server.user;
    s.Password = server.password;
    s.CaFile = server.caFile.string();
    s.FromName = "Backup-Server";
    s.FromAddress = "noreply@vesk.test";
    s.Recipients = {rcpt1, rcpt2};
    return s;
  }
  uint16_t plainOnlyPort() const {
    return static_cast<uint16_t>(std::stoi(vesk::test::requireEnv("VESK_SMTP_PLAIN_ONLY_PORT")));
  }
};

TEST_F(MailTest, StartTlsWithAuthDeliversHeadersRecipientsAndTheGermanBody) {
  const std::string subject = "Sicherung der Datenbank Kunden.fdb erfolgreich – Prüfung äöüß";
  // An empty result means the mail was accepted. The last argument sets the priority: true gives
  // "1 (Highest)", false gives "3 (Normal)".
  EXPECT_EQ(SendSmtpMail(settings(server.plainPort, TSmtpSecurity::StartTlsWhenOffered, true), subject,
                         kLines, true),
            "");
  // One search by rcpt1 is enough, because both recipients share a single message, as
  // X-Envelope-To shows below.
  const auto mails = mailsTo(server.mailDir, rcpt1);
  ASSERT_EQ(mails.size(), 1u);
  const Mail &m = mails[0];
  EXPECT_EQ(m.headers.at("from"), "Backup-Server <noreply@vesk.test>");
  EXPECT_EQ(m.headers.at("to"), rcpt1 + "," + rcpt2);
  EXPECT_EQ(m.headers.at("x-envelope-from"), "noreply@vesk.test");
  EXPECT_EQ(m.headers.at("x-envelope-to"), rcpt1 + ", " + rcpt2);
  EXPECT_EQ(m.headers.at("x-auth-user"), server.user);
  // The umlauts and the dash have to be encoded in a header, so the subject is decoded before it
  // is compared.
  EXPECT_EQ(decodeHeader(m.headers.at("subject")), subject);
  EXPECT_EQ(m.headers.at("x-priority"), "1 (Highest)");
  EXPECT_EQ(m.headers.at("content-type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(m.body, joined(kLines));
  EXPECT_FALSE(m.headers.at("message-id").empty());
  EXPECT_FALSE(m.headers.at("date").empty());
}

TEST_F(MailTest, ImplicitTlsWithAuthAndAnEmptySenderName) {
  auto s = settings(server.tlsPort, TSmtpSecurity::ImplicitTls, true);
  s.FromName = "";
  s.Recipients = {rcpt1};
  EXPECT_EQ(SendSmtpMail(s, "Vesk-Sicherungsserver",
                         {"Diese Mail wurde vom Vesk - Sicherungsserver versandt"}, false),
            "");
  const auto mails = mailsTo(server.mailDir, rcpt1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].headers.at("from"), " <noreply@vesk.test>");
  EXPECT_EQ(mails[0].headers.at("x-priority"), "3 (Normal)");
  EXPECT_EQ(mails[0].headers.at("subject"), "Vesk-Sicherungsserver");
  EXPECT_EQ(mails[0].headers.at("x-auth-user"), server.user);
}

TEST_F(MailTest, WithoutStartTlsMailGoesPlainButCredentialsAreNeverSentInTheClear) {
  EXPECT_EQ(SendSmtpMail(settings(plainOnlyPort(), TSmtpSecurity::StartTlsWhenOffered, false), "Plain",
                         kLines, false),
            "");
  ASSERT_EQ(mailsTo(server.mailDir, rcpt1).size(), 1u);
  // at() throws for an absent header, so X-Auth-User has to be there with an empty value when
  // nobody logged in.
  EXPECT_EQ(mailsTo(server.mailDir, rcpt1)[0].headers.at("x-auth-user"), "");

  // With a login requested, the same port must refuse before the password goes out. The address
  // with ".auth" was not used by the first send, so a hit could come only from this one.
  auto s = settings(plainOnlyPort(), TSmtpSecurity::StartTlsWhenOffered, true);
  s.Recipients = {rcpt2 + ".auth"};
  EXPECT_THROW(SendSmtpMail(s, "Plain", kLines, false), EMailConnectError);
  EXPECT_TRUE(mailsTo(server.mailDir, rcpt2 + ".auth").empty());
}

TEST_F(MailTest, AnUntrustedCertificateStopsTheConnection) {
  auto s = settings(server.plainPort, TSmtpSecurity::StartTlsWhenOffered, false);
  s.CaFile = ""; // the system's store does not know the test certificate
  EXPECT_THROW(SendSmtpMail(s, "x", kLines, false), EMailConnectError);
  // The first attempt checks the certificate during the STARTTLS upgrade, this one in the
  // handshake that opens the connection.
  s.Port = server.tlsPort;
  s.Security = TSmtpSecurity::ImplicitTls;
  EXPECT_THROW(SendSmtpMail(s, "x", kLines, false), EMailConnectError);
  EXPECT_TRUE(mailsTo(server.mailDir, rcpt1).empty());
}

TEST_F(MailTest, SendErrorsAreReturnedNotRaised) {
  auto s = settings(server.plainPort, TSmtpSecurity::StartTlsWhenOffered, true);
  // The connection itself succeeds here, so the failed login comes back as text; EMailConnectError
  // stands for not getting a usable connection.
  s.Password = "wrong";
  const std::string loginError = SendSmtpMail(s, "x", kLines, false);
  EXPECT_NE(loginError, "");
  EXPECT_EQ(loginError.find("wrong"), std::string::npos); // no password in the text

  s.Password = server.password;
  // One refused recipient stops the mail for the other too: rcpt1 is valid and still receives
  // nothing.
  s.Recipients = {rcpt1, unique + "-reject@example.test"};
  EXPECT_NE(SendSmtpMail(s, "x", kLines, false), "");
  EXPECT_TRUE(mailsTo(server.mailDir, rcpt1).empty());
}

TEST_F(MailTest, UnreachableOrInvalidHostsRaise) {
  auto s = settings(1, TSmtpSecurity::StartTlsWhenOffered, false);
  EXPECT_THROW(SendSmtpMail(s, "x", kLines, false), EMailConnectError);
  for (const char *host : {"", "127.0.0.1/evil", "user@127.0.0.1", "127.0.0.1\r\nRCPT"}) {
    s.Host = host;
    // The port is still 1 from the attempt above. Without a working one these hosts would fail for
    // that reason, and the check of the host text would prove nothing.
    s.Port = server.plainPort;
    EXPECT_THROW(SendSmtpMail(s, "x", kLines, false), EMailConnectError) << host;
  }
}

TEST_F(MailTest, HeaderValuesCannotAddHeaders) {
  auto s = settings(server.plainPort, TSmtpSecurity::StartTlsWhenOffered, false);
  s.FromName = "Backup\r\nBcc: evil@example.test";
  EXPECT_EQ(SendSmtpMail(s, "Betreff\r\nBcc: evil@example.test", {"Zeile\r\nBcc: x"}, false), "");
  const auto mails = mailsTo(server.mailDir, rcpt1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].headers.count("bcc"), 0u);
  EXPECT_EQ(mails[0].headers.at("x-envelope-to"), rcpt1 + ", " + rcpt2);
}

TEST_F(MailTest, SendMailTakesItsSettingsFromTheSettingsFile) {
  vesk::test::TempDir dir;
  const fs::path file = dir / "DSSettings.dat";
  {
    vesk::config::TSettingsFile settingsFile;
    auto &b = settingsFile.BackupRestoreSettings;
    b.SetSMTP_Host(server.host);
    b.SetSMTP_Port(server.plainPort);
    b.SetSMTP_AuthenticationType(1);
    b.SetSMTP_UserName(server.user);
    b.SetSMTP_Password(server.password);
    b.SetSMTP_EMail("backup@vesk.test");
    b.SetMessage_From("Backup-Server");
    b.SetMessage_Default_Recipients({rcpt1, rcpt2});
    settingsFile.SaveToFile(file);
  }
  // SendMail has no settings parameter and reads the file named here. The path is shared by the
  // whole process, so it is set back to empty at the end.
  TGlobals::SetDSSettingsFile(file.string());
  ::setenv("VESK_MAIL_CAFILE", server.caFile.c_str(), 1);
  EXPECT_EQ(SendMail("Reorganisation der Datenbank Kunden.fdb nicht erfolgreich", kLines, true), "");
  const auto mails = mailsTo(server.mailDir, rcpt2);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].headers.at("from"), "Backup-Server <backup@vesk.test>");
  EXPECT_EQ(mails[0].headers.at("x-auth-user"), server.user);
  EXPECT_EQ(mails[0].headers.at("subject"), "Reorganisation der Datenbank Kunden.fdb nicht erfolgreich");
  EXPECT_EQ(mails[0].body, joined(kLines));

  // A settings file that cannot be opened raises, unlike a failed delivery, which comes back as
  // text.
  TGlobals::SetDSSettingsFile((dir / "missing.dat").string());
  EXPECT_THROW(SendMail("x", kLines, false), vesk::platform::EFOpenError);
  TGlobals::SetDSSettingsFile("");
}

} // namespace
