// The notification mail of a job, end to end: the service program runs as a process, a client has
// it back up a database on the real Firebird server, and the mail with the job's lines arrives at
// the real SMTP test server (found by its unique recipient).
#include "platform/Stream.h"
#include "service/client/VESK_Maintenance.Service.Client.h"
#include "tests/service/program_jobs_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;

namespace {

// The raw messages whose envelope names the address.
std::vector<std::string> mailsTo(const fs::path &mailDir, const std::string &address) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(mailDir, ec)) {
    if (e.path().extension() != ".eml") continue;
    const std::string raw = platform::ReadWholeFile(e.path());
    const auto head = raw.substr(0, raw.find("\r\n\r\n"));
    const auto to = head.find("X-Envelope-To:");
    if (to != std::string::npos && head.find(address, to) != std::string::npos) found.push_back(raw);
  }
  return found;
}

TEST(JobMail, ABackupOfTheRunningServiceMailsItsLines) {
  const test::SmtpServer smtp = test::smtpServer();
  test::Installation inst;
  test::ScratchDatabase db{"job-mail"};
  db.exec("CREATE TABLE T (ID INTEGER)");
  const test::ProgramJobArea area("job-mail");
  const std::string recipient = test::uniqueName("jobmail") + "@example.test";
  auto &s = inst.settings;
  area.configure(s);
  auto &b = s.BackupRestoreSettings;
  b.SetActivate_Notification(true);
  b.SetErrorNotificationOnly(false);
  b.SetSMTP_Host(smtp.host);
  b.SetSMTP_Port(smtp.plainPort);
  b.SetSMTP_AuthenticationType(1);
  b.SetSMTP_UserName(smtp.user);
  b.SetSMTP_Password(smtp.password);
  b.SetSMTP_EMail("backup@vesk.test");
  b.SetMessage_From("Backup-Server");
  b.SetMessage_Default_Recipients({recipient});
  inst.saveSettings();
  ::setenv("VESK_MAIL_CAFILE", smtp.caFile.c_str(), 1);
  inst.start();
  ASSERT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());

  auto client = TVESK_MaintenanceServices::CreateService("127.0.0.1", inst.port);
  ASSERT_TRUE(client->Backup(db.path.string(), "Daily", "", "Tagessicherung", "Mail", true, false));

  std::vector<std::string> mails;
  for (int i = 0; i < 100 && mails.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mails = mailsTo(smtp.mailDir, recipient);
  }
  ASSERT_EQ(mails.size(), 1u) << test::readFile(inst.output());
  // The subject names the job, the database and the outcome; the body holds the job's lines.
  EXPECT_NE(mails[0].find("Subject:"), std::string::npos);
  EXPECT_NE(mails[0].find("Sicherungsdatei wurde komprimiert!"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find("Backup-Server <backup@vesk.test>"), std::string::npos) << mails[0];
}

} // namespace
