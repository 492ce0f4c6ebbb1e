// Notification mail against the real SMTP test server: STARTTLS, implicit TLS and plain ports, with
// and without AUTH. Each test finds its messages by a unique recipient address.
#include "config/SettingsFile.h"
#include "platform/Stream.h"
#include "service/jobs/VESK_Maintenance.Service.SendMail.h"
#include "service/VESK_Maintenance.Tools.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <map>

using namespace vesk::service;
namespace fs = std::filesystem;

namespace {

struct Mail {
  std::map<std::string, std::string> headers; // names in lower case, unfolded
  std::string body;                           // decoded
};

std::string decodeQuotedPrintable(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=' && i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 2;
    } else if (text[i] == '=' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string decodeBase64(const std::string &text) {
  std::string out(text.size(), '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                      reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  while (!text.empty() && text.back() == '=' && !out.empty() && out.back() == '\0')
    out.pop_back();
  return out;
}

// Decodes "=?UTF-8?B?...?=" words; words separated by folding white space join without it.
std::string decodeHeader(const std::string &value) {
  std::string out;
  size_t pos = 0;
  bool lastWasWord = false;
  while (pos < value.size()) {
    const auto start = value.find("=?UTF-8?B?", pos);
    if (start == std::string::npos) {
      out += value.substr(pos);
      break;
    }
    const std::string between = value.substr(pos, start - pos);
    if (!(lastWasWord && between.find_first_not_of(" \t") == std::string::npos)) out += between;
    const auto end = value.find("?=", start + 10);
    out += decodeBase64(value.substr(start + 10, end - start - 10));
    pos = end + 2;
    lastWasWord = true;
  }
  return out;
}

Mail parse(const std::string &raw) {
  Mail m;
  const auto split = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, split);
  std::string lastName;
  size_t pos = 0;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      m.headers[lastName] += line;
      continue;
    }
    const auto colon = line.find(':');
    lastName = line.substr(0, colon);
    for (char &c : lastName)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    m.headers[lastName] = value;
  }
  m.body = decodeQuotedPrintable(raw.substr(split + 4));
  return m;
}

// Messages whose envelope names the address.
std::vector<Mail> mailsTo(const fs::path &mailDir, const std::string &address) {
  std::vector<Mail> found;
  for (const auto &e : fs::directory_iterator(mailDir)) {
    if (e.path().extension() != ".eml") continue;
    const std::string raw = vesk::platform::ReadWholeFile(e.path());
    const auto mail = parse(raw);
    const auto it = mail.headers.find("x-envelope-to");
    if (it != mail.headers.end() && it->second.find(address) != std::string::npos) found.push_back(mail);
  }
  return found;
}

const std::vector<std::string> kLines{
    "<01.02.2027 10:15 [SERVER]> Datensicherung wird gestartet",
    "<01.02.2027 10:20 [SERVER]> Rücksicherung der Datenbank \"Kunden.fdb\" erfolgreich beendet",
    ". ein Punkt am Zeilenanfang",
    "Leerzeichen am Ende  ",
    std::string(200, 'x') + " überlange Zeile",
};

std::string joined(const std::vector<std::string> &lines) {
  std::string out;
  for (const auto &l : lines)
    out += l + "\r\n";
  return out;
}

class MailTest : public ::testing::Test {
protected:
  vesk::test::SmtpServer server = vesk::test::smtpServer();
  std::string unique = vesk::test::uniqueName("mail");
  std::string rcpt1 = unique + "-a@example.test";
  std::string rcpt2 = unique + "-b@example.test";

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
  EXPECT_EQ(SendSmtpMail(settings(server.plainPort, TSmtpSecurity::StartTlsWhenOffered, true), subject,
                         kLines, true),
            "");
  const auto mails = mailsTo(server.mailDir, rcpt1);
  ASSERT_EQ(mails.size(), 1u);
  const Mail &m = mails[0];
  EXPECT_EQ(m.headers.at("from"), "Backup-Server <noreply@vesk.test>");
  EXPECT_EQ(m.headers.at("to"), rcpt1 + "," + rcpt2);
  EXPECT_EQ(m.headers.at("x-envelope-from"), "noreply@vesk.test");
  EXPECT_EQ(m.headers.at("x-envelope-to"), rcpt1 + ", " + rcpt2);
  EXPECT_EQ(m.headers.at("x-auth-user"), server.user);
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
  EXPECT_EQ(mailsTo(server.mailDir, rcpt1)[0].headers.at("x-auth-user"), "");

  auto s = settings(plainOnlyPort(), TSmtpSecurity::StartTlsWhenOffered, true);
  s.Recipients = {rcpt2 + ".auth"};
  EXPECT_THROW(SendSmtpMail(s, "Plain", kLines, false), EMailConnectError);
  EXPECT_TRUE(mailsTo(server.mailDir, rcpt2 + ".auth").empty());
}

TEST_F(MailTest, AnUntrustedCertificateStopsTheConnection) {
  auto s = settings(server.plainPort, TSmtpSecurity::StartTlsWhenOffered, false);
  s.CaFile = ""; // the system's store does not know the test certificate
  EXPECT_THROW(SendSmtpMail(s, "x", kLines, false), EMailConnectError);
  s.Port = server.tlsPort;
  s.Security = TSmtpSecurity::ImplicitTls;
  EXPECT_THROW(SendSmtpMail(s, "x", kLines, false), EMailConnectError);
  EXPECT_TRUE(mailsTo(server.mailDir, rcpt1).empty());
}

TEST_F(MailTest, SendErrorsAreReturnedNotRaised) {
  auto s = settings(server.plainPort, TSmtpSecurity::StartTlsWhenOffered, true);
  s.Password = "wrong";
  const std::string loginError = SendSmtpMail(s, "x", kLines, false);
  EXPECT_NE(loginError, "");
  EXPECT_EQ(loginError.find("wrong"), std::string::npos); // no password in the text

  s.Password = server.password;
  s.Recipients = {rcpt1, unique + "-reject@example.test"};
  EXPECT_NE(SendSmtpMail(s, "x", kLines, false), "");
  EXPECT_TRUE(mailsTo(server.mailDir, rcpt1).empty());
}

TEST_F(MailTest, UnreachableOrInvalidHostsRaise) {
  auto s = settings(1, TSmtpSecurity::StartTlsWhenOffered, false);
  EXPECT_THROW(SendSmtpMail(s, "x", kLines, false), EMailConnectError);
  for (const char *host : {"", "127.0.0.1/evil", "user@127.0.0.1", "127.0.0.1\r\nRCPT"}) {
    s.Host = host;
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
  TGlobals::SetDSSettingsFile(file.string());
  ::setenv("VESK_MAIL_CAFILE", server.caFile.c_str(), 1);
  EXPECT_EQ(SendMail("Reorganisation der Datenbank Kunden.fdb nicht erfolgreich", kLines, true), "");
  const auto mails = mailsTo(server.mailDir, rcpt2);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].headers.at("from"), "Backup-Server <backup@vesk.test>");
  EXPECT_EQ(mails[0].headers.at("x-auth-user"), server.user);
  EXPECT_EQ(mails[0].headers.at("subject"), "Reorganisation der Datenbank Kunden.fdb nicht erfolgreich");
  EXPECT_EQ(mails[0].body, joined(kLines));

  TGlobals::SetDSSettingsFile((dir / "missing.dat").string());
  EXPECT_THROW(SendMail("x", kLines, false), vesk::platform::EFOpenError);
  TGlobals::SetDSSettingsFile("");
}

} // namespace
