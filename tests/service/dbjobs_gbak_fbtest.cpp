// The gbak requests against the test server: backup and restore through the action objects, the
// segment lines of a multi-file backup, restoring the segments by mask, the version comparison of
// a backup's server, and the restore of the database action that never loses the database.
#include "service/VESK_Maintenance.IDS_Callback_DoCallback.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/VESK_Maintenance.Service.FBDB_Actions.h"

#include "tests/service/dbjobs_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;
using test::ScratchDatabase;

namespace {

fb::TParamList lines(std::initializer_list<std::string> l) {
  fb::TParamList p;
  for (const auto &s : l)
    p.Add(s);
  return p;
}

// Each test gets a scratch database of its own with table T, and one recorder that is handed to
// the actions as their callback. Backups and restore targets go into server.dbDir because the
// server process, not the test, writes and reads them.
class GbakActions : public ::testing::Test {
protected:
  void SetUp() override {
    // The block below is compiled against T, so the table has to come from an earlier, separate
    // statement.
    db.exec("CREATE TABLE T (ID INTEGER, TXT VARCHAR(80))");
    // IDs run from 0 to 2999. Two UUID texts of 36 characters give 72, which fits VARCHAR(80). The
    // text is random, so the values differ and compress poorly: about 3000 * 72 = 216000 bytes,
    // more than two segments of 102400, which the segment test needs to reach its third file.
    db.exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 3000) DO BEGIN "
            "INSERT INTO T VALUES (:I, UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID())); I = I + 1; END "
            "END");
  }
  void TearDown() override {
    // A listed file may be missing, for instance a restored database that the test has already
    // dropped. The error_code overload reports no exception, so the loop gets through the whole
    // list.
    for (const auto &f : cleanup) {
      std::error_code ec;
      fs::remove(f, ec);
    }
  }
  template <class A> void credentials(A &a) {
    a.SetUserName(server.user);
    a.SetPassword(server.password);
  }
  // The path is registered before the file exists, so a test that stops at an ASSERT still has its
  // file removed.
  std::string backupPath(const std::string &stem) {
    const std::string p = (server.dbDir / (test::uniqueName(stem) + ".gbk")).string();
    cleanup.push_back(p);
    return p;
  }

  test::FirebirdServer server = test::firebirdServer();
  ScratchDatabase db{"dbjobs-gbak"};
  std::shared_ptr<test::LineRecorder> rec = std::make_shared<test::LineRecorder>();
  std::vector<std::string> cleanup;
};

TEST_F(GbakActions, BackupAndRestoreKeepTheData) {
  const std::string gbk = backupPath("full");
  TFBDB_BackupAction backup(db.path.string(), rec, server.host, server.port);
  credentials(backup);
  backup.SetBackupFile(lines({gbk}));
  std::vector<std::string> seen;
  backup.OnGetNextLine = [&](fb::TIBControlAndQueryService *, const std::string &l, const IDS_CallbackPtr &) {
    seen.push_back(l);
  };
  // ASSERT, because the rest of the test needs the file and the version text that this run
  // produces.
  ASSERT_TRUE(backup.ExecAction()) << rec->all();
  EXPECT_TRUE(fs::file_size(gbk) > 0);
  // Counted rather than searched for, so a line that is reported twice fails as well.
  for (const char *l :
       {"gbak wird gestartet ( Backup )", "gbak erstellt Sicherungsdatei", "gbak wird beendet"})
    EXPECT_EQ(rec->count(l), 1u) << l;
  EXPECT_THAT(backup.BackupFileServerVersion(), ::testing::HasSubstr("3.0"));

  const std::string target = (server.dbDir / (test::uniqueName("restored") + ".fdb")).string();
  cleanup.push_back(target);
  TFBDB_RestoreAction restore(target, rec, server.host, server.port);
  credentials(restore);
  // Has to be set before ExecAction: the action starts out with the text of an old server and
  // would otherwise treat this backup as one that needs adapting.
  restore.SetBackupFileServerVersionText(backup.BackupFileServerVersion());
  restore.SetBackupFile(lines({gbk}));
  ASSERT_TRUE(restore.ExecAction()) << rec->all();
  // A backup of a 3.0 server needs no character-set fix.
  EXPECT_FALSE(rec->has("Backupdaten werden an neuere Serverversion angepasst!"));
  ScratchDatabase::Connection c;
  c.db.DatabaseName = server.connectionString(fs::path(target).filename().string());
  c.db.Params = db.credentials();
  c.tr.SetDefaultDatabase(&c.db);
  c.db.SetDefaultTransaction(&c.tr);
  c.db.Open();
  fb::TIBSQL q(&c.db, &c.tr);
  q.SetSQL("SELECT COUNT(*), COUNT(DISTINCT TXT) FROM T");
  // The first count finds lost or doubled rows, the second finds texts that were damaged into
  // equal values or NULL.
  q.ExecQuery();
  EXPECT_EQ(q.Fields(0).AsInteger(), 3000);
  EXPECT_EQ(q.Fields(1).AsInteger(), 3000);
  // The query and its transaction end before the drop, since a database cannot be dropped while
  // this connection still has work open on it.
  q.Close();
  c.tr.Commit();
  c.db.DropDatabase();
}

