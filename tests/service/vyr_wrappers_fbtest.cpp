// The VYR service wrappers against a scripted maintenance service on loopback and, for the local
// case, the real Firebird server with VYR databases restored from the fixture's template: which
// service a VYR connection string reaches, identities that are no GUID, the files a peer may ask
// for and push, the local backup and restore of a split VYR archive (checked by 7-Zip and gbak), and
// the sweep.

#include "service/VESK_Maintenance.Tools.h"
#include "service/jobs/TCustomMaintenanceServiceWrapper.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/VESK_Maintenance.Service.VYRActions.h"
#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"
#include "tests/service/client_support.h"
#include "tests/service/dbjobs_support.h"
#include "tests/service/host_support.h"
#include "tests/service/vyr_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using service::CMD_OK;
using service::TIdIOHandlerHelper;

// A connection string whose maintenance service (port + 5) is the scripted server.
std::string viaScripted(const test::ScriptedServer &s, const std::string &file = "/srv/vyr/VYR.FDB") {
  return "127.0.0.1/" + std::to_string(s.Port() - 5) + ":" + file;
}

class VYRWrappers : public ::testing::Test {
protected:
  test::DbJobsEnvironment env_;
  std::shared_ptr<test::LineRecorder> rec_ = std::make_shared<test::LineRecorder>();
  std::unique_ptr<service::TDSServer_DatabaseAction> action_ =
      std::make_unique<service::TDSServer_DatabaseAction>(rec_);
  test::ScriptedServer peer_;

  // The peer answers the identity question with identity, the other commands with play.
  void Peer(const std::string &identity, test::ScriptedServer::TExchange play = {}) {
    peer_.Script([identity, play](TIdIOHandlerHelper &io, platform::TTcpConnection &c, int64_t command) {
      if (command == 1000) {
        io.WriteEnd();
        io.WriteString(identity);
      } else if (play) {
        play(io, c, command);
      }
    });
  }
};

TEST_F(VYRWrappers, TheConnectionStringNamesTheServiceAtItsPortPlusFive) {
  service::TVYRConfigService w(action_.get());
  EXPECT_EQ(w.Service().GetConnectionTimeOut(), 20000);
  const struct {
    const char *text;
    const char *server;
    int32_t port;
  } cases[] = {
      {"127.0.0.2/3051:/srv/vyr/VYR.FDB", "127.0.0.2", 3056},
      {"127.0.0.2:/srv/vyr/VYR.FDB", "127.0.0.2", 3055},
      {"vyrhost/3070:C:\\Daten\\VYR.FDB", "vyrhost", 3075},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    w.SetConnectionString(c.text);
    EXPECT_EQ(w.Service().GetServer(), c.server);
    EXPECT_EQ(w.Service().GetPort(), c.port);
  }
  EXPECT_EQ(w.DatabaseFile(), "C:\\Daten\\VYR.FDB");
  // The same text again leaves the client as it is.
  w.Service().SetPort(1);
  w.SetConnectionString(cases[2].text);
  EXPECT_EQ(w.Service().GetPort(), 1);
}

// The job asks who the VYR host is and hands only another machine's work to the wrapper; an identity
// that is no GUID says nothing about the machine: the job fails with the error before any backup
// request. The wrapper itself never asks: its backup is always the host's.
TEST_F(VYRWrappers, TheJobHandsOnlyAnotherMachineToTheWrapperAndAnIdentityThatIsNoGuidFailsIt) {
  const struct {
    std::string identity;
    bool another; // a GUID of another machine; otherwise no GUID at all
  } cases[] = {
      {platform::TGUID::Create().ToString(), true},
      {"n/a", false},
      {"kein GUID", false},
      {"", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.identity);
    Peer(c.identity, [](TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t) {
      io.WriteEnd();
      io.WriteBoolean(false);
    });
    auto backup = std::make_shared<service::TVYRBackupService>(action_.get());
    backup->SetConnectionString(viaScripted(peer_));
    backup->SetWorkingDir((env_.tmp() / "vyr").string());
    if (c.another) {
      EXPECT_FALSE(backup->IsThisMachine());
      EXPECT_FALSE(service::TDSServer_VYRActions::BackupVYRDatabase(*action_, *backup));
      EXPECT_EQ(peer_.LastCommand(), 19) << "another machine is asked to back up and send";
    } else {
      EXPECT_THROW(backup->IsThisMachine(), service::EMaintenanceTools);
      EXPECT_THROW(service::TDSServer_VYRActions::BackupVYRDatabase(*action_, *backup),
                   service::EMaintenanceTools);
      EXPECT_EQ(peer_.LastCommand(), 1000) << "no backup is asked of a host that cannot say who it is";
    }
    EXPECT_FALSE(backup->Backup()) << "the wrapper's own call goes to the host and answers its default";
    EXPECT_EQ(peer_.LastCommand(), 19);
  }
  // A host whose service is down: no identity, the relay's line, and the job fails before any backup.
  const uint16_t closed = test::freePort();
  auto down = std::make_shared<service::TVYRBackupService>(action_.get());
  down->SetConnectionString("127.0.0.1/" + std::to_string(closed - 5) + ":/srv/vyr/VYR.FDB");
  down->SetWorkingDir((env_.tmp() / "vyr-down").string());
  EXPECT_THROW(service::TDSServer_VYRActions::BackupVYRDatabase(*action_, *down), service::EMaintenanceTools);
  EXPECT_TRUE(rec_->has("Keine Verbindung zum Server!")) << rec_->all();
  EXPECT_FALSE(fs::exists(env_.tmp() / "vyr-down"));
  Peer(platform::TGUID::Create().ToString());
  service::TVYRCreateVYRDBService check(action_.get());
  check.SetConnectionString(viaScripted(peer_));
  EXPECT_TRUE(check.CheckConnection());
  check.SetConnectionString("127.0.0.1/" + std::to_string(closed - 5) + ":/srv/vyr/VYR.FDB");
  EXPECT_FALSE(check.CheckConnection());
}

