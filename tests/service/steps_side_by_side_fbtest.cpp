// Steps that run side by side, against the real Firebird server. The full backup streams: the
// server's backup is packed and restored for the verification as it comes; the restore reads the set
// where it lies, streamed into the server's restore after the safety copy. The client gets the same lines and
// progress in the same order, and the same set or database, as when the steps run one after the
// other (backup: a verified set, split or not, a backup the verification finds defective, a packing
// that fails mid-entry; the streamed backup's archive progress comes while the backup runs, and the
// server's own error texts differ with the way the verification is made to fail; restore: a restored
// database, a set that is missing, a safety copy that fails). The service program killed while the backup's
// steps run leaves no set in the alias folder and nothing the next start does not remove.
#include "platform/ParallelDeflate.h"
#include "platform/ZipArchive.h"
#include "service/client/VESK_Maintenance.Service.Client.h"
#include "service/jobs/TDSServer_BackupStream.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/jobs/VESK_Maintenance.Service.RestoreActions.h"
#include "tests/service/program_jobs_support.h"
#include "tests/support/ArchiveTools.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;
using test::fillWithData;
using test::ScratchDatabase;

namespace {

// "{" and 36 characters and "}" become "{GUID}"; "IBDS" and 6 characters become "IBDS*".
std::string alike(std::string text) {
  for (size_t at = 0; (at = text.find('{', at)) != std::string::npos; ++at)
    if (at + 37 < text.size() && text[at + 37] == '}') text.replace(at, 38, "{GUID}");
  for (size_t at = 0; (at = text.find("IBDS", at)) != std::string::npos; ++at)
    if (at + 10 <= text.size()) text.replace(at, 10, "IBDS*");
  return text;
}

// The pushes of a job as the client sees them: the lines without their time and computer prefix,
// GUIDs and scratch names of the working folder made alike, a run of archive progress pushes as one
// "<progress>" (their number follows the clock).
struct Pushes : test::LineRecorder {
  std::vector<std::string> seen;
  std::function<void(const std::string &)> onLine;
  void CB_GBAK_Progress(const std::string &Line) override {
    test::LineRecorder::CB_GBAK_Progress(Line);
    const size_t prefix = Line.find("]> ");
    seen.push_back(alike(prefix == std::string::npos ? Line : Line.substr(prefix + 3)));
    if (onLine) onLine(seen.back());
  }
  void CB_ZipProgress(int64_t, int64_t, const std::string &) override {
    if (seen.empty() || seen.back() != "<progress>") seen.push_back("<progress>");
  }
};

// The lines without the archive progress and the server's error texts; a packing error names the
// backup by its bare name (the streamed backup has no file in the working folder).
std::vector<std::string> linesOnly(const std::vector<std::string> &pushes) {
  std::vector<std::string> lines;
  for (std::string p : pushes) {
    if (p == "<progress>" || p.starts_with("Fehler: ")) continue;
    if (const size_t gbk = p.find(".gbk\":"); gbk != std::string::npos && p.starts_with("\""))
      p.erase(1, p.rfind('/', gbk) == std::string::npos ? 0 : p.rfind('/', gbk));
    lines.push_back(p);
  }
  return lines;
}

ino_t inode(const fs::path &p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// The files beside the database that bear its name (a restore's target).
std::vector<fs::path> besideTheDatabase(const ScratchDatabase &db) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(db.server.dbDir, ec))
    if (e.path() != db.path && e.path().filename().string().starts_with(db.path.stem().string()))
      files.push_back(e.path());
  return files;
}

std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const auto &l : lines)
    text += l + "\n";
  return text;
}

// The pushes without the archive progress: its pushes come at most once a second, so whether one
// falls between two lines of a short step follows the clock, not the job.
std::vector<std::string> withoutProgress(std::vector<std::string> pushes) {
  std::erase(pushes, "<progress>");
  return pushes;
}

// Every file under the folder, by its name relative to it.
std::set<std::string> filesUnder(const fs::path &folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto &e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file()) names.insert(fs::relative(e.path(), folder).string());
  return names;
}

