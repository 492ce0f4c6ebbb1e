// Incremental backups of a product database against the test server: a chain of three levels,
// its archive comments, restores of every level, the level fallback, the database identifier, and
// the restore that replaces a live database only when nobody is attached.
#include "service/jobs/VESK_Maintenance.Service.NBackup.Classes.h"

#include "config/TextConvert.h"
#include "config/VESK_Maintenance.Classes.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/VESK_Maintenance.Tools.h"
#include "tests/service/dbjobs_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>

namespace {

using namespace vesk;
using namespace vesk::service;
using test::ScratchDatabase;
namespace fs = std::filesystem;

struct JobRecord {
  std::vector<std::pair<TBackupRestoreState, std::string>> states;
  std::vector<int64_t> progress;
  // An empty info matches the state with any text; has(brsUpdBackupLevel, "1") also needs the text
  // to be "1".
  bool has(TBackupRestoreState s, const std::string &info = {}) const {
    return std::any_of(states.begin(), states.end(),
                       [&](const auto &e) { return e.first == s && (info.empty() || e.second == info); });
  }
};

// Runs the service classes on databases in the server's own directory. root has to lie below
// fbs.dbDir, because connectionOf names a file relative to that directory. backup() and restore()
// drive the real job, while column(), fingerprint() and isqlGuids() look at the outcome through
// connections of their own.
class NBackupChain : public ::testing::Test {
protected:
  void SetUp() override {
    test::serverWritable(root);
    test::serverWritable(root / "work");
    test::serverWritable(root / "backup");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // A template, because it sets the same three members on the backup, restore and database info
  // classes. ServerName takes the port after a slash, as in host/3050.
  template <class S> void connect(S &s) {
    s.Protocol = fb::TProtocol::TCP;
    s.ServerName = fbs.host + "/" + std::to_string(fbs.port);
    s.Params = fb::TParamList{"user_name=" + fbs.user, "password=" + fbs.password};
  }

  // Takes one level file and returns its path. The level taken can be lower than the one asked
  // for; the file name, the archive comment and the reported states tell which it was.
  // subStructure puts the file into a directory named after the database identifier instead of
  // directly into backup.
  std::string backup(const ScratchDatabase &db, int level, JobRecord &run, bool subStructure = true) {
    TNBackup_VeskBackupService b;
    connect(b);
    TBackupOptions o;
    o.SetDatabaseName(db.path.string());
    o.SetWorkingDirectory((root / "work").string());
    o.SetBackupDirectory((root / "backup").string());
    o.SetBackupLevel(level);
    o.SetCompressionMode(6);
    o.SetBackupName("Sicherung Ä");
    o.UseDatabaseIDSubStructure = subStructure;
    b.SetBackupOptions(o);
    b.OnStateChanged = [&](void *, TBackupRestoreState s, const std::string &info) {
      run.states.emplace_back(s, info);
    };
    b.SetOnProgress([&](void *, int64_t max, int64_t position) {
      EXPECT_EQ(max, 100);
      run.progress.push_back(position);
    });
    b.Attach();
    b.ServiceStart();
    b.Detach();
    return b.BackupFileName();
  }

  // Restores the chain up to aLevelFile into aTarget (which must not exist yet).
  void restore(const std::string &aLevelFile, const fs::path &aTarget,
               TNBackup_CustomRestoreService::TSwapDatabaseProc swap = nullptr) {
    TNBackup_VeskRestoreService r;
    connect(r);
    TRestoreOptions o;
    o.SetWorkingDirectory((root / "work").string());
    o.SetDatabaseName(aTarget.string());
    o.SetBackupFile(aLevelFile);
    r.SetRestoreOptions(o);
    // Without a swap procedure the restored file is simply renamed to the still unused target, and
    // true reports that it took its place.
    r.OnSwapDatabase = swap ? swap : [](const std::string &from, const std::string &to) {
      fs::rename(from, to);
      return true;
    };
    r.Attach();
    r.ServiceStart();
    r.Detach();
  }

  // A file in root becomes the name of root's directory, a slash and the file name. A file outside
  // fbs.dbDir would give a path starting with "..".
  std::string connectionOf(const fs::path &file) const {
    return fbs.connectionString(file.lexically_relative(fbs.dbDir).string());
  }

  // Opens an attachment of its own for one query and returns the first column as text. NULL
  // becomes "<null>", which keeps it distinct from an empty string. Leaving the function destroys
  // query, transaction and database in this order, so none outlives what it uses.
  std::vector<std::string> column(const fs::path &file, const std::string &sql) {
    fb::TIBDatabase db;
    db.DatabaseName = connectionOf(file);
    db.Params = fb::TParamList{"user_name=" + fbs.user, "password=" + fbs.password};
    fb::TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    db.Open();
    fb::TIBSQL q(&db, &tr);
    q.SetSQL(sql);
    q.ExecQuery();
    std::vector<std::string> values;
    for (; !q.Eof(); q.Next())
      values.push_back(q.Fields(0).IsNull() ? "<null>" : q.Fields(0).AsString());
    tr.Commit();
    return values;
  }
  std::vector<std::string> fingerprint(const fs::path &file) {
    return column(file, "SELECT ID || ':' || NAME FROM T ORDER BY ID");
  }
  // RDB$GUID of every history entry in level order, read by isql-fb.
  std::vector<std::string> isqlGuids(const fs::path &file) {
    const fs::path script = root / "history.sql";
    test::writeFile(script,
                    "SET HEADING OFF;\nSELECT RDB$GUID FROM RDB$BACKUP_HISTORY ORDER BY RDB$BACKUP_LEVEL;\n");
    ::setenv("ISC_USER", fbs.user.c_str(), 1);
    ::setenv("ISC_PASSWORD", fbs.password.c_str(), 1);
    // The credentials go through the environment, so they do not show up in the command line. The
    // password is removed again afterwards, even if the caller had set it.
    const std::string command = "isql-fb -q -i '" + script.string() + "' '" + connectionOf(file) + "'";
    std::vector<std::string> guids;
    if (FILE *p = ::popen(command.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, p)) {
        std::string text = config::Trim(line);
        if (!text.empty() && text.front() == '{') guids.push_back(text);
      }
      EXPECT_EQ(::pclose(p), 0);
    }
    ::unsetenv("ISC_PASSWORD");
    fs::remove(script);
    return guids;
  }
  std::vector<std::string> workLeftovers() {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(root / "work"))
      names.push_back(e.path().filename().string());
    return names;
  }
  void dropFile(const fs::path &file) {
    fb::TIBDatabase db;
    db.DatabaseName = connectionOf(file);
    db.Params = fb::TParamList{"user_name=" + fbs.user, "password=" + fbs.password};
    // DropDatabase works on an open attachment, so the server itself gives up the file and deletes
    // it.
    db.Open();
    db.DropDatabase();
  }

