// Restore and reorganisation against the real Firebird server: a backup set whose backup was made by
// `gbak -b` and packed by `zip` is restored by the engine and compared with what `gbak -c` makes of
// the same backup; a restore or reorganisation that fails leaves the database as it was.
// Each case runs on a fresh thread, because a thread reads the settings file once.

#include "config/SettingsFile.h"
#include "platform/fb/IBDatabase.h"
#include "platform/fb/IBQuery.h"
#include "platform/fb/IBServices.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/jobs/VESK_Maintenance.Service.RestoreActions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <grp.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;

namespace {

struct Lines : TNullCallback {
  std::vector<std::string> lines;
  // Runs once, on the job's thread, when a line with the text arrives.
  std::string hookText;
  std::function<void()> hook;
  bool has(const std::string &text) const {
    for (const auto &l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::string all() const {
    std::string s;
    for (const auto &l : lines)
      s += l + "\n";
    return s;
  }
  void CB_GBAK_Progress(const std::string &l) override {
    lines.push_back(l);
    if (hook && l.find(hookText) != std::string::npos) std::exchange(hook, nullptr)();
  }
};

// A folder the server can write into (group firebird, setgid, group-writable).
void serverFolder(const fs::path &dir) {
  fs::create_directories(dir);
  if (struct group *g = getgrnam("firebird")) {
    ASSERT_EQ(chown(dir.c_str(), uid_t(-1), g->gr_gid), 0);
  }
  ASSERT_EQ(chmod(dir.c_str(), 02775), 0);
}

int run(const std::string &command) {
  return std::system(command.c_str());
}

class Restore : public ::testing::Test {
protected:
  void SetUp() override {
    fbs = test::firebirdServer();
    root = fbs.dbDir / test::uniqueName("restore");
    serverFolder(root);
    serverFolder(root / "db");
    serverFolder(root / "work");
    serverFolder(root / "alias");
    fs::create_directories(root / "locks");
    ::setenv("VESK_KEYSTORE_ROOT", (root / "keystore").c_str(), 1);
    ::setenv("VESK_LOCK_DIR", (root / "locks").c_str(), 1);
    settings.AliasList.AddAlias("Daily").Path = (root / "alias").string();
    settings.BackupRestoreSettings.SetTempDirectory((root / "work").string());
    settings.BackupRestoreSettings.SetServerPort(fbs.port);
    settings.BackupRestoreSettings.SetVerifyBackup(true);
    settings.User.SetUserName(fbs.user);
    settings.User.SetPassWord(fbs.password);
    TDS_Server_ZipForgeFile::Register();
    database = (root / "db" / "kunde.fdb").string();
    createDatabase(database, 40);
  }
  void TearDown() override {
    TGlobals::SetDSSettingsFile("");
    std::error_code ec;
    fs::permissions(root / "db", fs::perms::all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }

  std::string conn(const std::string &file) const {
    return fbs.host + "/" + std::to_string(fbs.port) + ":" + file;
  }
  std::string auth() const { return " -user " + fbs.user + " -password '" + fbs.password + "'"; }

  void withDatabase(const std::string &file,
                    const std::function<void(fb::TIBDatabase &, fb::TIBTransaction &)> &f,
                    bool create = false) {
    fb::TIBDatabase db;
    fb::TIBTransaction tr;
    db.DatabaseName = conn(file);
    db.Params.Add("user_name=" + fbs.user);
    db.Params.Add("password=" + fbs.password);
    if (create) {
      db.Params.Add("page_size=8192");
      db.CreateDatabase();
    } else {
      db.Open();
    }
    tr.SetDefaultDatabase(&db);
    db.SetDefaultTransaction(&tr);
    f(db, tr);
    if (tr.Active()) tr.Commit();
    db.Close();
  }
  void exec(const std::string &file, const std::string &sql) {
    withDatabase(file, [&](fb::TIBDatabase &db, fb::TIBTransaction &tr) {
      fb::TIBQuery q(&db, &tr);
      q.SetSQL(sql);
      q.ExecSQL();
    });
  }
  void createDatabase(const std::string &file, int rows) {
    withDatabase(
        file, [](fb::TIBDatabase &, fb::TIBTransaction &) {}, true);
    exec(file, "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), AMOUNT NUMERIC(12,2))");
    for (int i = 1; i <= rows; ++i)
      exec(file, "INSERT INTO T VALUES (" + std::to_string(i) + ", 'Kunde " + std::to_string(i) + "', " +
                     std::to_string(i * 3) + ".25)");
  }
  // The table's rows as one text, in key order.
  std::string rows(const std::string &file) {
    std::string text;
    withDatabase(file, [&](fb::TIBDatabase &db, fb::TIBTransaction &tr) {
      fb::TIBQuery q(&db, &tr);
      q.SetSQL("SELECT ID, NAME, AMOUNT FROM T ORDER BY ID");
      q.Open();
      for (; !q.Eof(); q.Next())
        text += q.Fields(0).AsString() + "|" + q.Fields(1).AsString() + "|" + q.Fields(2).AsString() + "\n";
    });
    return text;
  }
  // A stored backup set 00000001: `gbak -b` through the server, packed by `zip` with its comment.
  void storeBackupSet(const std::string &gbkContent = {}) {
    const std::string gbk = (root / "alias" / "00000001.gbk").string();
    if (gbkContent.empty()) {
      ASSERT_EQ(run("gbak -b -se " + fbs.host + "/" + std::to_string(fbs.port) + ":service_mgr " + database +
                    " " + gbk + auth()),
                0);
    } else {
      test::writeFile(gbk, gbkContent);
    }
    test::writeFile(root / "alias" / "comment.txt", "PageSize=8192\r\nBackupServerVersion=Firebird 3.0\r\n");
    ASSERT_EQ(
        run("cd '" + (root / "alias").string() + "' && zip -q -z 00000001.zip 00000001.gbk < comment.txt"),
        0);
    fs::copy_file(gbk, (root / "kept.gbk"));
    fs::remove(gbk);
    fs::remove(root / "alias" / "comment.txt");
  }
  // Runs body with a database action on a thread that reads the settings afresh.
  void onAction(const std::function<void(TDSServer_DatabaseAction &)> &body) {
    settings.SaveToFile(root / "DSSettings.dat");
    TGlobals::SetDSSettingsFile((root / "DSSettings.dat").string());
    std::thread t([&] {
      TDSServer_Information &info = TDSServer_Custom::DSServerInfo();
      info.SetServerName(fbs.host);
      info.SetPort(fbs.port);
      TDSServer_DatabaseAction action(lines);
      action.SetActionDatabaseFile(database);
      body(action);
    });
    t.join();
  }
  // Another client inserts and commits a row when the job sends the line.
  void commitDuringJob(const std::string &line, int id) {
    lines->hookText = line;
    lines->hook = [this, id] {
      exec(database, "INSERT INTO T VALUES (" + std::to_string(id) + ", 'Nachher', 1.25)");
    };
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(root / "db"))
      if (e.path().filename() != "kunde.fdb") names.push_back(e.path().filename().string());
    return names;
  }

  // The table filled with rows of little redundancy: a backup of a few MiB.
  void fillTable(int rows) {
    exec(database, "EXECUTE BLOCK AS DECLARE I INTEGER = 1000; BEGIN WHILE (I < " +
                       std::to_string(1000 + rows) +
                       ") DO BEGIN INSERT INTO T VALUES (:I, UUID_TO_CHAR(GEN_UUID()), :I * 7); I = I + 1; "
                       "END END");
  }
  // A set 00000001 of the alias made by the backup job with the fixture's settings.
  void backUpWithTheJob() {
    bool ok = false;
    onAction([&](TDSServer_DatabaseAction &a) { ok = a.Backup("Daily", "", "Abend", "Titel", true, false); });
    ASSERT_TRUE(ok) << lines->all();
    ASSERT_TRUE(fs::exists(root / "alias" / "00000001.bfd"));
    backupLines = lines->all();
    lines->lines.clear();
  }
  std::string backupLines; // of the last backUpWithTheJob
  // The database's header as the server reports it: whether it is shut down.
  bool shutDown(const std::string &file) {
    const std::string command = "fbsvcmgr " + fbs.host + "/" + std::to_string(fbs.port) +
                                ":service_mgr user " + fbs.user + " password '" + fbs.password +
                                "' action_db_stats dbname " + file + " sts_hdr_pages";
    std::string out;
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
      ::pclose(pipe);
    }
    EXPECT_NE(out.find("Attributes"), std::string::npos) << out;
    return out.find("shutdown") != std::string::npos || out.find("maintenance") != std::string::npos;
  }
  // Every file below the working folder (none may be a backup file during a streamed restore).
  std::vector<std::string> filesInWork() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(root / "work", ec))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    return names;
  }

