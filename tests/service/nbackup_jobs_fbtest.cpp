// The incremental jobs through the client component: a maintenance server in this process on a
// loopback port, the test server's databases, the level files in a folder the server can write on
// disk (nbackup writes with O_DIRECT, which tmpfs refuses).
#include "service/client/VESK_Maintenance.Service.Client.h"

#include "config/VESK_Maintenance.Classes.h"
#include "platform/TcpServer.h"
#include "service/jobs/TDSServer_Custom.h"
#include "tests/service/program_jobs_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;
using test::column;
using test::ScratchDatabase;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Condenses table T into one string: number of rows, sum of the IDs, smallest and largest text.
// IDs 1, 2 and 3 would give "3:6:" and the two texts. A deletion shows in the first two parts; an
// update of TXT shows only if it moves the smallest or largest text, so choose new texts with that
// in mind.
const char *kFingerprint = "SELECT COUNT(*) || ':' || SUM(ID) || ':' || MIN(TXT) || ':' || MAX(TXT) FROM T";

// Runs the real client against a server in the same process. Jobs take their folders from the
// saved settings, and their output comes back through the client's callbacks into rec and
// progress, which the tests then compare with the files on disk and the rows in the database.
class IncrementalJobs : public ::testing::Test {
protected:
  void SetUp() override {
    test::serverWritable(area / "tmp");
    test::serverWritable(area / "incr");
    auto &s = env.settings.BackupRestoreSettings;
    s.SetTempDirectory((area / "tmp").string());
    s.SetIncrementalBackupDir((area / "incr").string());
    s.SetActivate_Notification(true);
    s.SetErrorNotificationOnly(false);
    // The settings must be saved before the sessions are served, because the jobs work with the
    // saved ones.
    env.save();
    test::serveSessions(server_);
    // The sender is a static hook of the job class, so it outlives the fixture unless TearDown
    // takes it away again. It captures this, and a sender left in place would write into a
    // destroyed object.
    TDSServer_CustomAction::SetNotificationSender(
        [this](const std::string &subject, const std::vector<std::string> &, bool) {
          // Jobs may report from a thread of the server while the test thread reads the list.
          std::lock_guard lock(mutex_);
          mails.push_back(subject);
        });
  }
  void TearDown() override {
    // The server stops first, so that no job is still using the sender or the folders that the
    // next lines remove.
    server_.Stop();
    TDSServer_CustomAction::SetNotificationSender({});
    std::error_code ec;
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // end the test run with an exception.
    fs::remove_all(area, ec);
  }

  IVESK_MaintenanceServicesPtr client() {
    auto c = TVESK_MaintenanceServices::CreateService("127.0.0.1", server_.Port());
    // Looks up rec at each call instead of keeping a copy of the pointer. A test can therefore put
    // a new recorder into rec and go on with the same client.
    c->SetOnGBAKProgress([this](void *, const std::string &line) { rec->CB_GBAK_Progress(line); });
    c->SetOnZipProgress([this](void *, int64_t max, int64_t position, const std::string &) {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(max, 1000); // the wire carries per mille
      progress.push_back(position);
    });
    return c;
  }

  // A product database with client number 4711, its date rows and the table T.
  static void productDatabase(const ScratchDatabase &db) {
    test::createProductSchema(db);
    // Both date rows must exist before a job runs: lastDate takes the first row of its result and
    // would throw on an empty one. The sequence value is what makes 4711 the identifier, and so
    // the name of the folder with the level files.
    for (const char *sql : {"INSERT INTO VESK$DBINFO (PROPERTY) VALUES ('last_backup')",
                            "INSERT INTO VESK$DBINFO (PROPERTY) VALUES ('last_restore')",
                            "ALTER SEQUENCE GEN$VESK_MANDANTNR RESTART WITH 4711"})
      db.exec(sql);
    test::fillWithData(db, 3000);
  }
  static std::string lastDate(const ScratchDatabase &db, const std::string &property) {
    return column(db, "SELECT V_TIMESTAMP FROM VESK$DBINFO WHERE PROPERTY = '" + property + "'").at(0);
  }
  static size_t events(const ScratchDatabase &db, const std::string &name) {
    return column(db, "SELECT EVENT_NAME FROM VESK$EVENT_EXECUTES WHERE EVENT_NAME = '" + name + "'").size();
  }
  // A folder that does not exist yet gives an empty list, since the error code stops the iterator
  // from throwing. The names are sorted, so level 0 files come before level 1 files whatever their
  // time stamps are; back() is the newest file only while the levels taken keep rising.
  std::vector<std::string> levelFiles(const std::string &identifier) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(area / "incr" / identifier, ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // What the jobs have left in their working folder; empty after a job that tidied up.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(area / "tmp"))
      names.push_back(e.path().filename().string());
    return names;
  }
  std::vector<int64_t> takeProgress() {
    std::lock_guard lock(mutex_);
    // Hands over the positions and empties the list in one step under the lock, so each job's
    // progress is judged by itself.
    return std::exchange(progress, {});
  }
  static void expectRisingToTheEnd(const std::vector<int64_t> &p) {
    // front() and back() must not be called on an empty list. ASSERT leaves only this helper, and
    // the calling test goes on with a recorded failure.
    ASSERT_FALSE(p.empty());
    // Equal neighbours are allowed: 0, 400, 400, 1000 passes, 0, 400, 300, 1000 does not.
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_GE(p.front(), 0);
    EXPECT_EQ(p.back(), 1000);
  }