  test::FirebirdServer fbs = test::firebirdServer();
  fs::path root = fbs.dbDir / test::uniqueName("nbak");
};

// Reads the backup's description from the ZIP comment of the level file, where it is kept as XML,
// so nothing has to be unpacked.
std::shared_ptr<config::IBackupInfo> commentOf(const std::string &levelFile) {
  auto info = config::TBackupInfo::Create();
  info->SetAsXML(TVESK_Maintenance_Tools::ReadZipComment(levelFile));
  return info;
}

TEST_F(NBackupChain, ThreeLevelsRestoreToTheStateEachWasTakenIn) {
  ScratchDatabase db("kunde");
  for (const char *sql : {"CREATE TABLE T (ID INTEGER, NAME VARCHAR(40))",
                          "CREATE TABLE MAND (ID INTEGER, CONNECTIONSTRING_TUVI VARCHAR(255))",
                          "CREATE SEQUENCE GEN$VESK_MANDANTNR"})
    db.exec(sql);
  // The sequence supplies the client number: 4711 returns below as directory name, file name
  // ending and database identifier.
  for (const char *sql : {"ALTER SEQUENCE GEN$VESK_MANDANTNR RESTART WITH 4711",
                          // An empty connection string names no VYR database: only this one is taken.
                          "INSERT INTO MAND VALUES (1, '')", "INSERT INTO T VALUES (1, 'eins')",
                          "INSERT INTO T VALUES (2, 'zwei')"})
    db.exec(sql);
  const auto state0 = fingerprint(db.path);

  JobRecord run0, run1, run2;
  const std::string f0 = backup(db, 0, run0);
  // The changes cover insert, update and delete. State 0 is 1:eins, 2:zwei; state 1 is 1:EINS,
  // 2:zwei, 3:drei; state 2 is 1:EINS, 3:drei, 4:vier.
  db.exec("INSERT INTO T VALUES (3, 'drei')");
  db.exec("UPDATE T SET NAME = 'EINS' WHERE ID = 1");
  const auto state1 = fingerprint(db.path);
  const std::string f1 = backup(db, 1, run1);
  db.exec("DELETE FROM T WHERE ID = 2");
  db.exec("INSERT INTO T VALUES (4, 'vier')");
  const auto state2 = fingerprint(db.path);
  const std::string f2 = backup(db, 2, run2);
  ASSERT_NE(state0, state1);
  ASSERT_NE(state1, state2);

  // The level files lie below the client number, named after level and identifier.
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(root / "backup" / "4711"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  const std::vector<std::string> files{f0, f1, f2};
  for (int level = 0; level < 3; ++level) {
    EXPECT_EQ(fs::path(files[level]).parent_path(), root / "backup" / "4711");
    const std::string name = fs::path(files[level]).filename().string();
    EXPECT_EQ(name.substr(0, 3), "L" + std::to_string(level) + "_");
    EXPECT_EQ(name.substr(name.size() - 8), "_4711.BS");
    // The middle part is a time stamp, so only the length is compared: 3 characters for the level,
    // 18 for date and time, and 8 for identifier and extension make 29.
    EXPECT_EQ(name.size(), std::string("L0_20261219_101010123_4711.BS").size());
    struct stat st {};
    ASSERT_EQ(::stat(files[level].c_str(), &st), 0);
    // The mask keeps the set-ID and sticky bits too, so the mode must be exactly read and write
    // for the owner, read for the group and nothing for others.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, ::getgrnam("firebird")->gr_gid);
  }
  for (const JobRecord *run : {&run0, &run1, &run2}) {
    EXPECT_TRUE(run->has(TBackupRestoreState::brsFinished));
    EXPECT_FALSE(run->has(TBackupRestoreState::brsUpdBackupLevel));
    ASSERT_FALSE(run->progress.empty());
    EXPECT_EQ(run->progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(run->progress.begin(), run->progress.end()));
  }
  EXPECT_TRUE(workLeftovers().empty());

  // The comments name the chain with the server's own history, as the server's SQL tool lists it.
  const auto guids = isqlGuids(db.path);
  ASSERT_EQ(guids.size(), 3u);
  for (int level = 0; level < 3; ++level) {
    const auto info = commentOf(files[level]);
    EXPECT_EQ(info->GetBackupLevel(), level);
    EXPECT_EQ(info->GetBackupID(), guids[level]);
    EXPECT_EQ(info->GetBackupFileName(), fs::path(files[level]).filename().string());
    EXPECT_EQ(info->GetDatabaseIdentifier(), "4711");
    EXPECT_TRUE(info->GetIsVeskDB());
    EXPECT_EQ(info->GetBackupName(), "Sicherung Ä");
    EXPECT_TRUE(info->GetVYRBackupFileName().empty()); // no VYR level file is taken
    // The history lists just the levels below: none for level 0, levels 0 and 1 for level 2. The
    // file's own identifier stands outside it.
    ASSERT_EQ(info->GetBackupHistory()->GetCount(), level);
    for (int below = 0; below < level; ++below) {
      const auto item = info->GetBackupHistory()->GetItem(below);
      EXPECT_EQ(item->GetBackupLevel(), below);
      EXPECT_EQ(item->GetBackupID(), guids[below]);
      EXPECT_EQ(item->GetBackupFileName(), fs::path(files[below]).filename().string());
    }
  }

  // Restoring each level gives that level's state; the restored database names no VYR database.
  const std::vector<std::vector<std::string>> states{state0, state1, state2};
  for (int level = 2; level >= 0; --level) {
    SCOPED_TRACE(level);
    const fs::path target = root / ("restored" + std::to_string(level) + ".fdb");
    // Only the file of the wanted level is passed; the lower ones are found through the history in
    // its comment.
    restore(files[level], target);
    EXPECT_EQ(fingerprint(target), states[level]);
    // The row was inserted with an empty string, so NULL shows that the restore itself cleared the
    // column.
    EXPECT_EQ(column(target, "SELECT CONNECTIONSTRING_TUVI FROM MAND"), std::vector<std::string>{"<null>"});
    EXPECT_TRUE(workLeftovers().empty());
    dropFile(target);
  }

  // A chain whose level 1 file is missing, or a link or a FIFO in its place, fails before anything is
  // copied or created, and says which of these it is.
  const std::string moved = f1 + ".moved";
  // Renaming keeps the valid file at hand as the link's target, so the link case can fail only for
  // being a link.
  fs::rename(f1, moved);
  const std::string notRegular = "\"" + f1 + "\" ist keine reguläre Datei!";
  // plant puts something in the place of f1, and error is the exact message expected. Opening a
  // FIFO for reading blocks while it has no writer, so that case would hang if the service opened
  // the file before checking its type.
  const struct {
    const char *name;
    std::function<void()> plant;
    std::string error;
  } cases[] = {
      {"missing", [] {},
       "Die Datei \"" + f1 + "\" wurde nicht gefunden. Die Backup-Historie ist nicht vollständig verfügbar!"},
      {"link", [&] { fs::create_symlink(moved, f1); }, notRegular},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(f1.c_str(), 0640), 0); }, notRegular},
  };
  const fs::path target = root / "never.fdb";
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    k.plant();
    try {
      restore(f2, target);
      ADD_FAILURE() << "no exception";
    } catch (const ENBackupException &e) {
      EXPECT_EQ(std::string(e.what()), k.error);
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(workLeftovers().empty());
    std::error_code ec;
    // Clears the place for the next case; for a link this deletes the link and not its target. In
    // the missing case there is nothing to remove, and that is no error.
    fs::remove(f1, ec);
  }
}

