// Incremental backups of a product database with its VYR database, through the client component:
// the VYR database on this machine (A, this test process's service) and behind a second installed
// service (B, at 127.0.0.2). The VYR connection strings name a forwarder to the test server, so a
// VYR step that went to this machine's server instead leaves its count at 0.
#include "service/client/VESK_Maintenance.Service.Client.h"

#include "config/VESK_Maintenance.Classes.h"
#include "platform/TcpServer.h"
#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/VESK_Maintenance.Tools.h"
#include "tests/service/dbjobs_support.h"
#include "tests/service/host_support.h"
#include "tests/service/vyr_support.h"
#include "tests/support/CountingRelay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;
using test::column;
using test::ScratchDatabase;
using ::testing::HasSubstr;

namespace {

const char *kFingerprint = "SELECT COUNT(*) || ':' || SUM(ID) || ':' || MIN(TXT) || ':' || MAX(TXT) FROM T";

class IncrementalVYR : public ::testing::Test {
protected:
  void SetUp() override {
    TVESK_MaintenanceServices::InstallMachineGUIDReader();
    test::serverWritable(area / "tmp");
    test::serverWritable(area / "incr");
    env.settings.BackupRestoreSettings.SetTempDirectory((area / "tmp").string());
    env.settings.BackupRestoreSettings.SetIncrementalBackupDir((area / "incr").string());
    env.save();
    // This process's service listens 5 above the forwarder's port: a VYR connection string with
    // the forwarder's port names both the VYR database's server and this service.
    for (int attempt = 0; !server_; ++attempt) {
      local = std::make_unique<test::CountingRelay>("127.0.0.1", env.server.port);
      auto server = std::make_unique<platform::TTcpServer>();
      server->OnExecute = [](platform::TTcpConnection &c) {
        c.LargeStream = true;
        try {
          for (;;)
            TBackupServer_Session::ServeRequest(c);
        } catch (const std::exception &) {
        }
      };
      try {
        server->Listen("127.0.0.1", uint16_t(local->Port() + 5));
        server_ = std::move(server);
      } catch (const std::exception &) {
        ASSERT_LT(attempt, 20);
      }
    }
  }
  void TearDown() override {
    if (server_) server_->Stop();
    std::error_code ec;
    fs::remove_all(area, ec);
  }

  IVESK_MaintenanceServicesPtr client(const std::string &host, uint16_t port) {
    auto c = TVESK_MaintenanceServices::CreateService(host, port);
    c->SetOnGBAKProgress([this](void *, const std::string &line) { rec->CB_GBAK_Progress(line); });
    return c;
  }
  IVESK_MaintenanceServicesPtr client() { return client("127.0.0.1", server_->Port()); }