  // Has to stay above area, whose initialiser reads env.server.dbDir; members are initialised in
  // the order of their declaration.
  test::DbJobsEnvironment env;
  fs::path area = env.server.dbDir / test::uniqueName("incr-jobs");
  std::shared_ptr<test::LineRecorder> rec = std::make_shared<test::LineRecorder>();
  std::mutex mutex_;
  std::vector<std::string> mails;
  std::vector<int64_t> progress;
  // Declared last and therefore destroyed first, while the recorder, the lists and the mutex its
  // jobs report to still exist.
  platform::TTcpServer server_;
};

TEST_F(IncrementalJobs, ThreeLevelsAreListedAndRestoreToTheStateEachWasTakenIn) {
  ScratchDatabase db{"incr-chain"};
  productDatabase(db);
  auto c = client();
  std::vector<std::string> states, files;
  // changes[level] is run after the backup of that level, so each file holds a different state.
  // After level 2 nothing more is backed up and the entry is empty.
  const std::vector<std::string> changes{"UPDATE T SET TXT = 'eins' WHERE ID < 150",
                                         "DELETE FROM T WHERE ID BETWEEN 1000 AND 1100", ""};
  for (int level = 0; level < 3; ++level) {
    // Taken before the backup, so states[level] is what a restore of files[level] has to bring
    // back.
    states.push_back(column(db, kFingerprint).at(0));
    ASSERT_TRUE(c->Incr_Backup(db.path.string(), "Stufe " + std::to_string(level), "Titel", level))
        << rec->all();
    expectRisingToTheEnd(takeProgress());
    const auto names = levelFiles("4711");
    // Each backup adds exactly one file: one after level 0, three after level 2. As the levels
    // rise, the last name in the sorted list is the one just written.
    ASSERT_EQ(names.size(), size_t(level + 1)) << rec->all();
    files.push_back((area / "incr" / "4711" / names.back()).string());
    EXPECT_EQ(names.back().substr(0, 3), "L" + std::to_string(level) + "_");
    EXPECT_TRUE(rec->has("Sicherung \"" + names.back() + "\" wird erstellt"));
    if (!changes[level].empty()) db.exec(changes[level]);
  }
  // Three different fingerprints are needed; with equal ones the comparison after each restore
  // could not tell the levels apart.
  EXPECT_EQ(std::set<std::string>(states.begin(), states.end()).size(), 3u);
  EXPECT_EQ(events(db, "EVN_BEFORE_BACKUP"), 3u);
  EXPECT_EQ(events(db, "EVN_AFTER_BACKUP"), 3u);
  EXPECT_NE(lastDate(db, "last_backup"), "<null>");
  EXPECT_EQ(rec->count("Datensicherung wird beendet"), 3u);
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());

  // 44 lists the files of the identifier, 98 gives the identifier itself.
  const std::string listed = c->Incr_GetBackupFilesData("4711");
  for (const std::string &file : files)
    EXPECT_THAT(listed, HasSubstr(file));
  EXPECT_THAT(c->Incr_GetBackupFilesData("4712"), Not(HasSubstr(".BS")));
  EXPECT_EQ(c->GetDatabaseIdentifier(db.path.string()), "4711");

  // Goes down from the newest level, so the restores of level 1 and level 0 each have to take the
  // database back to an earlier content.
  for (int level = 2; level >= 0; --level) {
    SCOPED_TRACE("level " + std::to_string(level));
    ASSERT_TRUE(c->Incr_Restore(db.path.string(), files[level], "", false)) << rec->all();
    expectRisingToTheEnd(takeProgress());
    EXPECT_EQ(column(db, kFingerprint).at(0), states[level]);
    // Stays at 1 in every round. The row written after the previous restore disappears with the
    // database that the next one replaces, and the backups were taken before any restore.
    EXPECT_EQ(events(db, "EVN_AFTER_RESTORE"), 1u);
    EXPECT_NE(lastDate(db, "last_restore"), "<null>");
  }
  EXPECT_EQ(column(db, "SELECT CONNECTIONSTRING_TUVI FROM MAND"), std::vector<std::string>{});
  EXPECT_EQ(rec->count("Datenrücksicherung wird beendet"), 3u);
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
  std::lock_guard lock(mutex_);
  EXPECT_THAT(mails, ::testing::IsEmpty());
}

