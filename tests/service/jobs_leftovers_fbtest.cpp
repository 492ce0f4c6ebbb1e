// What a killed service leaves behind, against the real Firebird server: the clean-up at start
// (every kind of leftover, each one logged, nothing else touched), the service program killed in the
// middle of a backup's copy into the alias folder, a database that a killed swap left shut down
// brought back by the next start of the program, the update lock of a killed update given back, and
// the probe user of another installation on the same server left alone.
#include "platform/KeyStore.h"
#include "platform/fb/IBServices.h"
#include "service/client/VESK_Maintenance.Service.Client.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"
#include "tests/firebird/product_db.h"
#include "tests/service/program_jobs_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;
using test::column;
using test::fillWithData;
using test::ScratchDatabase;

namespace {

void configure(const ScratchDatabase &db, const std::function<void(fb::TIBConfigService &)> &f) {
  fb::TIBConfigService service;
  service.LoginPrompt = false;
  service.ServerName = db.server.host + "/" + std::to_string(db.server.port);
  service.Protocol = fb::TProtocol::TCP;
  service.Params.Add("user_name=" + db.server.user);
  service.Params.Add("password=" + db.server.password);
  service.DatabaseName = db.path.string();
  service.Attach();
  f(service);
  service.Detach();
}

// The shutdown mode the server reports for the database (0: online).
std::string shutdownMode(const ScratchDatabase &db) {
  return column(db, "SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE").at(0);
}

std::string serverOf(const ScratchDatabase &db) {
  return db.server.host + "/" + std::to_string(db.server.port);
}

bool hiddenPartIn(const fs::path &folder) {
  std::error_code ec;
  for (const auto &e : fs::recursive_directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".") && name.ends_with(".part")) return true;
  }
  return false;
}