TEST_F(NBackupChain, MissingLevelIsLoweredAndNamesWithoutGeneratorGiveTheFileStem) {
  ScratchDatabase db("Firma.Test");
  db.exec("CREATE TABLE T (ID INTEGER, NAME VARCHAR(40))");
  db.exec("INSERT INTO T VALUES (1, 'eins')");

  TFBDatabaseInfo info;
  connect(info);
  info.SetDatabaseName(db.path.string());
  // Without the sequence the identifier comes from the file name and ends at the first dot.
  EXPECT_EQ(info.DatabaseIdentifier(), "Firma");
  EXPECT_FALSE(info.IsVeskDatabase());
  {
    // Names may hold a backslash on this system; the identifier starts after it as well.
    ScratchDatabase other("Ordner\\Zweite.Test");
    TFBDatabaseInfo otherInfo;
    connect(otherInfo);
    otherInfo.SetDatabaseName(other.path.string());
    EXPECT_EQ(otherInfo.DatabaseIdentifier(), "Zweite");
  }

  // Without MAND the connection string is empty and writing it changes nothing.
  EXPECT_EQ(info.VYRConnectionString(), "");
  EXPECT_NO_THROW(info.SetVYRConnectionString("x"));
  db.exec("CREATE TABLE MAND (ID INTEGER, CONNECTIONSTRING_TUVI VARCHAR(255))");
  EXPECT_EQ(info.VYRConnectionString(), "");
  // Two rows show that the write reaches the whole table and not just the row that is read back.
  db.exec("INSERT INTO MAND VALUES (1, NULL)");
  db.exec("INSERT INTO MAND VALUES (2, NULL)");
  EXPECT_EQ(info.VYRConnectionString(), "");
  // The quote and the SQL behind it must be stored as plain characters; the row that survives in T
  // shows they were not executed.
  const std::string tricky = "127.0.0.2/3055:/vyr/O'Neil.fdb'); DELETE FROM T; --";
  info.SetVYRConnectionString(tricky);
  EXPECT_EQ(info.VYRConnectionString(), tricky);
  EXPECT_EQ(column(db.path, "SELECT CONNECTIONSTRING_TUVI FROM MAND"),
            (std::vector<std::string>{tricky, tricky}));
  EXPECT_EQ(fingerprint(db.path), std::vector<std::string>{"1:eins"});
  info.ClearVYRConnectionString();
  EXPECT_EQ(info.VYRConnectionString(), "");

  JobRecord run0, run2;
  backup(db, 0, run0);
  // Level 2 needs a level 1 below it and only level 0 exists, so the service takes level 1 and
  // reports that number.
  const std::string f = backup(db, 2, run2);
  EXPECT_TRUE(run2.has(TBackupRestoreState::brsUpdBackupLevel, "1"));
  EXPECT_EQ(fs::path(f).parent_path(), root / "backup" / "Firma");
  EXPECT_EQ(fs::path(f).filename().string().substr(0, 3), "L1_");
  EXPECT_EQ(commentOf(f)->GetBackupLevel(), 1);
  EXPECT_FALSE(commentOf(f)->GetIsVeskDB());
}

