// The check before every nbackup request: a request whose files would make the server fail is never
// sent (such a failure has cost the server its listening socket). The seam records every request.
#include "service/jobs/VESK_Maintenance.Service.NBackup.Classes.h"

#include "config/VESK_Maintenance.Classes.h"
#include "service/VESK_Maintenance.Tools.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

using namespace vesk::service;
namespace fs = std::filesystem;

// The override replaces the sending step with a counter, so requests tells whether RunBackup got
// past its checks. No server has to run for these tests.
struct RecordingBackup : TNBackup_CustomBackupService {
  int requests = 0;
  void StartNBackupRequest() override { ++requests; }
  // Sets the fields directly instead of going through PrepareBackup, so RunBackup checks exactly
  // the two paths it is given.
  void runTo(const std::string &target, const std::string &database) {
    FDatabaseName = database;
    FBackupFile = target;
    RunBackup();
  }
};

// The using declaration makes PrepareBackup callable from a test, which can then look at the
// prepared fields without running a backup.
struct PreparingBackup : TNBackup_CustomBackupService {
  using TNBackup_CustomBackupService::PrepareBackup;
};

struct PreparingRestore : TNBackup_VeskRestoreService {
  using TNBackup_VeskRestoreService::PrepareRestore;
  // The files that PrepareRestore has put together for the request, read from the same field that
  // RecordingRestore fills by hand.
  std::vector<std::string> chain() const { return FBackupFile.Lines(); }
};

struct RecordingRestore : TNBackup_CustomRestoreService {
  int requests = 0;
  void StartNBackupRequest() override { ++requests; }
  // Clears the list first, so a second call on the same object would not add to the old chain. The
  // files keep the order given, level 0 first.
  void runFrom(const std::vector<std::string> &chain, const std::string &database) {
    FBackupFile.Clear();
    for (const auto &f : chain)
      FBackupFile.Add(f);
    FTargetDatabaseFile = database;
    RunRestore();
  }
};

class NBackupGuard : public ::testing::Test {
protected:
  void SetUp() override {
    // The server's account must be able to reach the fixture's folders.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directories(dir / "open");
    // Set separately because the mode of a newly created folder is cut down by the umask of the
    // test process.
    fs::permissions(dir / "open", fs::perms(0777));
    fs::create_directories(dir / "closed");
    fs::permissions(dir / "closed", fs::perms(0755)); // the test's own account only
    vesk::test::writeFile(dir / "plain", "x");
    vesk::test::writeFile(dir / "open" / "existing.nbk", "x");
    vesk::test::writeFile(dir / "open" / "l0.nbk", "x");
    fs::permissions(dir / "open" / "l0.nbk", fs::perms(0644));
    vesk::test::writeFile(dir / "open" / "secret.nbk", "x");
    // The counterpart of l0.nbk: only the owner may read it, so the server's account finds the
    // file but cannot open it.
    fs::permissions(dir / "open" / "secret.nbk", fs::perms(0600));
    // The link leads to a readable regular file. When it is refused, the reason is the link itself
    // and not what it points to.
    fs::create_symlink(dir / "open" / "l0.nbk", dir / "open" / "link.nbk");
    // Opening a fifo for reading blocks until a writer comes, so such a file has to be recognised
    // by its type before anybody opens it.
    ASSERT_EQ(::mkfifo((dir / "open" / "fifo.nbk").c_str(), 0644), 0);
  }
  std::string at(const std::string &rel) const { return (dir.path() / rel).string(); }
  vesk::test::TempDir dir{"vesk-nbguard"};
};

TEST_F(NBackupGuard, BackupTargetsThatTheServerCannotCreateAreNeverRequested) {
  struct Case {
    const char *name;
    std::string target;
    const char *reason;
    // Relative to the fixture's folder, while target is already a full path. The default passes
    // the check, so a case that leaves it out can only fail because of its target. The first two
    // cases do the reverse: a good target and a bad database.
    std::string database = "open/l0.nbk";
  } cases[] = {
      {"missing database", at("open/new.nbk"), "Die Datenbank", "open/none.fdb"},
      {"database behind a link", at("open/new.nbk"), "Die Datenbank", "open/link.nbk"},
      {"missing folder", at("missing/l0.nbk"), "existiert nicht"},
      {"a file as folder", at("plain/l0.nbk"), "ist kein Ordner"},
      {"folder the server cannot write", at("closed/l0.nbk"), "kann nicht in den Ordner"},
      {"existing target", at("open/existing.nbk"), "existiert bereits"},
      {"link as target", at("open/link.nbk"), "existiert bereits"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackup b;
    try {
      b.runTo(c.target, at(c.database));
      ADD_FAILURE() << "no exception";
    } catch (const ENBackupException &e) {
      // Every refusal has the same exception type. Only the text shows that the intended check
      // refused, and not an earlier one.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(b.requests, 0);
  }
  // The counter-check: a guard that refused everything would pass all cases above. The database
  // here holds just "x", so its content plays no part in the decision.
  RecordingBackup good;
  good.runTo(at("open/new.nbk"), at("open/l0.nbk"));
  EXPECT_EQ(good.requests, 1);
}

// The server writes level files with O_DIRECT, which tmpfs refuses.
TEST_F(NBackupGuard, DirectLevelFilesAreNeverRequestedInAMemoryFileSystem) {
  const fs::path shm = fs::path("/dev/shm") / vesk::test::uniqueName("nbguard");
  fs::create_directories(shm);
  fs::permissions(shm, fs::perms(0777));
  struct statfs info {};
  // Makes sure of the precondition. On another file system the direct request would be allowed and
  // the test would fail for a misleading reason.
  ASSERT_EQ(::statfs(shm.c_str(), &info), 0);
  ASSERT_EQ(info.f_type, TMPFS_MAGIC) << "/dev/shm is expected to be tmpfs";
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "DirectIO" : "without DirectIO");
    RecordingBackup b;
    // The only setting that differs between the two rounds: same folder, same database, so the
    // refusal must come from it.
    b.SetDirectIO(direct);
    const std::string target = (shm / (direct ? "direct.nbk" : "plain.nbk")).string();
    if (direct) {
      EXPECT_THROW(b.runTo(target, at("open/l0.nbk")), ENBackupException);
    } else {
      b.runTo(target, at("open/l0.nbk"));
    }
    EXPECT_EQ(b.requests, direct ? 0 : 1);
  }
  fs::remove_all(shm);
}