// Another installation's probe may hold the user for a moment (its probe waits the same way).
bool addInternalUserWhenFree() {
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (TDSServer_ServerActions::AddInternalUser()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

TEST(JobLeftovers, TheStartRemovesWhatKilledJobsLeftAndLogsEachStep) {
  test::DbJobsEnvironment env;
  const fs::path alias = env.addAlias("Daily");
  ScratchDatabase db{"leftovers"};
  db.exec("CREATE TABLE T (ID INTEGER)");

  // A working folder of a killed job; a folder of the same kind of name that no job recorded (the
  // temporary folder of another process) stays.
  const fs::path working = env.tmp() / platform::NewGuidText();
  fs::create_directories(working / "safety");
  test::writeFile(working / "00000001.gbk", "half a backup");
  TDSServer_JobLeftovers::RecordFolder(working.string());
  const fs::path notOurs = env.tmp() / platform::NewGuidText();
  fs::create_directories(notOurs);
  // Partial copies of the copy engine and the archive layer; a set and a hidden file stay.
  fs::create_directories(alias / "sub");
  const std::string guid = platform::NewGuidText();
  const fs::path engineCopy = alias / ".00000001.zip.vesk-1A2B3C4D.part";
  const fs::path archiveCopy = alias / "sub" / (".00000001.gbk." + guid.substr(1, 36) + ".part");
  for (const fs::path &f : {engineCopy, archiveCopy, alias / "00000001.zip", alias / ".versteckt"})
    test::writeFile(f, "x");
  // A restore file beside the database, recorded by its job; an unrecorded look-alike stays.
  const fs::path restoreFile = db.server.dbDir / ("leftover" + guid + ".fdb");
  const fs::path lookAlike = db.server.dbDir / ("leftover" + platform::NewGuidText() + ".fdb");
  test::writeFile(restoreFile, "restored half");
  test::writeFile(lookAlike, "someone else's");
  TDSServer_JobLeftovers::RecordFile(restoreFile.string());
  // A temporary file of a save into the key store.
  platform::KeyStore(platform::Hive::Machine).WriteString("SOFTWARE\\Test", "v", "1");
  const fs::path keyTemp = platform::KeyStore(platform::Hive::Machine).Root() / ".keys.txt.123456.tmp";
  test::writeFile(keyTemp, "[half");
  // A database that a swap shut down.
  configure(db, [](fb::TIBConfigService &s) { s.ShutdownDatabase(fb::TShutdownMode::DenyAttachment, 0); });
  TDSServer_JobLeftovers::RecordShutdown(serverOf(db), db.path.string());
  ASSERT_NE(shutdownMode(db), "0");

  std::vector<std::string> log;
  env.onFreshThread([&] {
    // The internal user of a probe that never finished, recorded as the probe does. The probe lock
    // keeps the probes of this process from using that user meanwhile; those of installations of
    // other tests wait while the user exists.
    const TInternalUserProbeLock probeLock;
    TDSServer_JobLeftovers::RecordProbeUser();
    ASSERT_TRUE(addInternalUserWhenFree());
    TDSServer_JobLeftovers::CleanUpAfterKilledJobs(TDSServer_Custom::DSServerInfo(),
                                                   [&](const std::string &l) { log.push_back(l); });
  });
  std::string all;
  for (const auto &l : log)
    all += l + "\n";

  EXPECT_EQ(shutdownMode(db), "0") << all;
  EXPECT_FALSE(fs::exists(working));
  EXPECT_TRUE(fs::exists(notOurs));
  EXPECT_FALSE(fs::exists(engineCopy));
  EXPECT_FALSE(fs::exists(archiveCopy));
  EXPECT_TRUE(fs::exists(alias / "00000001.zip"));
  EXPECT_TRUE(fs::exists(alias / ".versteckt"));
  EXPECT_FALSE(fs::exists(restoreFile));
  EXPECT_TRUE(fs::exists(lookAlike));
  fs::remove(lookAlike);
  EXPECT_FALSE(fs::exists(keyTemp));
  EXPECT_EQ(platform::KeyStore(platform::Hive::Machine).ReadString("SOFTWARE\\Test", "v"), "1");
  EXPECT_TRUE(TDSServer_JobLeftovers::RecordedShutdowns().empty());
  EXPECT_TRUE(TDSServer_JobLeftovers::RecordedFiles().empty());
  EXPECT_TRUE(TDSServer_JobLeftovers::RecordedFolders().empty());
  EXPECT_FALSE(TDSServer_JobLeftovers::ProbeUserRecorded());
  for (const std::string &part :
       {"database \"" + db.path.string() + "\" brought back online",
        "removed \"" + restoreFile.string() + "\"", "removed working folder \"" + working.string() + "\"",
        "removed \"" + engineCopy.string() + "\"", "removed \"" + archiveCopy.string() + "\"",
        std::string(".keys.txt.123456.tmp\""), std::string("removed the database user KRMN_internal")})
    EXPECT_NE(all.find(part), std::string::npos) << part << "\n" << all;
  EXPECT_EQ(log.size(), 7u) << all;
}

// A swap killed after the shutdown and before the rename left the database shut down: ordinary
// users are refused until the program's next start brings it back.
TEST(JobLeftovers, TheProgramsStartBringsBackADatabaseAKilledSwapLeftShutDown) {
  test::Installation inst;
  ScratchDatabase db{"killed-swap"};
  db.exec("CREATE TABLE T (ID INTEGER)");
  inst.settings.User.SetUserName(db.server.user);
  inst.settings.User.SetPassWord(db.server.password);
  inst.saveSettings();
  TDSServer_JobLeftovers::RecordShutdown(serverOf(db), db.path.string());
  configure(db, [](fb::TIBConfigService &s) { s.ShutdownDatabase(fb::TShutdownMode::DenyAttachment, 0); });
  ASSERT_NE(shutdownMode(db), "0");

  inst.start();
  ASSERT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());
  EXPECT_EQ(shutdownMode(db), "0");
  EXPECT_TRUE(TDSServer_JobLeftovers::RecordedShutdowns().empty());
}

// The program killed while it copies a backup set into the alias folder: no description file is
// there without its complete archive, and the next start removes the working folder and the
// partial copies.
TEST(JobLeftovers, AKilledBackupLeavesNoSetWithoutItsArchive) {
  test::Installation inst;
  ScratchDatabase db{"killed-copy"};
  fillWithData(db, 200000);
  const test::ProgramJobArea area("killed-copy");
  area.configure(inst.settings);
  inst.saveSettings();
  inst.start();
  ASSERT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());

  auto c = TVESK_MaintenanceServices::CreateService("127.0.0.1", inst.port);
  std::vector<std::string> lines;
  std::atomic<bool> killed{false};
  c->SetOnGBAKProgress([&](void *, const std::string &line) {
    lines.push_back(line);
    // The first copy into the alias folder has begun.
    if (!killed && line.find("wird kopiert!") != std::string::npos) {
      ::kill(inst.pid, SIGKILL);
      killed = true;
    }
  });
  EXPECT_FALSE(c->Backup(db.path.string(), "Daily", "", "Abend", "t", true, false));
  ASSERT_TRUE(killed);
  EXPECT_EQ(inst.wait().value_or(-1), 128 + SIGKILL);

  std::error_code ec;
  for (const auto &e : fs::directory_iterator(area.alias(), ec)) {
    if (e.path().extension() != ".bfd") continue;
    const fs::path archive = fs::path(e.path()).replace_extension(".zip");
    const int tested = std::system(("7z t -bso0 -bse0 '" + archive.string() + "'").c_str());
    EXPECT_EQ(tested, 0) << e.path() << " is listed without a complete archive";
  }
  EXPECT_FALSE(fs::is_empty(area.work())) << "the killed job's working folder";

  inst.start();
  ASSERT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());
  EXPECT_TRUE(fs::is_empty(area.work()));
  EXPECT_FALSE(hiddenPartIn(area.alias()));
}