TEST_F(GbakActions, FailuresBecomeLinesAndFalse) {
  // A backup into a folder that does not exist, and a restore of a file that is no backup.
  TFBDB_BackupAction backup(db.path.string(), rec, server.host, server.port);
  credentials(backup);
  // The parent folder is missing, so gbak cannot create the file. ExecAction has to turn that into
  // false and progress lines instead of an exception, and the closing line still appears.
  backup.SetBackupFile(lines({(server.dbDir / "no-such-folder" / "x.gbk").string()}));
  EXPECT_FALSE(backup.ExecAction());
  EXPECT_TRUE(rec->has("Fehler: BackupService -->")) << rec->all();
  EXPECT_TRUE(rec->has("Fehler beim Erstellen der Backup-Datei ( gbak )!"));
  EXPECT_TRUE(rec->has("gbak wird beendet"));

  const std::string junk = backupPath("junk");
  test::writeFile(junk, std::string(4096, 'x'));
  // The server runs as another user and must be able to read the file, so that the restore fails
  // on its content and not on its permissions.
  ASSERT_EQ(::chmod(junk.c_str(), 0644), 0);
  const std::string target = (server.dbDir / (test::uniqueName("never") + ".fdb")).string();
  TFBDB_RestoreAction restore(target, rec, server.host, server.port);
  credentials(restore);
  restore.SetBackupFile(lines({junk}));
  // The recorder still holds the lines of the failed backup. The texts with RestoreService and
  // Zurückschreiben tell the restore's own failure apart from it.
  EXPECT_FALSE(restore.ExecAction());
  EXPECT_TRUE(rec->has(ERROR_BANNER_LINE));
  EXPECT_TRUE(rec->has("Fehler: RestoreService -->")) << rec->all();
  EXPECT_TRUE(rec->has("Fehler beim Zurückschreiben der Backup-Datei ( gbak )!"));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(GbakActions, OldBackupsGetTheCharacterSetFix) {
  TFBDB_RestoreAction restore("x.fdb", rec, server.host, server.port);
  // Constructed with "Firebird 1.5"; an empty text keeps meaning that.
  restore.SetBackupFileServerVersionText("");
  EXPECT_EQ(restore.BackupFileServerVersion(), "Firebird 1.5");
  EXPECT_EQ(restore.GBAKService().StartBufferBytes().find("ISO8859_1"), std::string::npos);
  // Set directly on the service because ExecAction is not called here; the test looks at the start
  // buffer alone.
  restore.GBAKService().SetFixFssCharacterSet("ISO8859_1");
  const std::string bytes = restore.GBAKService().StartBufferBytes();
  // The explicit length 3 keeps the zero byte at the end of each prefix, which would end an
  // ordinary C string. The character set's name has to appear twice, once under each prefix.
  const std::string item =
      std::string("\x0d\x09\x00", 3) + "ISO8859_1" + std::string("\x0e\x09\x00", 3) + "ISO8859_1";
  EXPECT_NE(bytes.find(item), std::string::npos);
}

struct VersionCase {
  std::string backupVersion, given;
  bool atLeast;
};

TEST(BackupVersionAtLeast, ComparesNumberByNumberFromTheFirstDigit) {
  const VersionCase cases[] = {
      {"Firebird 1.5", "2.5", false},
      {"WI-V2.5.9.27139 Firebird 2.5", "2.5", true},
      {"LI-V3.0.11.33703 Firebird 3.0", "2.5", true},
      {"2.1.7", "2.5", false},
      {"3", "2.5", true},
      {"2.10", "2.5", true},
      {"no digits", "2.5", false},
      {"3.0", " ", false},
  };
  for (const auto &c : cases) {
    TFBDB_RestoreAction restore("x.fdb", nullptr, "127.0.0.1", 3050);
    restore.SetBackupFileServerVersionText(c.backupVersion);
    EXPECT_EQ(restore.BackupVersionAtLeast(c.given), c.atLeast) << c.backupVersion << " vs " << c.given;
  }
  TFBDB_RestoreAction restore("x.fdb", nullptr, "127.0.0.1", 3050);
  restore.SetBackupFileServerVersionText("2.x5");
  // The first parts are equal (2 and 2), so the comparison goes on to "x5", which is no number and
  // throws.
  EXPECT_THROW(restore.BackupVersionAtLeast("2.5"), std::invalid_argument);
}

TEST_F(GbakActions, SegmentsRestoreByMaskInSegmentOrder) {
  const std::string gbk = backupPath("seg");
  const fs::path folder = fs::path(gbk).parent_path();
  const std::string stem = fs::path(gbk).stem().string();
  fb::TParamList segmentLines;
  // Each line has the form "path = size". The part before " = " is kept and the size replaced, so
  // the expected segment names still come from the product's own function.
  for (const auto &line : TDSServer_CustomDatabaseAction::GBAKBackupFileLines(gbk, true, 3, 1)) {
    // Segments of 100 kB so that the small database fills three of them.
    segmentLines.Add(line.substr(0, line.find(" = ")) + " = 102400");
    cleanup.push_back(line.substr(0, line.find(" = ")));
  }
  TFBDB_BackupAction backup(db.path.string(), rec, server.host, server.port);
  credentials(backup);
  backup.SetBackupFile(segmentLines);
  ASSERT_TRUE(backup.ExecAction()) << rec->all();
  // Three files must exist, from _001 to _003; with fewer, the restore below would not test the
  // order of segments.
  for (int i = 1; i <= 3; ++i)
    EXPECT_TRUE(fs::exists(folder / (stem + "_00" + std::to_string(i) + ".gbk"))) << i;

  test::DbJobsEnvironment env;
  ScratchDatabase target{"dbjobs-segtarget"};
  // The action reads the settings of its thread, so it needs a thread started after env has saved
  // the test server's user and password.
  env.onFreshThread([&] {
    TDSServer_DatabaseAction action(rec);
    action.SetActionDatabaseFile(target.path.string());
    // The three question marks match the segment number. A mask carries no order, so the action
    // itself has to hand the files to gbak from 001 to 003.
    EXPECT_TRUE(action.GBAKRestore({.BackupMask = (folder / (stem + "_???.gbk")).string(), .PageSize = 8192}))
        << rec->all();
    // The target existed before the restore, and the action must be connected to it again
    // afterwards.
    EXPECT_TRUE(action.Connected());
  });
  EXPECT_EQ(test::column(target, "SELECT COUNT(*) FROM T"), std::vector<std::string>{"3000"});
  EXPECT_EQ(test::column(target, "SELECT MON$PAGE_SIZE FROM MON$DATABASE"), std::vector<std::string>{"8192"});
}

TEST_F(GbakActions, RestoreThatFindsNothingOrFailsKeepsTheDatabase) {
  test::DbJobsEnvironment env;
  const std::string junk = backupPath("broken");
  test::writeFile(junk, std::string(8192, 'y'));
  env.onFreshThread([&] {
    // One action goes through both failures in turn, so the second also shows that the first left
    // it usable.
    TDSServer_DatabaseAction action(rec);
    action.SetActionDatabaseFile(db.path.string());
    EXPECT_FALSE(action.GBAKRestore(
        {.BackupMask = (server.dbDir / "nothing-matches-*.gbk").string(), .PageSize = 4096}));
    EXPECT_TRUE(rec->has("Keine Sicherungsdateien gefunden!"));
    // A mask without wildcards names a single file. This one is found, so the failure comes from
    // gbak and not from the search.
    EXPECT_FALSE(action.GBAKRestore({.BackupMask = junk, .PageSize = 4096}));
    EXPECT_TRUE(rec->has("Fehler beim Zurückschreiben der Backup-Datei ( gbak )!"));
    EXPECT_TRUE(action.Connected()) << rec->all();
  });
  // Read over a connection of its own after the thread has ended: the 3000 original rows must
  // still be there.
  EXPECT_EQ(test::column(db, "SELECT COUNT(*) FROM T"), std::vector<std::string>{"3000"});
  // No temporary restore target is left beside the database.
  for (const auto &e : fs::directory_iterator(server.dbDir))
    EXPECT_EQ(e.path().filename().string().find(db.path.stem().string() + "{"), std::string::npos)
        << e.path();
}

} // namespace