  static void productDatabase(const ScratchDatabase &db, const std::string &vyrString) {
    test::createProductSchema(db);
    db.exec("ALTER SEQUENCE GEN$VESK_MANDANTNR RESTART WITH 4711");
    db.exec("INSERT INTO MAND (ID, CONNECTIONSTRING_TUVI) VALUES (1, '" + vyrString + "')");
    test::fillWithData(db, 2000);
  }
  std::vector<std::string> levelFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(area / "incr" / "4711", ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // B: the settings of the second installation reach the test server; started when asked.
  void prepareHost(test::Installation &host, const test::VyrDatabase &vyr, bool start) {
    const fs::path hostTmp = area / "host-tmp";
    test::serverWritable(hostTmp);
    host.settings.User.SetUserName(vyr.server.user);
    host.settings.User.SetPassWord(vyr.server.password);
    host.settings.BackupRestoreSettings.SetServerPort(vyr.server.port);
    host.settings.BackupRestoreSettings.SetTempDirectory(hostTmp.string());
    host.saveSettings();
    if (!start) return;
    host.start();
    ASSERT_TRUE(host.waitListening(host.port)) << test::readFile(host.output());
  }
  // The VYR connection string of B's server (the relay), whose service listens 5 above it.
  static std::string hostConnection(const test::CountingRelay &relay, const test::VyrDatabase &vyr) {
    return "127.0.0.2/" + std::to_string(relay.Port()) + ":" + vyr.path.string();
  }
  std::string newest(const std::string &extension) {
    const auto names = levelFiles();
    std::string found;
    for (const auto &n : names)
      if (fs::path(n).extension() == extension) found = n;
    return found;
  }
  static config::TBackupInfo backupInfo(const fs::path &levelFile) {
    config::TBackupInfo info;
    info.SetAsXML(TVESK_Maintenance_Tools::ReadZipComment(levelFile.string()));
    return info;
  }

  // L0 and L1 of both databases with changes between, then both restored to each level.
  void chainOfBoth(const ScratchDatabase &db, test::VyrDatabase &vyr, const std::string &vyrString) {
    auto c = client();
    std::vector<std::string> states;
    std::vector<test::VyrFingerprint> vyrStates;
    std::vector<std::string> files;
    for (int level = 0; level < 2; ++level) {
      states.push_back(column(db, kFingerprint).at(0));
      vyrStates.push_back(vyr.Fingerprint());
      ASSERT_TRUE(c->Incr_Backup(db.path.string(), "n", "t", level)) << rec->all();
      const auto names = levelFiles();
      ASSERT_EQ(names.size(), size_t(2 * (level + 1))) << rec->all();
      // Each level file of the product database has the VYR database's beside it.
      const std::string bs = names[2 * level], ds = names[2 * level + 1];
      EXPECT_EQ(fs::path(bs).extension(), ".BS");
      EXPECT_EQ(fs::path(ds).stem(), fs::path(bs).stem());
      EXPECT_EQ(fs::path(ds).extension(), ".DS");
      files.push_back((area / "incr" / "4711" / bs).string());
      db.exec("UPDATE T SET TXT = 'stufe' WHERE ID < " + std::to_string(100 * (level + 1)));
      vyr.AddDocuments(2, 1, 8192, uint32_t(10 + level));
    }
    ASSERT_NE(vyrStates[0], vyrStates[1]);
    for (int level = 1; level >= 0; --level) {
      SCOPED_TRACE("level " + std::to_string(level));
      ASSERT_TRUE(c->Incr_Restore(db.path.string(), files[level], vyrString, false)) << rec->all();
      EXPECT_EQ(column(db, kFingerprint).at(0), states[level]);
      EXPECT_EQ(vyr.Fingerprint(), vyrStates[level]);
      EXPECT_EQ(column(db, "SELECT CONNECTIONSTRING_TUVI FROM MAND"), std::vector<std::string>{vyrString});
    }
  }

  test::DbJobsEnvironment env;
  fs::path area = env.server.dbDir / test::uniqueName("incr-vyr");
  std::shared_ptr<test::LineRecorder> rec = std::make_shared<test::LineRecorder>();
  std::unique_ptr<test::CountingRelay> local;
  std::unique_ptr<platform::TTcpServer> server_;
};

TEST_F(IncrementalVYR, AVYRDatabaseOfThisMachineIsTakenAndRestoredWithTheProductDatabase) {
  test::VyrDatabase vyr;
  vyr.AddDocuments(3, 2, 8192, 1);
  const std::string vyrString = "127.0.0.1/" + std::to_string(local->Port()) + ":" + vyr.path.string();
  ScratchDatabase db{"incr-vyr-a"};
  productDatabase(db, vyrString);
  chainOfBoth(db, vyr, vyrString);
}

TEST_F(IncrementalVYR, AVYRDatabaseBehindAnotherServiceIsTakenAndRestoredThroughIt) {
  test::VyrDatabase vyr;
  vyr.AddDocuments(3, 2, 8192, 1);
  test::Installation host{test::Installation::Role::SecondOfPair};
  prepareHost(host, vyr, true);
  test::CountingRelay remote("127.0.0.1", vyr.server.port, "127.0.0.2", uint16_t(host.port - 5));
  const std::string vyrString = hostConnection(remote, vyr);

  ScratchDatabase db{"incr-vyr-b"};
  productDatabase(db, vyrString);
  chainOfBoth(db, vyr, vyrString);
  EXPECT_GT(remote.Connections(), 0);

  // A VYR path that does not exist on B: the product's level stands, as a full backup without its
  // VYR part does; the cause is told once.
  const size_t before = levelFiles().size();
  const std::string broken = "127.0.0.2/" + std::to_string(remote.Port()) + ":" +
                             (vyr.server.dbDir / test::uniqueName("missing")).string() + ".fdb";
  db.exec("UPDATE MAND SET CONNECTIONSTRING_TUVI = '" + broken + "'");
  rec = std::make_shared<test::LineRecorder>();
  EXPECT_TRUE(client()->Incr_Backup(db.path.string(), "n", "t", 0));
  EXPECT_EQ(rec->count("Die Sicherung der VYR-Datenbank \"" + broken + "\" ist fehlgeschlagen!"), 1u)
      << rec->all();
  EXPECT_EQ(rec->count("VYR-Sicherung konnte nicht erstellt werden!"), 1u) << rec->all();
  const auto after = levelFiles();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const std::string &n) { return fs::path(n).extension() == ".DS"; }),
            2);

  // A restore whose VYR part fails on B is called off before the product database is replaced.
  db.exec("UPDATE MAND SET CONNECTIONSTRING_TUVI = '" + vyrString + "'");
  const std::string productState = column(db, kFingerprint).at(0);
  const test::VyrFingerprint vyrState = vyr.Fingerprint();
  const std::string nowhere =
      "127.0.0.2/" + std::to_string(remote.Port()) + ":" + (area / "fehlt" / "vyr.fdb").string();
  const auto l1Name = std::find_if(after.begin(), after.end(), [](const std::string &n) {
    return n.starts_with("L1_") && fs::path(n).extension() == ".BS";
  });
  ASSERT_NE(l1Name, after.end());
  const fs::path l1 = area / "incr" / "4711" / *l1Name;
  rec = std::make_shared<test::LineRecorder>();
  EXPECT_FALSE(client()->Incr_Restore(db.path.string(), l1.string(), nowhere, false));
  EXPECT_TRUE(rec->has("Aktion abgebrochen!")) << rec->all();
  EXPECT_EQ(column(db, kFingerprint).at(0), productState);
  EXPECT_EQ(vyr.Fingerprint(), vyrState);

  // B's commands answer False on errors; a chain that does not arrive leaves B's database.
  auto b = client("127.0.0.2", host.port);
  EXPECT_FALSE(b->Incr_BackupAndReceiveBackupFile(vyr.path.string(), "..", 0, false));
  EXPECT_FALSE(
      b->Incr_BackupAndReceiveBackupFile((vyr.server.dbDir / "fehlt.fdb").string(), "L0.DS", 0, false));
  b->SetOnSendFile([](void *, const std::string &, std::unique_ptr<platform::TStream> &) {});
  EXPECT_FALSE(b->Incr_SendAndRestoreBackupFile(vyr.path.string(), "L0_x.DS,L1_x.DS"));
  EXPECT_EQ(vyr.Fingerprint(), vyrState);
  for (const auto &e : fs::directory_iterator(vyr.server.dbDir))
    EXPECT_THAT(e.path().filename().string(), ::testing::Not(HasSubstr(vyr.path.stem().string() + "{")));
  EXPECT_EQ(host.stop(), 0) << test::readFile(host.output());
}