// Two installations on one server: the start of one leaves alone the probe user that the other's
// running probe holds (this installation recorded no probe).
TEST(JobLeftovers, TheStartLeavesTheProbeUserOfAnotherInstallation) {
  test::DbJobsEnvironment env;
  std::vector<std::string> log;
  env.onFreshThread([&] {
    const TInternalUserProbeLock probeLock;
    ASSERT_TRUE(addInternalUserWhenFree()) << "the other installation's probe";
    TDSServer_JobLeftovers::CleanUpAfterKilledJobs(TDSServer_Custom::DSServerInfo(),
                                                   [&](const std::string &l) { log.push_back(l); });
    EXPECT_TRUE(TDSServer_ServerActions::DeleteInternalUser()) << "the probe lost its user to the start";
  });
  for (const auto &l : log)
    EXPECT_EQ(l.find("database user"), std::string::npos) << l;
}

// The program killed while an update holds the update lock: the next start gives the lock back and
// the next update runs, instead of answering for good that updates are disabled.
TEST(JobLeftovers, AnUpdateKilledWhileItHoldsTheLockLeavesTheDatabaseUpdatable) {
  test::Installation inst;
  test::ProductDatabase data("killed-update");
  test::UpdateDatabase slow({{1601, "SLEEP 120000;\r\n"}});
  inst.settings.User.SetUserName(data.server.user);
  inst.settings.User.SetPassWord(data.server.password);
  inst.saveSettings();
  inst.start();
  ASSERT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());

  std::thread update([&] {
    auto c = TVESK_MaintenanceServices::CreateService("127.0.0.1", inst.port);
    try {
      c->DBUpdate(data.path.string(), slow.path.string(), false);
    } catch (const std::exception &) {
      // The connection ends with the kill.
    }
  });
  const auto lockValue = [&] {
    return test::rows(data, "SELECT GEN_ID(VESK$UPD_LOCKED, 0) FROM RDB$DATABASE").at(0);
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    try {
      if (lockValue() == "1") break;
    } catch (const std::exception &) {
      // The run has not made the lock generator yet.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(lockValue(), "1") << test::readFile(inst.output());
  ::kill(inst.pid, SIGKILL);
  EXPECT_EQ(inst.wait().value_or(-1), 128 + SIGKILL);
  update.join();

  inst.start();
  ASSERT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());
  EXPECT_EQ(lockValue(), "0");
  test::UpdateDatabase next({{1602, "INSERT INTO KUNDE (ID, NAME) VALUES (1602, 'v');\r\n"}});
  auto c = TVESK_MaintenanceServices::CreateService("127.0.0.1", inst.port);
  std::string lines;
  c->SetOnGBAKProgress([&](void *, const std::string &line) { lines += line + "\n"; });
  EXPECT_TRUE(c->DBUpdate(data.path.string(), next.path.string(), false)) << lines;
  EXPECT_EQ(lines.find("deaktiviert"), std::string::npos) << lines;
  EXPECT_EQ(test::rows(data, "SELECT ID FROM KUNDE WHERE NAME = 'v'"), std::vector<std::string>{"1602"});
  EXPECT_TRUE(TDSServer_JobLeftovers::RecordedUpdateLocks().empty());
}

} // namespace

namespace {

// A killed backup's pipe, with the database server (here a thread) waiting to open it for writing:
// removing the leftover lets the writer go on, and its write then fails instead of waiting.
TEST(JobLeftovers, RemovingAKilledBackupsPipeLetsAWaitingWriterGoOn) {
  test::TempDir dir("vesk-leftover-pipe");
  const fs::path pipe = dir / "00000001.gbk";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> opened{false};
  std::atomic<int> writeError{0};
  std::thread writer([&] {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC); // waits for a reader
    opened = fd >= 0;
    if (fd < 0) return;
    ::signal(SIGPIPE, SIG_IGN);
    const char byte = 'x';
    // The reader has gone again: the write fails.
    for (int i = 0; i < 100 && writeError == 0; ++i) {
      if (::write(fd, &byte, 1) < 0) writeError = errno;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
  });
  // A second name of the pipe, to free the writer should the removal not.
  const fs::path rescue = dir / "rescue";
  ASSERT_EQ(::link(pipe.c_str(), rescue.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(TDSServer_JobLeftovers::RemoveEntry(pipe.string()));
  for (int i = 0; i < 200 && !opened; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool freedByTheRemoval = opened;
  if (!opened) ::close(::open(rescue.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  writer.join();
  EXPECT_TRUE(freedByTheRemoval);
  EXPECT_EQ(writeError.load(), EPIPE);
  EXPECT_FALSE(fs::exists(fs::symlink_status(pipe)));
}

} // namespace