// A new full level does not become the base of a level taken on an older chain: the server builds
// level 2 on the newest level 1, whose own base is the level 0 before it, not the newer one.
TEST_F(IncrementalJobs, ALevelOnAnOlderChainNamesTheFilesItBuildsOn) {
  ScratchDatabase db{"incr-older-chain"};
  productDatabase(db);
  auto c = client();
  // One change for each of the three backups in the loop, so that the two level 0 files and the
  // level 1 file all hold different data.
  const std::vector<std::string> changes{"UPDATE T SET TXT = 'eins' WHERE ID < 150",
                                         "DELETE FROM T WHERE ID BETWEEN 1000 AND 1100",
                                         "UPDATE T SET TXT = 'drei' WHERE ID BETWEEN 2000 AND 2100"};
  for (int level : {0, 1, 0}) {
    ASSERT_TRUE(c->Incr_Backup(db.path.string(), "n", "t", level)) << rec->all();
    // The number of files so far picks the change: 1 file gives index 0, 3 files give index 2. The
    // level cannot serve as the index, because 0 occurs twice.
    db.exec(changes.at(levelFiles("4711").size() - 1));
  }
  const std::string state = column(db, kFingerprint).at(0);
  ASSERT_TRUE(c->Incr_Backup(db.path.string(), "n", "t", 2)) << rec->all();
  const auto names = levelFiles("4711");
  ASSERT_EQ(names.size(), 4u);
  // Compares without the level prefix: "L2_20261219_101010000_4711.BS" counts as
  // "20261219_101010000_4711.BS". In the plain order an L2 file would come last whatever its age,
  // and the check below would say nothing.
  const std::string newest = *std::max_element(names.begin(), names.end(), [](const auto &a, const auto &b) {
    return a.substr(3) < b.substr(3); // by the time stamp after "Ln_"
  });
  ASSERT_EQ(newest.substr(0, 3), "L2_") << rec->all();
  // Empties the table, so the expected state can only come from the restored chain.
  db.exec("DELETE FROM T");
  ASSERT_TRUE(c->Incr_Restore(db.path.string(), (area / "incr" / "4711" / newest).string(), "", false))
      << rec->all();
  EXPECT_EQ(column(db, kFingerprint).at(0), state);
}

// This database gets no product schema and so has no client number. The identifier then comes from
// the file name up to its first dot, "Firma" here, and the level files go into a folder of that
// name.
TEST_F(IncrementalJobs, AMissingLevelIsLoweredAndAFileNameGivesTheIdentifier) {
  ScratchDatabase db{"Firma.Test"};
  test::fillWithData(db, 200);
  auto c = client();
  ASSERT_TRUE(c->Incr_Backup(db.path.string(), "n", "t", 0)) << rec->all();
  EXPECT_FALSE(rec->has("korrigiert"));
  // Level 2 needs a level 1 to build on, but only a level 0 exists. The job says so, writes a
  // level 1 file and still succeeds.
  ASSERT_TRUE(c->Incr_Backup(db.path.string(), "n", "t", 2)) << rec->all();
  EXPECT_TRUE(rec->has("BackupLevel wurde auf 1 korrigiert!")) << rec->all();
  const auto names = levelFiles("Firma");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].substr(0, 3), "L0_");
  EXPECT_EQ(names[1].substr(0, 3), "L1_");
  EXPECT_EQ(c->GetDatabaseIdentifier(db.path.string()), "Firma");
}

