// Restore, reorganisation and the database information over TCP through the client component,
// against the real Firebird server: a maintenance server in this process on a loopback port for
// the commands 12, 13, 14, 28, 53 and 88, and the service program itself killed in the middle of a
// restore, after which the original database is still there with its data.
#include "service/client/VESK_Maintenance.Service.Client.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/VESK_Maintenance.DBInfo_Wrapper.h"
#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"

#include "platform/TcpServer.h"
#include "tests/service/dbjobs_support.h"
#include "tests/service/program_jobs_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <exception>
#include <filesystem>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;
using test::column;
using test::fillWithData;
using test::ScratchDatabase;

namespace {

const char *kFingerprint = "SELECT COUNT(*) || ':' || SUM(ID) || ':' || MIN(TXT) || ':' || MAX(TXT) FROM T";

ino_t inode(const fs::path &p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

class RestoreCommands : public ::testing::Test {
protected:
  void SetUp() override { test::serveSessions(server_); }
  void TearDown() override { server_.Stop(); }

  IVESK_MaintenanceServicesPtr client() {
    auto c = TVESK_MaintenanceServices::CreateService("127.0.0.1", server_.Port());
    c->SetOnGBAKProgress([this](void *, const std::string &line) { rec->CB_GBAK_Progress(line); });
    return c;
  }

  test::DbJobsEnvironment env;
  std::shared_ptr<test::LineRecorder> rec = std::make_shared<test::LineRecorder>();
  platform::TTcpServer server_;
};

TEST_F(RestoreCommands, BackupReorgRestoreAndReorgOverTcp) {
  ScratchDatabase db{"restore-cmds"};
  test::createProductSchema(db);
  db.exec("INSERT INTO VESK$DBINFO (PROPERTY) VALUES ('last_restore')");
  fillWithData(db, 3000);
  const std::string original = column(db, kFingerprint).at(0);
  const fs::path daily = env.addAlias("Daily");
  env.settings.BackupRestoreSettings.SetVerifyBackup(true);
  env.save();
  auto c = client();

  // 14: the set 00000001 of the current data.
  ASSERT_TRUE(c->BackupReorg(db.path.string(), "Daily", "", "Vorher", "t", true, false)) << rec->all();
  ASSERT_TRUE(fs::exists(daily / "00000001.zip"));

  // 12: the data changed since comes back from the set; the last-restore date is written.
  db.exec("DELETE FROM T WHERE ID >= 100");
  ASSERT_NE(column(db, kFingerprint).at(0), original);
  rec->lines.clear();
  ASSERT_TRUE(c->Restore(db.path.string(), "Daily", "", "00000001.bfd", false, false, "")) << rec->all();
  EXPECT_TRUE(rec->has("Sicherungsdatei wurde dekomprimiert!"));
  EXPECT_EQ(column(db, kFingerprint).at(0), original);
  EXPECT_NE(column(db, "SELECT V_TIMESTAMP FROM VESK$DBINFO WHERE PROPERTY = 'last_restore'").at(0),
            "<null>");
  EXPECT_NE(c->GetLastRestoreTimeStamp(db.path.string()), 0.0);

  // 12 refused: a name outside the alias folder.
  EXPECT_FALSE(c->Restore(db.path.string(), "Daily", "..", "00000001.bfd", true, false, ""));

  // 13: the reorganised database is a new file with the same data.
  const ino_t before = inode(db.path);
  rec->lines.clear();
  ASSERT_TRUE(c->Reorg(db.path.string(), true)) << rec->all();
  EXPECT_TRUE(rec->has("Reorganisation abgeschlossen!"));
  EXPECT_NE(inode(db.path), before);
  EXPECT_EQ(column(db, kFingerprint).at(0), original);

  // 13 and 12 while another client is attached: nothing is touched.
  {
    auto other = db.connect();
    const ino_t held = inode(db.path);
    EXPECT_FALSE(c->Reorg(db.path.string(), true));
    EXPECT_FALSE(c->Restore(db.path.string(), "Daily", "", "00000001.bfd", true, false, ""));
    EXPECT_EQ(inode(db.path), held);
  }
  EXPECT_EQ(column(db, kFingerprint).at(0), original);
}

TEST_F(RestoreCommands, DatabaseInformationAndHostLookupOverTcp) {
  ScratchDatabase db{"restore-info"};
  test::createProductSchema(db);
  db.exec("INSERT INTO VESK$DBINFO (PROPERTY, V_MEMO) VALUES ('test_mail_address', 'ops@example.org')");
  auto c = client();

  // 53: the record read back by the client side.
  TDBInfo_Wrapper record;
  bool got = false;
  c->SetOnDBInfo([&](void *, std::unique_ptr<platform::TStream> s) {
    s->SetPosition(0);
    record.ReadFromStream(*s);
    got = true;
  });
  auto other = db.connect();
  ASSERT_TRUE(c->ReadDBInfo(db.path.string())) << rec->all();
  ASSERT_TRUE(got);
  EXPECT_FALSE(rec->has("IBError") || rec->has("Fehler")) << rec->all();
  EXPECT_EQ(std::to_string(record.PageSize()), column(db, "SELECT MON$PAGE_SIZE FROM MON$DATABASE").at(0));
  EXPECT_EQ(record.TestEmailAddress(), "ops@example.org");
  // The other attachment is listed, the service's own is not.
  EXPECT_EQ(record.UserNames().size(), 1u);

  // 88: the document lists the other attachment.
  std::string document;
  c->SetOnExtendedUserInfo([&](void *, std::unique_ptr<platform::TStream> s) {
    s->SetPosition(0);
    document.resize(size_t(s->GetSize()));
    s->ReadBuffer(document.data(), document.size());
  });
  ASSERT_TRUE(c->ReadExtendedUserInfo(db.path.string())) << rec->all();
  EXPECT_NE(document.find(env.server.user), std::string::npos) << document;
  EXPECT_NE(document.find("<ConnectionsCount>1</ConnectionsCount>"), std::string::npos) << document;

  // 28: the address whose maintenance service (port + 5) answers, "0.0.0.0" when none does.
  EXPECT_EQ(c->IPFromHostExt("localhost", server_.Port() - 5), "127.0.0.1");
  EXPECT_EQ(c->IPFromHostExt("localhost", test::freePort() - 5), "0.0.0.0");
}

void killDuringRestore(const std::string &killAfter) {
  test::Installation inst;
  ScratchDatabase db{"restore-kill"};
  fillWithData(db, 300000);
  const std::string original = column(db, kFingerprint).at(0);
  const ino_t before = inode(db.path);

  // Folders the server writes: the working folder and the alias with a set made by gbak and zip.
  const test::ProgramJobArea area("restore-kill");
  const std::string gbk = (area.alias() / "00000001.gbk").string();
  ASSERT_EQ(std::system(("gbak -b -se " + db.server.host + "/" + std::to_string(db.server.port) +
                         ":service_mgr " + db.path.string() + " " + gbk + " -user " + db.server.user +
                         " -password '" + db.server.password + "'")
                            .c_str()),
            0);
  ASSERT_EQ(
      std::system(("cd '" + (area.alias()).string() + "' && zip -q -m 00000001.zip 00000001.gbk").c_str()),
      0);
  db.exec("DELETE FROM T WHERE ID < 1000");
  const std::string changed = column(db, kFingerprint).at(0);
  ASSERT_NE(changed, original);

  area.configure(inst.settings);
  inst.settings.BackupRestoreSettings.SetServerPort(db.server.port);
  inst.saveSettings();
  inst.start();
  ASSERT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());

  auto c = TVESK_MaintenanceServices::CreateService("127.0.0.1", inst.port);
  std::vector<std::string> lines;
  std::atomic<bool> killed{false};
  bool restoring = false;
  c->SetOnGBAKProgress([&](void *, const std::string &line) {
    lines.push_back(line);
    if (!killed && line.find(killAfter) != std::string::npos) {
      // Killed once the server writes the restored database beside the original.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!restoring && std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(db.server.dbDir, ec))
          if (e.path() != db.path && e.path().filename().string().starts_with(db.path.stem().string()))
            restoring = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::kill(inst.pid, SIGKILL);
      killed = true;
    }
  });
  EXPECT_FALSE(c->Restore(db.path.string(), "Daily", "", "00000001.bfd", true, false, ""));
  ASSERT_TRUE(killed) << [&] {
    std::string all;
    for (const auto &l : lines)
      all += l + "\n";
    return all + test::readFile(inst.output());
  }();
  EXPECT_TRUE(restoring);
  EXPECT_EQ(inst.wait().value_or(-1), 128 + SIGKILL);

  // The restore's own file beside the database may still be written by the server; the database
  // is the original file with the data it had.
  EXPECT_EQ(inode(db.path), before);
  EXPECT_EQ(column(db, kFingerprint).at(0), changed);
  // Its own restore file never replaces it later either.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(inode(db.path), before);
  EXPECT_EQ(column(db, kFingerprint).at(0), changed);

  // The next start removes the restore file the killed job left beside the database.
  inst.start();
  ASSERT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(db.server.dbDir, ec))
    if (e.path() != db.path && e.path().filename().string().starts_with(db.path.stem().string()))
      left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
  for (const auto &name : left)
    fs::remove(db.server.dbDir / name, ec);
  EXPECT_TRUE(fs::is_empty(area.work()));
  EXPECT_EQ(inode(db.path), before);
}

// The service program killed while the Firebird server restores over the database, once while the
// set's archive still streams into the server's restore and once after its end: the original
// database file stays, opens and holds its data, and the next start removes the restore file and
// the working folder.
TEST(RestoreKill, KilledServiceLeavesTheOriginalDatabase) {
  struct Case {
    const char *label;
    const char *killAfter; // the line after which the kill comes once the restore file exists
  };
  const Case cases[] = {
      {"while the archive streams", "Sicherungsdatei wird dekomprimiert!"},
      {"after the stream ended", "Sicherungsdatei wurde dekomprimiert!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    try {
      killDuringRestore(c.killAfter);
    } catch (const std::exception &e) {
      ADD_FAILURE() << e.what();
    }
  }
}

} // namespace