enum class Sabotage { None, UnreadableForTheServer, FailingBlock };

struct Outcome {
  bool ok = false;
  std::vector<std::string> pushes;
  std::set<std::string> alias;
  std::string comment; // of the stored archive, time stamp left out
};

TEST(StepsSideBySide, TheClientGetsTheSameLinesAndTheSameSetWithOrWithoutTheOverlap) {
  test::DbJobsEnvironment env;
  const fs::path alias = env.addAlias("Daily");
  ScratchDatabase db{"overlap"};
  fillWithData(db, 60000);
  env.settings.BackupRestoreSettings.SetVerifyBackup(true);
  env.save();

  struct Case {
    const char *name;
    int volumeMiB;
    Sabotage sabotage;
    bool ok;
    const char *archive;
  };
  const Case cases[] = {
      {"verified", 0, Sabotage::None, true, "00000001.zip"},
      {"verified, split", 1, Sabotage::None, true, "00000001.zip"},
      {"defective", 0, Sabotage::UnreadableForTheServer, false, "Defekt_00000001.zip"},
      {"packing fails", 1, Sabotage::FailingBlock, false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    env.settings.BackupRestoreSettings.SetMaxBackupFileSizeMB(c.volumeMiB);
    env.save();
    Outcome outcome[2];
    for (const bool overlap : {false, true}) {
      TDSServer_CustomDatabaseAction::SetOverlappedSteps(overlap);
      auto pushes = std::make_shared<Pushes>();
      // Whether the archive was being written (or done) while the verification ran.
      bool packedWhileVerifying = false;
      pushes->onLine = [&](const std::string &line) {
        if (line == "Sicherungsdatei wurde verifiziert!") {
          std::error_code ec;
          for (const auto &e : fs::recursive_directory_iterator(env.tmp(), ec))
            if (e.path().filename().string().find(".zip") != std::string::npos) packedWhileVerifying = true;
        }
      };
      if (c.sabotage == Sabotage::UnreadableForTheServer && overlap) {
        // There is no backup file to take from the server: a folder in the place of the
        // verification's scratch database makes its restore fail instead.
        TDSServer_BackupStream::SetScratchHook([](const std::string &scratch) {
          std::error_code ec;
          fs::create_directories(scratch, ec);
          fs::create_directories(fs::path(scratch) / "inside", ec);
        });
      }
      if (c.sabotage == Sabotage::UnreadableForTheServer && !overlap) {
        // The server (another account) cannot read the backup file any more; this process can.
        pushes->onLine = [&](const std::string &line) {
          if (line != "Verifiziere Sicherungsdatei!") return;
          std::error_code ec;
          for (const auto &e : fs::recursive_directory_iterator(env.tmp(), ec))
            if (e.path().extension() == ".gbk") fs::permissions(e.path(), fs::perms::none, ec);
        };
      }
      if (c.sabotage == Sabotage::FailingBlock)
        platform::SetDeflateBlockHook([](uint64_t block) {
          if (block == 2) throw std::runtime_error("Block 2 nicht komprimiert");
        });
      Outcome &o = outcome[overlap];
      env.onFreshThread([&] {
        TDSServer_DatabaseAction action(pushes);
        action.SetActionDatabaseFile(db.path.string());
        o.ok = action.Backup("Daily", "", "Abend", "Titel", true, false);
      });
      platform::SetDeflateBlockHook({});
      TDSServer_BackupStream::SetScratchHook({});
      if (c.sabotage == Sabotage::None) {
        EXPECT_EQ(packedWhileVerifying, overlap);
        // The streamed archive shows its progress while the server's backup runs.
        const auto &seen = pushes->seen;
        const auto ended = std::find(seen.begin(), seen.end(), "gbak wird beendet");
        EXPECT_EQ(std::find(seen.begin(), ended, "<progress>") != ended, overlap) << joined(seen);
      }
      o.pushes = pushes->seen;
      o.alias = filesUnder(alias);
      if (c.archive) {
        o.comment = platform::TZipArchiveReader(alias / c.archive).Comment();
        const size_t stamp = o.comment.find("BackupTimeStamp=");
        if (stamp != std::string::npos) o.comment.erase(stamp, o.comment.find('\r', stamp) - stamp);
        EXPECT_EQ(std::system(("7z t -bso0 -bse0 '" + (alias / c.archive).string() + "'").c_str()), 0);
      }
      EXPECT_TRUE(fs::is_empty(env.tmp())) << "the working folder";
      for (const auto &e : fs::directory_iterator(alias))
        fs::remove(e.path());
    }
    TDSServer_CustomDatabaseAction::SetOverlappedSteps(true);
    EXPECT_EQ(outcome[0].ok, c.ok) << joined(outcome[0].pushes);
    EXPECT_EQ(outcome[1].ok, c.ok) << joined(outcome[1].pushes);
    if (c.sabotage == Sabotage::FailingBlock) {
      // The failing packing stops the streamed verification, unless it had ended before.
      std::erase(outcome[0].pushes, "Sicherungsdatei wurde verifiziert!");
      std::erase(outcome[1].pushes, "Sicherungsdatei wurde verifiziert!");
    }
    EXPECT_EQ(joined(linesOnly(outcome[1].pushes)), joined(linesOnly(outcome[0].pushes)));
    EXPECT_EQ(outcome[1].alias, outcome[0].alias);
    EXPECT_EQ(outcome[1].comment, outcome[0].comment);
    if (c.archive) {
      EXPECT_EQ(outcome[1].alias.count(c.archive), 1u);
      EXPECT_NE(outcome[1].comment.find("BackupName="), std::string::npos) << outcome[1].comment;
    } else {
      EXPECT_TRUE(outcome[1].alias.empty());
    }
  }
}

TEST(StepsSideBySide, TheRestoreSendsTheSameLinesAndRestoresTheSameWithOrWithoutTheOverlap) {
  test::DbJobsEnvironment env;
  const fs::path alias = env.addAlias("Daily");
  ScratchDatabase db{"overlap-restore"};
  fillWithData(db, 40000);
  const char *fingerprint = "SELECT COUNT(*) || ':' || SUM(ID) || ':' || MAX(TXT) FROM T";
  const std::string stored = test::column(db, fingerprint).at(0);
  env.settings.BackupRestoreSettings.SetMaxBackupFileSizeMB(1);
  env.save();
  env.onFreshThread([&] {
    TDSServer_DatabaseAction action(std::make_shared<Pushes>());
    action.SetActionDatabaseFile(db.path.string());
    ASSERT_TRUE(action.Backup("Daily", "", "Abend", "Titel", true, false));
  });
  ASSERT_TRUE(fs::exists(alias / "00000001.bfd"));
  env.settings.BackupRestoreSettings.SetVerifyBackup(true);
  env.save();

  struct Case {
    const char *name;
    const char *set;
    bool failingSafetyCopy;
    bool ok;
  };
  const Case cases[] = {
      {"restored", "00000001.bfd", false, true},
      {"no such set", "00000007.bfd", false, false},
      {"safety copy fails", "00000001.bfd", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen[2];
    for (const bool overlap : {false, true}) {
      TDSServer_CustomDatabaseAction::SetOverlappedSteps(overlap);
      db.exec("DELETE FROM T WHERE ID < 100");
      const std::string changed = test::column(db, fingerprint).at(0);
      if (c.failingSafetyCopy)
        platform::SetDeflateBlockHook([](uint64_t block) {
          if (block == 1) throw std::runtime_error("Block 1 nicht komprimiert");
        });
      auto pushes = std::make_shared<Pushes>();
      // Whether the set reaches the working folder while the safety copy is being packed (the job's
      // thread waits here until it does, or 5 s): never, the restore reads the set where it lies.
      bool setWhileSafetyCopy = false;
      pushes->onLine = [&](const std::string &line) {
        if (line != "Sicherheitskopie der Datenbank wird erstellt!") return;
        for (int i = 0; i < 250 && !setWhileSafetyCopy; ++i) {
          std::error_code ec;
          for (const auto &e : fs::recursive_directory_iterator(env.tmp(), ec))
            if (e.path().filename().string().find("00000001") != std::string::npos) setWhileSafetyCopy = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      };
      bool ok = !c.ok;
      env.onFreshThread([&] {
        TDSServer_DatabaseAction action(pushes);
        action.SetActionDatabaseFile(db.path.string());
        ok = TDSServer_RestoreActions::Restore(action, "Daily", "", c.set, true, false, "");
      });
      platform::SetDeflateBlockHook({});
      seen[overlap] = pushes->seen;
      EXPECT_FALSE(setWhileSafetyCopy);
      EXPECT_EQ(ok, c.ok) << joined(pushes->seen);
      EXPECT_EQ(test::column(db, fingerprint).at(0), c.ok ? stored : changed);
      EXPECT_TRUE(fs::is_empty(env.tmp())) << "the working folder";
      if (c.ok) db.exec("DELETE FROM T WHERE ID < 100");
    }
    TDSServer_CustomDatabaseAction::SetOverlappedSteps(true);
    EXPECT_EQ(joined(withoutProgress(seen[1])), joined(withoutProgress(seen[0])));
  }
}

// The reorganisations stream too: the server's backup goes straight into the restore beside the
// database (in the backup with reorganisation into the set's archive at the same time), with no
// backup file in the working folder. The client gets the same lines as when the steps run one
// after the other, and the same outcome: the reorganised database is a new file with the same rows
// and the set passes 7-Zip's test and restores by gbak; a restore that fails leaves the database
// file as it was and the set as a defective one; a backup that the server ends early (the database
// file cut short under it) leaves the database file and no set. The safety copy comes first.
TEST(StepsSideBySide, TheReorganisationsSendTheSameLinesAndLeaveTheSameDatabaseWithOrWithoutTheOverlap) {
  test::DbJobsEnvironment env;
  const fs::path alias = env.addAlias("Daily");
  env.settings.BackupRestoreSettings.SetVerifyBackup(true);
  env.save();
  const char *fingerprint = "SELECT COUNT(*) || ':' || SUM(ID) || ':' || MAX(TXT) FROM T";
  enum class Job { BackupReorg, Reorg };
  enum class Way { Done, RestoreFails, BackupCutShort };
  struct Case {
    const char *name;
    Job job;
    Way way;
    std::set<std::string> set; // in the alias folder afterwards
  };
  const Case cases[] = {
      {"backup with reorganisation", Job::BackupReorg, Way::Done, {"00000001.bfd", "00000001.zip"}},
      {"backup with reorganisation, the restore fails",
       Job::BackupReorg,
       Way::RestoreFails,
       {"Defekt_00000001.bfd", "Defekt_00000001.zip"}},
      {"backup with reorganisation, the backup cut short", Job::BackupReorg, Way::BackupCutShort, {}},
      {"reorganisation", Job::Reorg, Way::Done, {}},
      {"reorganisation, the restore fails", Job::Reorg, Way::RestoreFails, {}},
      {"reorganisation, the backup cut short", Job::Reorg, Way::BackupCutShort, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen[2];
    for (const bool overlap : {false, true}) {
      SCOPED_TRACE(overlap ? "overlapped" : "one after the other");
      TDSServer_CustomDatabaseAction::SetOverlappedSteps(overlap);
      ScratchDatabase db{"overlap-reorg"};
      fillWithData(db, c.way == Way::BackupCutShort ? 300000 : 20000);
      const std::string before = test::column(db, fingerprint).at(0);
      const ino_t file = inode(db.path);
      auto pushes = std::make_shared<Pushes>();
      bool backupFileInWork = false, backupEnded = false;
      pushes->onLine = [&](const std::string &line) {
        std::error_code ec;
        // Any file but the archives (the safety copy, the set's volumes) is a backup file.
        if (line == "gbak erstellt Datenbank")
          for (const auto &e : fs::recursive_directory_iterator(env.tmp(), ec))
            if (e.is_regular_file() && !test::readFile(e.path()).starts_with("PK")) backupFileInWork = true;
        if (c.way == Way::BackupCutShort && line == "gbak erstellt Sicherungsdatei")
          fs::resize_file(db.path, fs::file_size(db.path, ec) / 4, ec);
        // One after the other: the server (another account) cannot read the backup file any more.
        if (c.way == Way::RestoreFails && !overlap && line == "gbak wird beendet" && !backupEnded) {
          backupEnded = true;
          for (const auto &e : fs::recursive_directory_iterator(env.tmp(), ec))
            if (e.is_regular_file() && !test::readFile(e.path()).starts_with("PK"))
              fs::permissions(e.path(), fs::perms::none, ec);
        }
      };
      // Overlapped: a folder in the place of the restore's target beside the database.
      std::string target;
      if (c.way == Way::RestoreFails && overlap)
        TDSServer_BackupStream::SetScratchHook([&](const std::string &scratch) {
          target = scratch;
          std::error_code ec;
          fs::create_directories(fs::path(scratch) / "inside", ec);
        });
      bool ok = c.way != Way::Done;
      env.onFreshThread([&] {
        TDSServer_DatabaseAction action(pushes);
        action.SetActionDatabaseFile(db.path.string());
        ok = c.job == Job::Reorg ? TDSServer_RestoreActions::Reorg(action, true)
                                 : action.BackupReorg("Daily", "", "Reorg", "Titel", true, false);
      });
      TDSServer_BackupStream::SetScratchHook({});
      seen[overlap] = linesOnly(pushes->seen);
      EXPECT_EQ(ok, c.way == Way::Done) << joined(pushes->seen);
      if (c.way != Way::BackupCutShort) {
        EXPECT_EQ(backupFileInWork, !overlap) << joined(pushes->seen);
        EXPECT_EQ(test::column(db, fingerprint).at(0), before);
      }
      EXPECT_EQ(inode(db.path) != file, c.way == Way::Done) << "a new database file";
      if (c.way == Way::RestoreFails && overlap) {
        EXPECT_TRUE(fs::path(target).parent_path() == db.path.parent_path()) << target;
        std::error_code ec;
        fs::remove_all(target, ec);
      }
      const std::vector<fs::path> beside = besideTheDatabase(db);
      EXPECT_TRUE(beside.empty()) << beside.front();
      EXPECT_TRUE(fs::is_empty(env.tmp())) << "the working folder";
      EXPECT_EQ(filesUnder(alias), c.set);
      if (c.way == Way::Done && c.job == Job::BackupReorg) {
        const fs::path zip = alias / "00000001.zip";
        const test::ShellResult tested = test::shell("7z t " + test::quoted(zip));
        EXPECT_EQ(tested.rc, 0) << tested.out;
        EXPECT_EQ(test::valueOfTheSetRestoredByTools(zip, "00000001.gbk", fingerprint), before);
      }
      for (const auto &e : fs::directory_iterator(alias))
        fs::remove(e.path());
    }
    TDSServer_CustomDatabaseAction::SetOverlappedSteps(true);
    EXPECT_EQ(joined(withoutProgress(seen[1])), joined(withoutProgress(seen[0])));
  }
}

// The program killed while the server's backup streams into the archive and the verification
// restore, and once the backup has ended while the archive waits for the set's name; and while a
// backup with reorganisation streams into the archive and the restore beside the database: the
// alias folder holds no set, not even a part of one, the database stays online and the file it
// was, and the next start removes the working folder with the scratch database and the volumes
// written so far, and the reorganisation's restore beside the database.
TEST(StepsSideBySide, AKilledBackupWithVerificationLeavesNoHalfSet) {
  struct Case {
    const char *name;
    const char *killAt; // the line at which the program is killed
    bool reorg;         // the backup with reorganisation
  };
  // The reorganisation first: nobody else may be attached, not even a killed program's last
  // attachment that the server has not dropped yet.
  const Case cases[] = {{"reorganisation while streaming", "gbak erstellt Sicherungsdatei", true},
                        {"while streaming", "gbak erstellt Sicherungsdatei", false},
                        {"after the backup", "Verifiziere Sicherungsdatei!", false}};
  test::Installation inst;
  ScratchDatabase db{"overlap-kill"};
  fillWithData(db, 300000);
  const test::ProgramJobArea area("overlap-kill");
  area.configure(inst.settings);
  inst.settings.BackupRestoreSettings.SetVerifyBackup(true);
  inst.settings.BackupRestoreSettings.SetMaxBackupFileSizeMB(1);
  inst.saveSettings();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    inst.start();
    ASSERT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());

    auto c = TVESK_MaintenanceServices::CreateService("127.0.0.1", inst.port);
    std::atomic<bool> killed{false};
    bool packing = false, restoring = false;
    const ino_t file = inode(db.path);
    // The reorganisation's restore beside the database, the verification's in the working folder
    // (the safety copy there is an archive).
    const auto restoreFiles = [&] {
      if (k.reorg) return besideTheDatabase(db);
      std::vector<fs::path> files;
      std::error_code ec;
      for (const auto &e : fs::recursive_directory_iterator(area.work(), ec))
        if (e.path().extension() != ".gbk" && !e.path().filename().string().starts_with(".") &&
            e.is_regular_file())
          files.push_back(e.path());
      return files;
    };
    c->SetOnGBAKProgress([&](void *, const std::string &line) {
      if (killed || line.find(k.killAt) == std::string::npos) return;
      // Killed once the archive's first volume and the restored database are being written.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!(packing && restoring) && std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        for (const auto &e : fs::recursive_directory_iterator(area.work(), ec)) {
          const std::string name = e.path().filename().string();
          if (name.starts_with(".") && name.find(".zip.") != std::string::npos) packing = true;
        }
        restoring = !restoreFiles().empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ::kill(inst.pid, SIGKILL);
      killed = true;
    });
    if (k.reorg)
      EXPECT_FALSE(c->BackupReorg(db.path.string(), "Daily", "", "Abend", "t", true, false));
    else
      EXPECT_FALSE(c->Backup(db.path.string(), "Daily", "", "Abend", "t", true, false));
    ASSERT_TRUE(killed);
    EXPECT_TRUE(packing);
    EXPECT_TRUE(restoring);
    EXPECT_EQ(inst.wait().value_or(-1), 128 + SIGKILL);

    EXPECT_TRUE(filesUnder(area.alias()).empty());
    EXPECT_FALSE(fs::is_empty(area.work())) << "the killed job's working folder";
    EXPECT_EQ(test::column(db, "SELECT COUNT(*) FROM T").at(0), "300000") << "the database online";
    EXPECT_EQ(inode(db.path), file);

    // The server ends the restore whose input has gone; then the next start clears up.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (uintmax_t last = 1, size = 0; std::chrono::steady_clock::now() < end; last = size) {
      size = 0;
      std::error_code ec;
      for (const auto &e : fs::recursive_directory_iterator(area.work(), ec))
        if (e.is_regular_file(ec)) size += e.file_size(ec);
      for (const fs::path &f : restoreFiles())
        size += fs::file_size(f, ec);
      if (size == last) break;
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    inst.start();
    ASSERT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());
    EXPECT_TRUE(fs::is_empty(area.work())) << joined([&] {
      std::vector<std::string> v;
      for (const auto &n : filesUnder(area.work()))
        v.push_back(n);
      return v;
    }());
    EXPECT_TRUE(filesUnder(area.alias()).empty());
    EXPECT_TRUE(restoreFiles().empty());
    EXPECT_EQ(inode(db.path), file);
    inst.stop();
  }
}

} // namespace