TEST_F(IncrementalJobs, RefusedJobsAnswerFalseAndLeaveTheDatabaseAndItsDates) {
  ScratchDatabase db{"incr-refused"};
  productDatabase(db);
  auto c = client();
  ASSERT_TRUE(c->Incr_Backup(db.path.string(), "n", "t", 0)) << rec->all();
  db.exec("UPDATE T SET TXT = 'x' WHERE ID < 10");
  ASSERT_TRUE(c->Incr_Backup(db.path.string(), "n", "t", 1)) << rec->all();
  // Makes the present content differ from both level files, so a restore that went through in
  // spite of the refusal would change the fingerprint.
  db.exec("DELETE FROM T WHERE ID < 500");
  const auto names = levelFiles("4711");
  ASSERT_EQ(names.size(), 2u);
  const fs::path l0 = area / "incr" / "4711" / names[0], l1 = area / "incr" / "4711" / names[1];
  const std::string state = column(db, kFingerprint).at(0);
  // With the dates cleared, a refused job that still entered one would show up as something other
  // than "<null>".
  db.exec("UPDATE VESK$DBINFO SET V_TIMESTAMP = NULL");

  struct Case {
    const char *name;
    // arrange puts the obstacle in place and undo removes it, so every case starts from the same
    // database, chain and settings.
    std::function<void()> arrange, undo;
    std::function<bool()> job;
    const char *line;
  };
  // Declared outside the cases, because the connection opened by arrange has to stay open during
  // the job until undo closes it.
  std::unique_ptr<test::ScratchDatabase::Connection> other;
  const std::string plainFile = (area / "plain").string();
  // A folder below a regular file can never be created, whatever rights the account has. This
  // makes the working folder unusable without changing any permissions.
  test::writeFile(plainFile, "x");
  auto tempDirectory = [this](const std::string &folder) {
    env.settings.BackupRestoreSettings.SetTempDirectory(folder);
    env.save();
  };
  const std::vector<Case> cases{
      {"another attachment", [&] { other = db.connect(); }, [&] { other.reset(); },
       [&] { return c->Incr_Restore(db.path.string(), l1.string(), "", false); },
       "Sicherungsaktion abgebrochen!"},
      {"a chain without its level 0", [&] { fs::rename(l0, area / "l0"); },
       [&] { fs::rename(area / "l0", l0); },
       [&] { return c->Incr_Restore(db.path.string(), l1.string(), "", false); },
       "Die Backup-Historie ist nicht vollständig verfügbar!"},
      {"restore, working folder not writable", [&] { tempDirectory(plainFile + "/tmp"); },
       [&] { tempDirectory((area / "tmp").string()); },
       [&] { return c->Incr_Restore(db.path.string(), l1.string(), "", false); },
       "kann nicht geschrieben werden"},
      {"backup, working folder not writable", [&] { tempDirectory(plainFile + "/tmp"); },
       [&] { tempDirectory((area / "tmp").string()); },
       [&] { return c->Incr_Backup(db.path.string(), "n", "t", 1); }, "kann nicht geschrieben werden"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // A new recorder for each case; two cases expect the same line, and an old one must not count
    // for the later case.
    rec = std::make_shared<test::LineRecorder>();
    k.arrange();
    // EXPECT and not ASSERT: a failure here must not skip undo, or the following cases would run
    // with the obstacle still there.
    EXPECT_FALSE(k.job());
    // Must come before the checks below: levelFiles is compared with the full list, which needs
    // the moved level 0 back in its folder.
    k.undo();
    EXPECT_TRUE(rec->has(k.line)) << rec->all();
    EXPECT_EQ(column(db, kFingerprint).at(0), state);
    EXPECT_EQ(lastDate(db, "last_backup"), "<null>");
    EXPECT_EQ(lastDate(db, "last_restore"), "<null>");
    EXPECT_EQ(events(db, "EVN_AFTER_RESTORE"), 0u);
    EXPECT_EQ(levelFiles("4711"), names);
  }
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
  // Nothing beside the database but the database.
  for (const auto &e : fs::directory_iterator(env.server.dbDir))
    EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(db.path.stem().string() + "{")));
}