TEST_F(VYRWrappers, ReceivedFilesStayInTheWorkingFolderAndGoWithTheWrapper) {
  const fs::path folder = env_.tmp() / "vyr-receive";
  auto file = [](TIdIOHandlerHelper &io, const std::string &name, const std::string &content) {
    io.WriteInt64(5008);
    io.WriteString(name);
    platform::TMemoryStream s(content);
    io.WriteStream(s);
  };
  Peer(platform::TGUID::Create().ToString(),
       [&](TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t) {
         file(io, "VYR_BACKUP.z01", "first volume");
         file(io, "..\\..\\x", "escaped?");
         file(io, "/etc/x", "absolute?");
         file(io, "..", "a folder");
         file(io, "VYR_BACKUP.zip", "last volume");
         io.WriteEnd();
         io.WriteBoolean(true);
       });
  {
    auto backup = std::make_shared<service::TVYRBackupService>(action_.get());
    backup->SetConnectionString(viaScripted(peer_));
    backup->SetWorkingDir(folder.string());
    ASSERT_TRUE(backup->Backup());
    // Only the names of the VYR archive are taken; whatever else a path would name is dropped.
    EXPECT_EQ(test::folderEntries(folder), (std::set<std::string>{"VYR_BACKUP.z01", "VYR_BACKUP.zip"}));
    EXPECT_EQ(test::readFile(folder / "VYR_BACKUP.zip"), "last volume");
    EXPECT_FALSE(fs::exists(env_.tmp() / "x"));
    EXPECT_FALSE(fs::exists("/etc/x"));
    // The archive object of the action lists the collected files for packing.
    backup->AddToZip();
    auto *zip = dynamic_cast<service::TDS_Server_CustomZipFile *>(action_->GetZipFile());
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip->FilesList().size(), 2u);
  }
  EXPECT_FALSE(fs::exists(folder)) << "released: its files and its empty folder are gone";
}

TEST_F(VYRWrappers, APeerGetsOnlyTheFilesOfTheRestoreList) {
  const fs::path folder = env_.tmp() / "vyr-send";
  fs::create_directories(folder);
  test::writeFile(folder / "VYR_BACKUP.zip", "central directory");
  test::writeFile(folder / "VYR_BACKUP.z02", "volume two");
  test::writeFile(folder / "VYR_BACKUP.z01", "volume one");
  test::writeFile(folder / "other.txt", "not listed");
  fs::create_symlink("/etc/passwd", folder / "VYR_BACKUP.z03");
  std::mutex m;
  std::string list;
  std::vector<std::string> got;
  Peer(platform::TGUID::Create().ToString(),
       [&](TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t) {
         io.ReadString(); // database
         const std::string names = io.ReadString();
         io.ReadBoolean();
         {
           std::lock_guard l(m);
           list = names;
         }
         for (const std::string &id :
              std::vector<std::string>{"/etc/passwd", "..\\..\\x", "other.txt", "VYR_BACKUP.z03",
                                       "VYR_BACKUP.zip", (folder / "VYR_BACKUP.z01").string()}) {
           io.WriteInt64(5010);
           io.WriteString(id);
           io.WriteBoolean(false);
           platform::TMemoryStream content;
           io.ReadStream(&content);
           std::lock_guard l(m);
           got.push_back(content.DataString());
         }
         io.WriteEnd();
         io.WriteBoolean(true);
       });
  service::IVYRRestoreServicePtr restore = std::make_shared<service::TVYRRestoreService>(action_.get());
  restore->SetConnectionString(viaScripted(peer_));
  restore->SetWorkingDir(folder.string());
  EXPECT_TRUE(restore->Restore());
  std::lock_guard l(m);
  EXPECT_EQ(list, (folder / "VYR_BACKUP.z01").string() + "," + (folder / "VYR_BACKUP.z02").string() + "," +
                      (folder / "VYR_BACKUP.zip").string())
      << "the volumes first, the archive's last file last; links and other files are not offered";
  EXPECT_EQ(got, (std::vector<std::string>{"", "", "", "", "central directory", "volume one"}));
}