TEST_F(NBackupChain, ALiveDatabaseIsReplacedOnlyWhenNobodyIsAttached) {
  test::DbJobsEnvironment env;
  ScratchDatabase db("live");
  db.exec("CREATE TABLE T (ID INTEGER, NAME VARCHAR(40))");
  db.exec("INSERT INTO T VALUES (1, 'eins')");
  const auto state0 = fingerprint(db.path);
  JobRecord run;
  const std::string f0 = backup(db, 0, run, false);
  EXPECT_EQ(fs::path(f0).parent_path(), root / "backup");
  db.exec("INSERT INTO T VALUES (2, 'zwei')");
  // later has the second row and state0 does not, which tells a kept database from a replaced one.
  const auto later = fingerprint(db.path);

  auto lines = std::make_shared<test::LineRecorder>();
  // Hands the swap to the database action on a thread of its own. ok is written there and read
  // right after, so onFreshThread has to return only once that work is done.
  auto swapThroughAction = [&](const std::string &from, const std::string &to) {
    bool ok = false;
    env.onFreshThread([&] {
      TDSServer_DatabaseAction action(lines);
      action.SetActionDatabaseFile(to);
      ok = action.SwapDatabaseFiles({{from, to}});
    });
    return ok;
  };

  {
    // Nothing uses this attachment; its mere existence until the end of the block makes the
    // replacement fail.
    auto other = db.connect();
    try {
      restore(f0, db.path, swapThroughAction);
      ADD_FAILURE() << "no exception";
    } catch (const ENBackupException &e) {
      EXPECT_EQ(std::string(e.what()), "Die Datenbank \"" + db.path.string() + "\" wurde nicht ersetzt!");
    }
  }
  EXPECT_EQ(fingerprint(db.path), later);
  std::vector<std::string> files;
  for (const auto &e : fs::directory_iterator(db.path.parent_path()))
    if (e.path().filename().string().rfind(db.path.stem().string(), 0) == 0)
      files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{db.fileName}); // the restored file went with the refusal

  // Asked to, the restore ends the other attachments first and then takes the database's place.
  {
    auto other = db.connect();
    // Written out because restore() has no way to set ForceCloseConnections; without it the
    // attachment above would lead to the refusal just tested.
    TNBackup_VeskRestoreService r;
    connect(r);
    r.RestoreOptions().SetWorkingDirectory((root / "work").string());
    r.RestoreOptions().SetDatabaseName(db.path.string());
    r.RestoreOptions().SetBackupFile(f0);
    r.RestoreOptions().SetForceCloseConnections(true);
    r.OnSwapDatabase = swapThroughAction;
    r.Attach();
    r.ServiceStart();
    r.Detach();
    EXPECT_TRUE(r.Swapped());
  }
  EXPECT_EQ(fingerprint(db.path), state0);
}