  test::FirebirdServer fbs;
  fs::path root;
  config::TSettingsFile settings;
  std::string database;
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
};

// Whether a descriptor of this process still holds the file with the inode.
bool heldOpen(ino_t inode) {
  std::error_code ec;
  for (const auto &e : fs::directory_iterator("/proc/self/fd", ec)) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_ino == inode) return true;
  }
  return false;
}

TEST_F(Restore, BackupOfGbakRestoresTheSameDataAsGbakCreate) {
  storeBackupSet();
  const std::string original = rows(database);
  exec(database, "DELETE FROM T WHERE ID > 10");
  struct stat old {};
  ASSERT_EQ(::stat(database.c_str(), &old), 0);
  bool ok = false;
  onAction([&](TDSServer_DatabaseAction &a) {
    ok = TDSServer_RestoreActions::Restore(a, "Daily", "", "00000001.bfd", true, false, "");
  });
  ASSERT_TRUE(ok) << lines->all();
  EXPECT_EQ(rows(database), original);
  EXPECT_TRUE(lines->has("Sicherungsdatei wurde dekomprimiert!"));
  EXPECT_TRUE(leftovers().empty());
  // The database is a new file, and the old one is released with the job, not held by the service.
  struct stat now {};
  ASSERT_EQ(::stat(database.c_str(), &now), 0);
  EXPECT_NE(now.st_ino, old.st_ino);
  EXPECT_FALSE(heldOpen(old.st_ino));

  const std::string byGbak = (root / "db" / "gbak_c.fdb").string();
  ASSERT_EQ(run("gbak -c -se " + fbs.host + "/" + std::to_string(fbs.port) + ":service_mgr " +
                (root / "kept.gbk").string() + " " + byGbak + auth()),
            0);
  EXPECT_EQ(rows(database), rows(byGbak));
}