TEST(VYRTransferNames, NamesAreCutToBareNamesAndFolderReferencesRefused) {
  const std::pair<const char *, const char *> cases[] = {
      {"VYR_BACKUP.zip", "VYR_BACKUP.zip"},
      {"C:\\Temp\\{G}\\VYR_BACKUP.z01", "VYR_BACKUP.z01"},
      {"..\\..\\x", "x"},
      {"/etc/x", "x"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"a/..", ""},
      {"dir\\", ""},
  };
  for (const auto &[given, expected] : cases)
    EXPECT_EQ(service::TDSServer_VYRActions::TransferFileName(given), expected) << given;
}

// The VYR database on this machine: the job backs it up and restores it itself. For a string that
// names the host, the identity question is the only protocol call; a string without a host opens
// none at all. The backup is a split archive that 7-Zip unpacks to a gbak file with the same data,
// and the restore opens the split set at its ".zip" file.
TEST_F(VYRWrappers, ALocalVYRDatabaseIsBackedUpAndRestoredWithoutTheProtocol) {
  test::VyrDatabase source;
  source.AddDocuments(6, 2, 200 * 1024);
  const test::VyrFingerprint expected = source.Fingerprint();
  ASSERT_EQ(expected.documents, 6);
  ASSERT_EQ(expected.versions, 12);
  env_.settings.BackupRestoreSettings.SetMaxBackupFileSizeMB(1);
  env_.settings.BackupRestoreSettings.SetVerifyBackup(true);
  env_.save();
  const fs::path backupDir = env_.tmp() / "vyr-local-backup";
  const fs::path restoreDir = env_.tmp() / "vyr-local-restore";
  // The wrapper's own calls would reach the peer and answer false.
  Peer(service::TGlobals::MachineGUID(), [](TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t) {
    io.WriteEnd();
    io.WriteBoolean(false);
  });
  env_.onFreshThread([&] {
    service::TDSServer_DatabaseAction action(rec_);
    {
      service::TDSServer_DatabaseAction probe(rec_);
      probe.SetActionDatabaseFile(source.path.string());
      EXPECT_TRUE(probe.IsVYRDB()) << "the fixture is what the engine takes for a VYR database";
    }
    auto backup = std::make_shared<service::TVYRBackupService>(&action);
    backup->SetConnectionString("127.0.0.1/" + std::to_string(peer_.Port() - 5) + ":" + source.path.string());
    backup->SetWorkingDir(backupDir.string());
    ASSERT_TRUE(service::TDSServer_VYRActions::BackupVYRDatabase(action, *backup)) << rec_->all();
    EXPECT_EQ(peer_.Connections(), 1);
    EXPECT_EQ(peer_.LastCommand(), 1000);
    const std::set<std::string> names = test::folderEntries(backupDir);
    EXPECT_TRUE(names.count("VYR_BACKUP.zip") && names.count("VYR_BACKUP.z01") &&
                names.count("VYR_BACKUP.z02"))
        << ::testing::PrintToString(names);
    EXPECT_EQ(names.count("VYR_BACKUP.gbk"), 0u) << "the packed backup file is removed";
    ASSERT_EQ(backup->Files().Count(), names.size());

    // 7-Zip reads the split set; gbak restores what it unpacks to the same data.
    const fs::path unpacked = env_.tmp() / "vyr-7z";
    test::serverWritable(unpacked);
    ASSERT_EQ(std::system(("7z x -y -o'" + unpacked.string() + "' '" +
                           (backupDir / "VYR_BACKUP.zip").string() + "' >/dev/null")
                              .c_str()),
              0);
    ASSERT_TRUE(fs::exists(unpacked / "VYR_BACKUP.gbk"));
    const std::string byGbak = (source.server.dbDir / (test::uniqueName("vyr-gbak") + ".fdb")).string();
    ASSERT_EQ(test::runFirebirdTool("gbak -c -se " + test::serviceManager(source.server) + " '" +
                                    (unpacked / "VYR_BACKUP.gbk").string() + "' '" + byGbak + "'"),
              0);
    EXPECT_EQ(test::vyrFingerprint(source.server.connectionString(fs::path(byGbak).filename().string())),
              expected);
    test::runFirebirdTool("gfix -shut full -force 0 '" + source.server.host + "/" +
                          std::to_string(source.server.port) + ":" + byGbak + "'");
    fs::remove(byGbak);

    // The restore of the split set into another VYR database of this machine, each time from a fresh
    // copy (the restore takes the files it restored from).
    test::VyrDatabase target{"vyr-target"};
    const struct {
      const char *name;
      std::string connection;
      int connections; // of the peer, after the restore
    } restores[] = {
        {"the host named", "127.0.0.1/" + std::to_string(peer_.Port() - 5) + ":" + target.path.string(), 2},
        {"no host", target.path.string(), 2},
    };
    for (const auto &r : restores) {
      SCOPED_TRACE(r.name);
      target.AddDocuments(1, 0, 16, 40);
      ASSERT_NE(target.Fingerprint(), expected);
      fs::create_directories(restoreDir);
      for (const auto &name : names)
        fs::copy_file(backupDir / name, restoreDir / name, fs::copy_options::overwrite_existing);
      test::serverWritable(restoreDir);
      rec_->lines.clear();
      auto restore = std::make_shared<service::TVYRRestoreService>(&action);
      restore->SetConnectionString(r.connection);
      restore->SetWorkingDir(restoreDir.string());
      const std::string before = service::TDSServer_Custom::DSServerInfo().WorkingDir();
      EXPECT_TRUE(service::TDSServer_VYRActions::RestoreVYRDatabase(action, *restore)) << rec_->all();
      EXPECT_EQ(service::TDSServer_Custom::DSServerInfo().WorkingDir(), before)
          << "the thread's folder is put back";
      EXPECT_EQ(peer_.Connections(), r.connections);
      EXPECT_EQ(peer_.LastCommand(), 1000);
      EXPECT_FALSE(rec_->has("Keine Verbindung zum Server!")) << rec_->all();
      EXPECT_EQ(target.Fingerprint(), expected);
    }
    // The wrapper alone never restores here: it asks the host, whoever that is.
    auto remoteOnly = std::make_shared<service::TVYRRestoreService>(&action);
    remoteOnly->SetConnectionString("127.0.0.1/" + std::to_string(peer_.Port() - 5) + ":" +
                                    target.path.string());
    remoteOnly->SetWorkingDir(restoreDir.string());
    EXPECT_FALSE(remoteOnly->Restore());
    EXPECT_EQ(peer_.LastCommand(), 25);
  });
}