int shell(const std::string &command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// A file made by a tool run from the test belongs to the test's user, so it is handed to the
// account the server runs under. The process needs the right to change owners. The ASSERT macros
// leave only this function, so the caller goes on after a failure.
void giveToServer(const fs::path &file) {
  const struct group *g = ::getgrnam("firebird");
  const struct passwd *u = ::getpwnam("firebird");
  ASSERT_TRUE(g && u);
  ASSERT_EQ(::chown(file.c_str(), u->pw_uid, g->gr_gid), 0);
  fs::permissions(file, fs::perms(0660));
}

// Our chain against the server's own tools in both directions: 7-Zip and nbackup -R restore the
// service's level files, and the service restores level files that nbackup -B took.
TEST_F(NBackupChain, ChainsAreExchangeableWithTheServersTools) {
  ScratchDatabase db("tools");
  db.exec("CREATE TABLE T (ID INTEGER, NAME VARCHAR(40))");
  db.exec("INSERT INTO T VALUES (1, 'eins')");
  JobRecord run;
  const std::string f0 = backup(db, 0, run, false);
  db.exec("INSERT INTO T VALUES (2, 'zwei')");
  const std::string f1 = backup(db, 1, run, false);
  const auto ours = fingerprint(db.path);

  ::setenv("ISC_USER", fbs.user.c_str(), 1);
  ::setenv("ISC_PASSWORD", fbs.password.c_str(), 1);
  const fs::path unpacked = root / "unpacked";
  fs::create_directories(unpacked);
  const std::string key = TVESK_Maintenance_Tools::ProductKeyText();
  for (const std::string &f : {f0, f1})
    ASSERT_EQ(shell("7z x -y -p'" + key + "' -o'" + unpacked.string() + "' '" + f + "'"), 0) << f;
  // The entry in an archive carries the archive's own name, so the unpacked files are found by it.
  // nbackup -R takes the levels in ascending order, starting with level 0.
  const fs::path byTool = root / "bytool.fdb";
  ASSERT_EQ(shell("nbackup -R '" + byTool.string() + "' '" + (unpacked / fs::path(f0).filename()).string() +
                  "' '" + (unpacked / fs::path(f1).filename()).string() + "'"),
            0);
  giveToServer(byTool);
  EXPECT_EQ(fingerprint(byTool), ours);
  dropFile(byTool);

  // Level files of the tool, packed with comments from the history, restored by the service.
  db.exec("INSERT INTO T VALUES (3, 'drei')");
  const fs::path tool = root / "tool";
  test::serverWritable(tool);
  // The tool reads the file itself and accepts only a local server name.
  const std::string server = "localhost/" + std::to_string(fbs.port) + ":" + db.path.string();
  const std::vector<std::string> names{"N0_tools.BS", "N1_tools.BS"};
  for (int level = 0; level < 2; ++level) {
    ASSERT_EQ(shell("nbackup -B " + std::to_string(level) + " '" + server + "' '" +
                    (tool / names[level]).string() + "'"),
              0);
    // Row 4 comes between the two levels, so only the level 1 file brings it; a restore from level
    // 0 alone would lack it.
    if (level == 0) db.exec("INSERT INTO T VALUES (4, 'vier')");
  }
  const auto theirs = fingerprint(db.path);
  // isqlGuids takes ISC_PASSWORD out of the environment, so it may run only after the last nbackup
  // call.
  const auto guids = isqlGuids(db.path);
  ASSERT_EQ(guids.size(), 4u); // two of ours, two of the tool's
  for (int level = 0; level < 2; ++level) {
    config::TBackupInfo info;
    info.SetBackupLevel(int16_t(level));
    info.SetBackupID(guids[2 + level]);
    info.SetBackupFileName(names[level]);
    if (level == 1) info.GetBackupHistory()->AddNew(guids[2], names[0], 0);
    test::writeFile(tool / "comment.txt", info.GetAsXML());
    // With -z, zip reads the archive comment from its standard input. The finished archive then
    // replaces the raw file, so archive and entry share one name, as in the service's own level
    // files. No password is given here.
    ASSERT_EQ(shell("cd '" + tool.string() + "' && zip -q -z " + names[level] + ".zip " + names[level] +
                    " < comment.txt && mv " + names[level] + ".zip " + names[level]),
              0);
  }
  ::unsetenv("ISC_PASSWORD");
  const fs::path restored = root / "restored.fdb";
  // N0_tools.BS is not passed: the history in the comment of N1_tools.BS names it, and it lies in
  // the same directory.
  restore((tool / names[1]).string(), restored);
  EXPECT_EQ(fingerprint(restored), theirs);
  dropFile(restored);
}

} // namespace