// A restore asked to end the other attachments does so, instead of refusing as it does without that
// request: isql-fb stays attached to the database until the restore ends its attachment.
TEST_F(IncrementalJobs, ARestoreThatMayCloseConnectionsEndsAnotherToolsAttachment) {
  ScratchDatabase db{"incr-force"};
  productDatabase(db);
  auto c = client();
  ASSERT_TRUE(c->Incr_Backup(db.path.string(), "n", "t", 0)) << rec->all();
  const std::string state = column(db, kFingerprint).at(0);
  const fs::path l0 = area / "incr" / "4711" / levelFiles("4711").at(0);
  db.exec("DELETE FROM T WHERE ID < 500");
  ::setenv("ISC_USER", env.server.user.c_str(), 1);
  ::setenv("ISC_PASSWORD", env.server.password.c_str(), 1);
  const std::string connection = "127.0.0.1/" + std::to_string(env.server.port) + ":" + db.path.string();
  // Opened for writing, so isql-fb waits for input from the pipe and keeps its attachment as long
  // as the pipe is open. It received the password with its environment at the start, which is why
  // the variable can be removed directly afterwards.
  FILE *isql = ::popen(("exec isql-fb -q '" + connection + "' >/dev/null 2>&1").c_str(), "w");
  ::unsetenv("ISC_PASSWORD");
  ASSERT_NE(isql, nullptr);
  // Counts user attachments other than the one running the query, so the query itself does not
  // show up in the result.
  const char *others = "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                       "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION";
  // isql-fb attaches some time after popen returns. The loop waits at most 200 times 50 ms, about
  // 10 seconds, and the ASSERT after it decides.
  for (int i = 0; i < 200 && column(db, others).at(0) == "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(column(db, others).at(0), "1") << "isql-fb is attached";

  EXPECT_FALSE(c->Incr_Restore(db.path.string(), l0.string(), "", false));
  EXPECT_TRUE(rec->has("Sicherungsaktion abgebrochen!")) << rec->all();
  // The refused restore has not touched the database: the deletion from above is still in effect.
  EXPECT_NE(column(db, kFingerprint).at(0), state);
  rec = std::make_shared<test::LineRecorder>();
  EXPECT_TRUE(c->Incr_Restore(db.path.string(), l0.string(), "", true)) << rec->all();
  EXPECT_EQ(column(db, kFingerprint).at(0), state);
  EXPECT_EQ(column(db, others).at(0), "0");
  // Exactly one event for two attempts, as the refused one must not fire it.
  EXPECT_EQ(events(db, "EVN_AFTER_RESTORE"), 1u);
  // isql-fb has been waiting for input all this time. pclose then closes the pipe, which ends that
  // input, and waits for the process, so none is left running after the test.
  std::fputs("SELECT 1 FROM RDB$DATABASE;\n", isql);
  ::pclose(isql);
}

// Level files that the server's own tool took, packed with their backup information as the comment,
// are restored by the service's job like its own.
TEST_F(IncrementalJobs, AChainOfTheServersToolIsRestoredByTheJob) {
  ScratchDatabase db{"incr-tool"};
  productDatabase(db);
  const fs::path folder = area / "incr" / "4711";
  // The service has taken no backup of this database, so the folder for its identifier has to be
  // made here.
  test::serverWritable(folder);
  ::setenv("ISC_USER", env.server.user.c_str(), 1);
  ::setenv("ISC_PASSWORD", env.server.password.c_str(), 1);
  // The tool reads the database file itself and accepts only a local server name.
  const std::string server = "localhost/" + std::to_string(env.server.port) + ":" + db.path.string();
  // These names lack the "L" prefix and the time stamp of the service's own files, so the chain
  // has to be found from the comments and not from the naming.
  const std::vector<std::string> names{"N0_tool.BS", "N1_tool.BS"};
  std::vector<std::string> states;
  for (int level = 0; level < 2; ++level) {
    ASSERT_EQ(std::system(("nbackup -B " + std::to_string(level) + " '" + server + "' '" +
                           (folder / names[level]).string() + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    // Nothing changes between the backup and this query, so the fingerprint is that of the level
    // just taken. The update after it separates level 0 from level 1.
    states.push_back(column(db, kFingerprint).at(0));
    db.exec("UPDATE T SET TXT = 'nach " + std::to_string(level) + "' WHERE ID < 300");
  }
  ::unsetenv("ISC_PASSWORD");
  // The server keeps a row for each backup in this table. Sorted by their ID, guids[0] belongs to
  // level 0 and guids[1] to level 1.
  const auto guids = column(db, "SELECT RDB$GUID FROM RDB$BACKUP_HISTORY ORDER BY RDB$BACKUP_ID");
  ASSERT_EQ(guids.size(), 2u);
  for (int level = 0; level < 2; ++level) {
    config::TBackupInfo info;
    info.SetBackupLevel(int16_t(level));
    info.SetBackupID(guids[level]);
    info.SetBackupFileName(names[level]);
    // Only level 1 has a predecessor. Its history names level 0 by GUID, file and level, which is
    // how the restore gets from the selected file to the whole chain.
    if (level == 1) info.GetBackupHistory()->AddNew(guids[0], names[0], 0);
    test::writeFile(folder / "comment.txt", info.GetAsXML());
    // zip -z reads the archive comment from standard input, here the XML. The archive then
    // replaces the raw level file under the same name, the form in which the job expects it.
    ASSERT_EQ(
        std::system(("cd '" + folder.string() + "' && zip -q -z " + names[level] + ".zip " + names[level] +
                     " < comment.txt && mv " + names[level] + ".zip " + names[level] + " && rm comment.txt")
                        .c_str()),
        0);
  }
  auto c = client();
  for (int level = 1; level >= 0; --level) {
    SCOPED_TRACE("level " + std::to_string(level));
    ASSERT_TRUE(c->Incr_Restore(db.path.string(), (folder / names[level]).string(), "", false)) << rec->all();
    EXPECT_EQ(column(db, kFingerprint).at(0), states[level]);
  }
}

// The service program killed while a restore copies the chain: the database is the one it was, and
// the next start removes what the job had begun.
TEST(IncrementalProgram, AServiceKilledDuringARestoreLeavesTheDatabase) {
  // The service runs as a program of its own here and not inside the test as in the fixture above,
  // since SIGKILL would end the test process too.
  test::Installation inst;
  ScratchDatabase db{"incr-killed"};
  test::fillWithData(db, 200000);
  const test::ProgramJobArea area("incr-killed");
  area.configure(inst.settings);
  inst.settings.BackupRestoreSettings.SetIncrementalBackupDir(area.alias().string());
  inst.saveSettings();
  inst.start();
  ASSERT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());

  auto c = TVESK_MaintenanceServices::CreateService("127.0.0.1", inst.port);
  ASSERT_TRUE(c->Incr_Backup(db.path.string(), "n", "t", 0));
  db.exec("UPDATE T SET TXT = 'geaendert' WHERE ID < 5000");
  ASSERT_TRUE(c->Incr_Backup(db.path.string(), "n", "t", 1));
  // Makes the present content differ from both level files, so a database that was replaced in
  // spite of the kill would be noticed.
  db.exec("DELETE FROM T WHERE ID < 100000");
  const std::string state = column(db, kFingerprint).at(0);
  std::vector<std::string> chain;
  // Searches below the folder, because the level files lie in a subfolder named after the
  // identifier. After sorting, L0 comes first and chain.back() is the level 1 file, whose restore
  // needs both.
  for (const auto &e : fs::recursive_directory_iterator(area.alias()))
    if (e.path().extension() == ".BS") chain.push_back(e.path().string());
  std::sort(chain.begin(), chain.end());
  ASSERT_EQ(chain.size(), 2u);

  // Atomic because the callback may run on another thread than the test.
  std::atomic<bool> killed{false};
  c->SetOnGBAKProgress([&](void *, const std::string &line) {
    // The first level file is being copied: the restore request comes after both are unpacked.
    if (!killed && line.find("wird kopiert") != std::string::npos) {
      ::kill(inst.pid, SIGKILL);
      killed = true;
    }
  });
  EXPECT_FALSE(c->Incr_Restore(db.path.string(), chain.back(), "", false));
  // Without this check the test would also pass if the restore had failed earlier for some other
  // reason and nothing had been killed.
  ASSERT_TRUE(killed);
  // A process ended by a signal is reported as 128 plus its number: 128 + 9 = 137.
  EXPECT_EQ(inst.wait().value_or(-1), 128 + SIGKILL);
  EXPECT_EQ(column(db, kFingerprint).at(0), state);

  inst.start();
  ASSERT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());
  // The port answers again and the working folder is already empty, so the unpacked files of the
  // killed job were removed by the start itself. The loop after it looks for the same in the
  // database folder.
  EXPECT_TRUE(fs::is_empty(area.work()));
  for (const auto &e : fs::directory_iterator(db.server.dbDir))
    EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(db.path.stem().string() + "{")));
}

} // namespace