// Sweep: a transaction without automatic undo that updates and rolls back stays the oldest
// interesting transaction until a sweep clears it.
TEST_F(VYRWrappers, TheSweepMovesTheOldestTransactionPastADeadOne) {
  test::VyrDatabase vyr;
  vyr.AddDocuments(3, 1, 1024);
  auto oldest = [&] { return vyr.Scalar("SELECT MON$OLDEST_TRANSACTION FROM MON$DATABASE"); };
  const fs::path script = env_.root() / "dead.sql";
  test::writeFile(script,
                  "SET TRANSACTION NO AUTO UNDO;\nUPDATE VYR_DOCUMENTS SET FILE_NAME = 'x';\nROLLBACK;\n");
  ASSERT_EQ(test::runFirebirdTool("isql-fb -q -b -i '" + script.string() + "' '" + vyr.connection + "'"), 0);
  const int64_t stuck = oldest();
  vyr.AddDocuments(1, 0, 16); // later work commits, the dead transaction still holds the mark
  ASSERT_EQ(oldest(), stuck);

  // A database in use sweeps too, asked for through the protocol (command 8).
  platform::TTcpServer session;
  session.OnExecute = [](platform::TTcpConnection &c) {
    c.LargeStream = true;
    try {
      for (;;)
        service::TBackupServer_Session::ServeRequest(c);
    } catch (const std::exception &) {
      // The client went away, or a command of class N ended the connection.
    }
  };
  session.Listen("127.0.0.1", 0);
  auto client = service::TVESK_MaintenanceServices::CreateService("127.0.0.1", session.Port());
  auto inUse = vyr.Connect();
  EXPECT_TRUE(client->SweepDB(vyr.path.string()));
  EXPECT_GT(oldest(), stuck);

  rec_->lines.clear();
  env_.onFreshThread([&] {
    service::TDSServer_DatabaseAction action(rec_);
    action.SetActionDatabaseFile((vyr.server.dbDir / "missing-vyr.fdb").string());
    EXPECT_FALSE(service::TDSServer_VYRActions::Sweep(action));
    EXPECT_TRUE(rec_->has("gfix wird beendet!"));
    EXPECT_TRUE(rec_->has("Fehler: ValidationService -->")) << rec_->all();
    EXPECT_TRUE(rec_->has("Fehler beim Bereinigen der Datenbank ( gfix )!"));
  });
  EXPECT_FALSE(client->SweepDB((vyr.server.dbDir / "missing-vyr.fdb").string()));
  session.Stop();
}

} // namespace
} // namespace vesk