// Each case spoils one thing, either a file of the chain or the folder of the database. In two
// cases the bad file comes second, after a good level 0, so checking the first file alone would
// not be enough.
TEST_F(NBackupGuard, RestoresWithAChainFileTheServerCannotReadAreNeverRequested) {
  const std::string l0 = at("open/l0.nbk");
  struct Case {
    const char *name;
    std::vector<std::string> chain;
    std::string database;
    const char *reason;
  } cases[] = {
      {"no chain", {}, at("open/db.fdb"), "Backup-Historie"},
      {"missing chain file", {l0, at("open/l1.nbk")}, at("open/db.fdb"), "wurde nicht gefunden"},
      {"unreadable chain file", {l0, at("open/secret.nbk")}, at("open/db.fdb"), "nicht lesen"},
      {"chain file is a link", {at("open/link.nbk")}, at("open/db.fdb"), "keine reguläre Datei"},
      {"chain file is a fifo", {at("open/fifo.nbk")}, at("open/db.fdb"), "keine reguläre Datei"},
      {"chain file is a folder", {at("open")}, at("open/db.fdb"), "keine reguläre Datei"},
      {"missing database folder", {l0}, at("missing/db.fdb"), "existiert nicht"},
      {"database folder the server cannot write", {l0}, at("closed/db.fdb"), "kann nicht in den Ordner"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRestore r;
    try {
      r.runFrom(c.chain, c.database);
      ADD_FAILURE() << "no exception";
    } catch (const ENBackupException &e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(r.requests, 0);
  }
  RecordingRestore good;
  good.runFrom({l0}, at("open/db.fdb"));
  EXPECT_EQ(good.requests, 1);
  // The restore goes to a new file beside the database, not onto the database itself. That is why
  // the database's folder must be writable for the server.
  EXPECT_EQ(fs::path(good.RestoredDatabaseFile()).parent_path(), dir / "open");
  EXPECT_NE(good.RestoredDatabaseFile(), at("open/db.fdb"));
}

// The local protocol would ignore the server name and reach this machine's server instead.
TEST_F(NBackupGuard, ANamedServerIsReachedOverTcp) {
  for (const char *server : {"", "127.0.0.2/3051"}) {
    PreparingBackup b;
    b.ServerName = server;
    b.Protocol = vesk::fb::TProtocol::Local;
    b.BackupOptions().SetWorkingDirectory(at("open"));
    b.PrepareBackup();
    EXPECT_EQ(b.Protocol, *server ? vesk::fb::TProtocol::TCP : vesk::fb::TProtocol::Local) << server;
  }
}

// A level file whose comment names its VYR file with folders: only the bare name is taken, inside the
// level file's folder.
TEST_F(NBackupGuard, TheVYRFileOfACommentIsLookedUpByItsBareName) {
  fs::create_directories(dir / "backup");
  vesk::test::writeFile(dir / "outside.DS", "x");
  const std::string levelFile = at("backup/L0_20261219_101010000_4711.BS");
  vesk::test::writeFile(levelFile, "level data");
  vesk::config::TBackupInfo info;
  info.SetBackupLevel(0);
  info.SetBackupFileName("L0_20261219_101010000_4711.BS");
  // Mixes both kinds of separator, so the name has to be cut after the last one of either kind to
  // give "outside.DS".
  info.SetVYRBackupFileName("..\\../outside.DS");
  // Packs the level file together with the XML as its comment, from which PrepareRestore later
  // learns the level, the file names and the VYR file.
  ASSERT_TRUE(TVESK_Maintenance_Tools::CompressFile(levelFile, 6, info.GetAsXML(), {}, false));

  // Uses a new object for each call, so the second result cannot come from what the first call
  // left behind.
  auto prepare = [&] {
    PreparingRestore r;
    r.RestoreOptions().SetWorkingDirectory(at("open"));
    r.RestoreOptions().SetDatabaseName(at("open/db.fdb"));
    r.RestoreOptions().SetBackupFile(levelFile);
    r.PrepareRestore();
    EXPECT_EQ(r.BackupFileNames(), std::vector<std::string>{"L0_20261219_101010000_4711.BS"});
    EXPECT_EQ(r.chain().size(), 1u);
    return r.VYRBackupFileName();
  };
  // So far outside.DS exists only one folder above the level file, and it must not be found there.
  // After the next line it also lies beside the level file, and the same comment now gives that
  // path.
  EXPECT_EQ(prepare(), "");
  vesk::test::writeFile(dir / "backup" / "outside.DS", "x");
  EXPECT_EQ(prepare(), at("backup/outside.DS"));
}

} // namespace