TEST_F(Restore, FailedRestoreLeavesTheDatabaseAsItWasWithWhatOthersCommitted) {
  storeBackupSet(std::string(70000, 'x')); // no backup at all
  exec(database, "DELETE FROM T WHERE ID > 5");
  struct stat was {};
  ASSERT_EQ(stat(database.c_str(), &was), 0);
  // Another client commits a row while the job runs; the database is never replaced, so the
  // safety copy must not be put back over it.
  commitDuringJob("Sicherungsdatei wird dekomprimiert!", 900);
  bool ok = true;
  onAction([&](TDSServer_DatabaseAction &a) {
    ok = TDSServer_RestoreActions::Restore(a, "Daily", "", "00000001.bfd", true, false, "");
  });
  EXPECT_FALSE(ok);
  EXPECT_FALSE(lines->has("Ursprungszustand wird wieder hergestellt!")) << lines->all();
  EXPECT_FALSE(lines->has("Sicherheitskopie der Datenbank wird zurück geschrieben!")) << lines->all();
  struct stat now {};
  ASSERT_EQ(stat(database.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(rows(database), "1|Kunde 1|3,25\n2|Kunde 2|6,25\n3|Kunde 3|9,25\n4|Kunde 4|12,25\n"
                            "5|Kunde 5|15,25\n900|Nachher|1,25\n");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Restore, NamesFromClientsStayInTheAliasFolder) {
  storeBackupSet();
  const std::string before = rows(database);
  for (const char *name : {"../alias/00000001.bfd", "/etc/passwd", "0000000*.bfd"}) {
    bool ok = true;
    onAction([&](TDSServer_DatabaseAction &a) {
      ok = TDSServer_RestoreActions::Restore(a, "Daily", "", name, true, false, "");
    });
    EXPECT_FALSE(ok) << name;
  }
  bool ok = true;
  onAction([&](TDSServer_DatabaseAction &a) {
    ok = TDSServer_RestoreActions::Restore(a, "Daily", "../..", "00000001.bfd", true, false, "");
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(rows(database), before);
}

TEST_F(Restore, ReorgKeepsTheDataAndAFailedOneLeavesTheDatabaseAlone) {
  const std::string before = rows(database);
  // The safety copy is for the database server's group only.
  std::vector<std::pair<std::string, unsigned>> safetyCopies;
  lines->hookText = "Bitte warten! Reorganisation läuft.";
  lines->hook = [&] {
    for (const auto &e : fs::recursive_directory_iterator(root / "work"))
      if (e.is_regular_file()) {
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        safetyCopies.emplace_back(e.path().string(), st.st_mode & 07777);
        if (const struct group *g = getgrnam("firebird")) {
          EXPECT_EQ(st.st_gid, g->gr_gid);
        }
      }
  };
  bool ok = false;
  onAction([&](TDSServer_DatabaseAction &a) { ok = TDSServer_RestoreActions::Reorg(a, true); });
  ASSERT_TRUE(ok) << lines->all();
  ASSERT_EQ(safetyCopies.size(), 1u);
  EXPECT_EQ(safetyCopies[0].second, 0640u) << safetyCopies[0].first;
  EXPECT_TRUE(lines->has("Reorganisation abgeschlossen!"));
  EXPECT_EQ(rows(database), before);

  // The server can no longer create the restored file beside the database: the restore fails and
  // the database stays the file it was, with the row another client committed meanwhile.
  lines->lines.clear();
  struct stat was {};
  ASSERT_EQ(stat(database.c_str(), &was), 0);
  ASSERT_EQ(chmod((root / "db").c_str(), 0755), 0);
  ASSERT_EQ(chown((root / "db").c_str(), 0, 0), 0);
  commitDuringJob("Bitte warten! Reorganisation läuft.", 901);
  onAction([&](TDSServer_DatabaseAction &a) { ok = TDSServer_RestoreActions::Reorg(a, true); });
  EXPECT_FALSE(ok);
  EXPECT_FALSE(lines->has("Sicherheitskopie der Datenbank wird zurück geschrieben!")) << lines->all();
  struct stat now {};
  ASSERT_EQ(stat(database.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(rows(database), before + "901|Nachher|1,25\n");
  EXPECT_TRUE(fs::is_empty(root / "work")) << "the safety copy and the working folder are gone";
}

// A set the backup job made split into volumes and enciphered on its stream is restored from its
// archive as a stream: no backup file in the working folder while the server restores, the rows as
// they were.
TEST_F(Restore, ASplitEncipheredSetIsRestoredFromTheStreamWithItsRows) {
  settings.AliasList.SetUseEncryption(0, true);
  settings.BackupRestoreSettings.SetMaxBackupFileSizeMB(1);
  settings.BackupRestoreSettings.SetVerifyBackup(false);
  fillTable(60000);
  const std::string original = rows(database);
  backUpWithTheJob();
  ASSERT_TRUE(fs::exists(root / "alias" / "00000001.z01")) << "a split set";
  EXPECT_NE(backupLines.find("\"00000001.gbk\" wird verschlüsselt!"), std::string::npos)
      << "the backup enciphered its stream, not a file\n"
      << backupLines;
  const std::vector<std::string> alias = [&] {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(root / "alias"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }();

  exec(database, "DELETE FROM T WHERE ID > 5000");
  settings.BackupRestoreSettings.SetVerifyBackup(true);
  std::vector<std::string> whileRestoring;
  lines->hookText = "gbak erstellt Datenbank";
  lines->hook = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    whileRestoring = filesInWork();
  };
  bool ok = false;
  onAction([&](TDSServer_DatabaseAction &a) {
    ok = TDSServer_RestoreActions::Restore(a, "Daily", "", "00000001.bfd", true, false, "");
  });
  ASSERT_TRUE(ok) << lines->all();
  EXPECT_EQ(rows(database), original);
  EXPECT_TRUE(lines->has("00000001.gbk\" wird entschlüsselt!")) << lines->all();
  EXPECT_TRUE(lines->has("Sicherungsdatei wurde dekomprimiert!"));
  for (const std::string &name : whileRestoring)
    EXPECT_EQ(name.find(".gbk"), std::string::npos) << name;
  EXPECT_FALSE(shutDown(database));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(fs::is_empty(root / "work"));
  std::vector<std::string> after;
  for (const auto &e : fs::directory_iterator(root / "alias"))
    after.push_back(e.path().filename().string());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, alias) << "the set stays as it was";
}

// An archive whose backup entry is cut short or damaged fails the restore: the database stays the
// file it was, with its rows, online; nothing is left beside it or in the working folder.
TEST_F(Restore, ADamagedOrShortEntryFailsAndLeavesTheDatabaseOnline) {
  settings.BackupRestoreSettings.SetMaxBackupFileSizeMB(1);
  settings.BackupRestoreSettings.SetCompressionLevel(0);
  settings.BackupRestoreSettings.SetVerifyBackup(false);
  fillTable(60000);
  backUpWithTheJob();
  const fs::path volume = root / "alias" / "00000001.z01";
  ASSERT_TRUE(fs::exists(volume));
  const std::string intact = test::readFile(volume);
  exec(database, "DELETE FROM T WHERE ID > 5000");
  const std::string changed = rows(database);

  struct Case {
    const char *label;
    std::function<void(std::string &)> damage;
    // Whether the archive's reading fails (its CRC), or nullopt where either may come first: the
    // server's restore (the bytes after the cut are not the backup's) or the archive's reading at
    // the end of the volumes.
    std::optional<bool> unpackingFails;
  };
  const std::vector<Case> cases = {
      // Stored, not deflated: a digit of a name's text changed, which gbak cannot tell; only the
      // entry's CRC at its end does.
      {"a digit of a stored name changed",
       [](std::string &v) {
         const auto hex = [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; };
         for (size_t at = v.size() / 2; at + 14 < v.size(); ++at)
           if (v[at + 8] == '-' && v[at + 13] == '-' && hex(v[at]) && hex(v[at + 7])) {
             v[at] = v[at] == '0' ? '1' : '0';
             return;
           }
         FAIL() << "no name in the volume";
       },
       true},
      {"a volume cut short", [](std::string &v) { v.resize(v.size() / 3); }, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string damaged = intact;
    c.damage(damaged);
    test::writeFile(volume, damaged);
    struct stat was {};
    ASSERT_EQ(stat(database.c_str(), &was), 0);
    lines->lines.clear();
    bool ok = true;
    onAction([&](TDSServer_DatabaseAction &a) {
      ok = TDSServer_RestoreActions::Restore(a, "Daily", "", "00000001.bfd", true, false, "");
    });
    EXPECT_FALSE(ok) << lines->all();
    if (c.unpackingFails) {
      EXPECT_EQ(lines->has("Sicherungsdatei konnte nicht dekomprimiert werden!"), *c.unpackingFails)
          << lines->all();
    }
    EXPECT_TRUE(lines->has("Fehler beim Zurückschreiben der Backup-Datei ( gbak )!")) << lines->all();
    struct stat now {};
    ASSERT_EQ(stat(database.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(rows(database), changed);
    EXPECT_FALSE(shutDown(database));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(fs::is_empty(root / "work"));
  }
}
} // namespace

namespace {

// Linux would let the restored file be renamed over a database that somebody still has open: the
// swap is refused then, the original stays and the restored copy goes.
TEST_F(Restore, SwapIsRefusedWhileAnotherAttachmentIsOpen) {
  storeBackupSet();
  exec(database, "DELETE FROM T WHERE ID > 3");
  const std::string before = rows(database);
  struct stat was {};
  ASSERT_EQ(stat(database.c_str(), &was), 0);
  bool ok = true;
  withDatabase(database, [&](fb::TIBDatabase &, fb::TIBTransaction &) {
    onAction([&](TDSServer_DatabaseAction &a) {
      ok = a.GBAKRestore({.BackupMask = (root / "kept.gbk").string(), .PageSize = 8192});
    });
  });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(lines->has("ist noch in Benutzung und wurde nicht ersetzt")) << lines->all();
  struct stat now {};
  ASSERT_EQ(stat(database.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(rows(database), before); // still online and unchanged
  EXPECT_TRUE(leftovers().empty());

  // Alone again, the same restore goes through.
  lines->lines.clear();
  onAction([&](TDSServer_DatabaseAction &a) {
    ok = a.GBAKRestore({.BackupMask = (root / "kept.gbk").string(), .PageSize = 8192});
  });
  EXPECT_TRUE(ok) << lines->all();
  EXPECT_NE(rows(database), before);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Restore, FailedBackupReorgLeavesTheDatabaseAlone) {
  const std::string before = rows(database);
  struct stat was {};
  ASSERT_EQ(stat(database.c_str(), &was), 0);
  // The server can no longer create the restored file beside the database.
  ASSERT_EQ(chmod((root / "db").c_str(), 0755), 0);
  ASSERT_EQ(chown((root / "db").c_str(), 0, 0), 0);
  commitDuringJob("Bitte warten! Reorganisation läuft.", 902);
  bool ok = true;
  onAction(
      [&](TDSServer_DatabaseAction &a) { ok = a.BackupReorg("Daily", "", "Reorg", "Titel", true, false); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(lines->has("Fehler bei der Reorganisation der Datenbank!")) << lines->all();
  EXPECT_FALSE(lines->has("Sicherheitskopie der Datenbank wird zurück geschrieben!")) << lines->all();
  EXPECT_TRUE(lines->has("Die Sicherungsdatei ist defekt!"));
  struct stat now {};
  ASSERT_EQ(stat(database.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(rows(database), before + "902|Nachher|1,25\n");
  EXPECT_TRUE(fs::exists(root / "alias" / "Defekt_00000001.zip"));
}

// A multi-file database is swapped whole or not at all: when the second file cannot be replaced,
// the first one, already renamed, is put back and the database is online as it was.
TEST_F(Restore, SwapThatFailsPartWayPutsEveryFileBack) {
  const std::string before = rows(database);
  struct stat was {};
  ASSERT_EQ(stat(database.c_str(), &was), 0);
  const std::string restored = (root / "db" / "neu.fdb").string();
  ASSERT_EQ(run("gbak -b -se " + fbs.host + "/" + std::to_string(fbs.port) + ":service_mgr " + database +
                " " + (root / "work" / "x.gbk").string() + auth()),
            0);
  ASSERT_EQ(run("gbak -c -se " + fbs.host + "/" + std::to_string(fbs.port) + ":service_mgr " +
                (root / "work" / "x.gbk").string() + " " + restored + auth()),
            0);
  fs::remove(root / "work" / "x.gbk");
  const std::string second = (root / "db" / "second.bin").string();
  test::writeFile(second, "second part");
  fs::create_directories(root / "db" / "kunde.f02"); // not a file: cannot be replaced
  bool ok = true, partly = true;
  onAction([&](TDSServer_DatabaseAction &a) {
    ok = a.SwapDatabaseFiles({{restored, database}, {second, (root / "db" / "kunde.f02").string()}});
    partly = a.DatabaseReplacedPartly();
  });
  EXPECT_FALSE(ok);
  EXPECT_FALSE(partly) << lines->all();
  fs::remove(root / "db" / "kunde.f02");
  struct stat now {};
  ASSERT_EQ(stat(database.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino) << lines->all();
  EXPECT_EQ(rows(database), before) << "online again";
  EXPECT_TRUE(leftovers().empty());
}

// Files in folders the server can write are never taken through a link: a link planted for the
// restored file fails the swap and hands nothing to the server's account, and the read-only
// attribute of a link's target is never changed.
TEST_F(Restore, LinksAreNeverFollowed) {
  const fs::path precious = root / "precious";
  test::writeFile(precious, "root's own");
  ASSERT_EQ(chmod(precious.c_str(), 0400), 0);
  struct stat was {};
  ASSERT_EQ(stat(precious.c_str(), &was), 0);
  const fs::path planted = root / "db" / "planted.fdb";
  fs::create_symlink(precious, planted);
  const std::string before = rows(database);
  bool ok = true;
  onAction([&](TDSServer_DatabaseAction &a) { ok = a.SwapDatabaseFiles({{planted.string(), database}}); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(lines->has("keine reguläre Datei")) << lines->all();
  struct stat st {};
  ASSERT_EQ(stat(precious.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, was.st_uid);
  EXPECT_EQ(st.st_gid, was.st_gid);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_EQ(test::readFile(precious), "root's own");
  EXPECT_EQ(rows(database), before);

  const fs::path link = root / "work" / "archive.zip";
  fs::create_symlink(precious, link);
  EXPECT_FALSE(TDSServer_CustomAction::MakeFileWriteable(link.string()));
  ASSERT_EQ(stat(precious.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  const fs::path plain = root / "work" / "plain.zip";
  test::writeFile(plain, "z");
  ASSERT_EQ(chmod(plain.c_str(), 0444), 0);
  EXPECT_TRUE(TDSServer_CustomAction::MakeFileWriteable(plain.string()));
  EXPECT_EQ(fs::status(plain).permissions() & fs::perms::owner_write, fs::perms::owner_write);
}

// A database that is shut down (a service killed in the middle of a swap left it so) is reported
// as shut down, not as in use.
TEST_F(Restore, RestoreOfAShutDownDatabaseSaysSo) {
  storeBackupSet();
  auto config = [&](const std::function<void(fb::TIBConfigService &)> &f) {
    fb::TIBConfigService service;
    service.LoginPrompt = false;
    service.ServerName = fbs.host + "/" + std::to_string(fbs.port);
    service.Protocol = fb::TProtocol::TCP;
    service.Params.Add("user_name=" + fbs.user);
    service.Params.Add("password=" + fbs.password);
    service.DatabaseName = database;
    service.Attach();
    f(service);
    service.Detach();
  };
  config([](fb::TIBConfigService &s) { s.ShutdownDatabase(fb::TShutdownMode::DenyAttachment, 0); });
  bool ok = true;
  onAction([&](TDSServer_DatabaseAction &a) {
    ok = a.GBAKRestore({.BackupMask = (root / "kept.gbk").string(), .PageSize = 8192});
  });
  config([](fb::TIBConfigService &s) { s.BringDatabaseOnline(); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(lines->has("ist heruntergefahren (Shutdown) und wurde nicht ersetzt")) << lines->all();
  EXPECT_FALSE(lines->has("in Benutzung")) << lines->all();
  EXPECT_TRUE(leftovers().empty());
}

} // namespace