// B's service stopped (its database server still answers): every level of A is taken without its
// VYR part, with one line naming B, and a level 1 stays a level 1. A restore of such a chain that is
// given the VYR connection string keeps it, saying that the VYR part was not restored.
TEST_F(IncrementalVYR, AStoppedVYRHostLeavesTheVYRPartOutAndTheRestoreKeepsTheConnectionString) {
  test::VyrDatabase vyr;
  vyr.AddDocuments(3, 2, 8192, 1);
  test::Installation host{test::Installation::Role::SecondOfPair};
  prepareHost(host, vyr, false);
  test::CountingRelay remote("127.0.0.1", vyr.server.port, "127.0.0.2", uint16_t(host.port - 5));
  const std::string vyrString = hostConnection(remote, vyr);
  ScratchDatabase db{"incr-vyr-down"};
  productDatabase(db, vyrString);
  auto c = client();
  std::vector<std::string> states, files;
  for (int level = 0; level < 2; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    rec = std::make_shared<test::LineRecorder>();
    states.push_back(column(db, kFingerprint).at(0));
    ASSERT_TRUE(c->Incr_Backup(db.path.string(), "n", "t", level)) << rec->all();
    EXPECT_EQ(rec->count("Keine Verbindung zum Wartungsdienst auf \"127.0.0.2\""), 1u) << rec->all();
    EXPECT_FALSE(rec->has("korrigiert")) << rec->all();
    EXPECT_FALSE(rec->has("password")) << rec->all();
    const auto names = levelFiles();
    ASSERT_EQ(names.size(), size_t(level + 1)) << rec->all();
    EXPECT_EQ(names.back().substr(0, 3), "L" + std::to_string(level) + "_");
    EXPECT_EQ(fs::path(names.back()).extension(), ".BS");
    files.push_back((area / "incr" / "4711" / names.back()).string());
    EXPECT_EQ(backupInfo(files.back()).GetVYRBackupFileName(), "");
    db.exec("UPDATE T SET TXT = 'ohne' WHERE ID < " + std::to_string(100 * (level + 1)));
  }
  const test::VyrFingerprint vyrState = vyr.Fingerprint();
  rec = std::make_shared<test::LineRecorder>();
  ASSERT_TRUE(c->Incr_Restore(db.path.string(), files[1], vyrString, false)) << rec->all();
  EXPECT_EQ(column(db, kFingerprint).at(0), states[1]);
  EXPECT_EQ(column(db, "SELECT CONNECTIONSTRING_TUVI FROM MAND"), std::vector<std::string>{vyrString});
  EXPECT_EQ(rec->count("VYR-Sicherung konnte nicht zurück geschrieben werden!"), 1u) << rec->all();
  EXPECT_EQ(vyr.Fingerprint(), vyrState);
  EXPECT_EQ(remote.Connections(), 0) << "nothing asked B's database server";
}

// A level of the VYR database that another caller took (command 42 between two levels of A) is not
// among A's files: A's next level builds on nothing it lacks, and the newest chain restores both.
TEST_F(IncrementalVYR, ALevelOfTheVYRDatabaseTakenByAnotherCallerLowersTheNextLevel) {
  test::VyrDatabase vyr;
  vyr.AddDocuments(3, 2, 8192, 1);
  test::Installation host{test::Installation::Role::SecondOfPair};
  prepareHost(host, vyr, true);
  test::CountingRelay remote("127.0.0.1", vyr.server.port, "127.0.0.2", uint16_t(host.port - 5));
  const std::string vyrString = hostConnection(remote, vyr);
  ScratchDatabase db{"incr-vyr-other"};
  productDatabase(db, vyrString);
  auto c = client();
  ASSERT_TRUE(c->Incr_Backup(db.path.string(), "n", "t", 0)) << rec->all();
  const std::string ownDS = newest(".DS");
  ASSERT_FALSE(ownDS.empty()) << rec->all();
  // The other caller even names its file as A named its own.
  auto b = client("127.0.0.2", host.port);
  bool received = false;
  b->SetOnReceiveFile([&](void *, const std::string &, platform::TStream &) { received = true; });
  b->Incr_BackupAndReceiveBackupFile(vyr.path.string(), ownDS, 0, false);
  ASSERT_TRUE(received);
  db.exec("UPDATE T SET TXT = 'danach' WHERE ID < 200");
  vyr.AddDocuments(2, 1, 8192, 20);
  const std::string state = column(db, kFingerprint).at(0);
  const test::VyrFingerprint vyrState = vyr.Fingerprint();

  rec = std::make_shared<test::LineRecorder>();
  ASSERT_TRUE(c->Incr_Backup(db.path.string(), "n", "t", 1)) << rec->all();
  EXPECT_TRUE(rec->has("BackupLevel wurde auf 0 korrigiert!")) << rec->all();
  const std::string bs = newest(".BS"), ds = newest(".DS");
  ASSERT_EQ(levelFiles().size(), 4u) << rec->all();
  EXPECT_EQ(bs.substr(0, 3), "L0_");
  EXPECT_EQ(fs::path(ds).stem(), fs::path(bs).stem());

  db.exec("UPDATE T SET TXT = 'spaeter' WHERE ID < 300");
  vyr.AddDocuments(1, 1, 8192, 30);
  rec = std::make_shared<test::LineRecorder>();
  ASSERT_TRUE(c->Incr_Restore(db.path.string(), (area / "incr" / "4711" / bs).string(), vyrString, false))
      << rec->all();
  EXPECT_EQ(column(db, kFingerprint).at(0), state);
  EXPECT_EQ(vyr.Fingerprint(), vyrState);
  EXPECT_EQ(host.stop(), 0) << test::readFile(host.output());
}

} // namespace
