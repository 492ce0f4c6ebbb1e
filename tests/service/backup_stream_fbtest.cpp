// The streamed backup against the real Firebird server and real 7-Zip: a set it made, plain or
// split, with or without the verification, passes 7-Zip's CRC check and, unpacked by 7-Zip and
// restored by gbak, holds the source's rows. A stream that the server ends early (the database file
// cut short under it) or whose packing fails while it runs fails the job, never hangs, and leaves
// no set in the alias folder and nothing in the working folder.
#include "platform/ParallelDeflate.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "tests/service/dbjobs_support.h"
#include "tests/support/ArchiveTools.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;
using test::fillWithData;
using test::ScratchDatabase;

namespace {

constexpr const char *kFingerprint = "SELECT COUNT(*) || ':' || SUM(ID) || ':' || MAX(TXT) FROM T";

std::set<std::string> namesIn(const fs::path &folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto &e : fs::recursive_directory_iterator(folder, ec))
    names.insert(fs::relative(e.path(), folder).string());
  return names;
}

// Lines, and a hook on each, of the job's client.
struct Lines : test::LineRecorder {
  std::function<void(const std::string &)> onLine;
  void CB_GBAK_Progress(const std::string &Line) override {
    test::LineRecorder::CB_GBAK_Progress(Line);
    if (onLine) onLine(Line);
  }
};

TEST(BackupStream, ASetUnpackedBy7ZipAndRestoredByGbakHoldsTheSourcesRows) {
  test::DbJobsEnvironment env;
  const fs::path alias = env.addAlias("Daily");
  ScratchDatabase db{"stream-set"};
  fillWithData(db, 80000);
  const std::string source = test::column(db, kFingerprint).at(0);
  struct Case {
    const char *name;
    int volumeMiB;
    bool verify;
    int level;
  };
  const Case cases[] = {
      {"plain, verified", 0, true, 6},
      {"split, verified", 1, true, 6},
      {"split, not verified, stored", 1, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    env.settings.BackupRestoreSettings.SetMaxBackupFileSizeMB(c.volumeMiB);
    env.settings.BackupRestoreSettings.SetVerifyBackup(c.verify);
    env.settings.BackupRestoreSettings.SetCompressionLevel(c.level);
    env.save();
    bool ok = false;
    auto lines = std::make_shared<Lines>();
    env.onFreshThread([&] {
      TDSServer_DatabaseAction action(lines);
      action.SetActionDatabaseFile(db.path.string());
      ok = action.Backup("Daily", "", "Abend", "Titel", true, false);
    });
    ASSERT_TRUE(ok) << lines->all();
    EXPECT_TRUE(fs::is_empty(env.tmp())) << "the working folder";
    const std::set<std::string> stored = namesIn(alias);
    EXPECT_EQ(stored.count("00000001.bfd"), 1u);
    EXPECT_EQ(stored.count("00000001.z01") == 1, c.volumeMiB > 0);
    const fs::path zip = alias / "00000001.zip";
    const test::ShellResult tested = test::shell("7z t " + test::quoted(zip));
    EXPECT_EQ(tested.rc, 0) << tested.out;

    EXPECT_EQ(test::valueOfTheSetRestoredByTools(zip, "00000001.gbk", kFingerprint), source);
    for (const auto &e : fs::directory_iterator(alias))
      fs::remove(e.path());
  }
}

TEST(BackupStream, AStreamEndedEarlyOrNotPackedFailsTheJobAndLeavesNothing) {
  test::DbJobsEnvironment env;
  const fs::path alias = env.addAlias("Daily");
  env.settings.BackupRestoreSettings.SetVerifyBackup(true);
  env.settings.BackupRestoreSettings.SetMaxBackupFileSizeMB(1);
  env.save();
  enum class Way { DatabaseCutShort, PackingFails };
  struct Case {
    const char *name;
    Way way;
  };
  const Case cases[] = {{"the database file cut short under the server", Way::DatabaseCutShort},
                        {"the packing fails while the backup runs", Way::PackingFails}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDatabase db{"stream-short"};
    fillWithData(db, 300000);
    auto lines = std::make_shared<Lines>();
    if (c.way == Way::DatabaseCutShort)
      lines->onLine = [&](const std::string &line) {
        if (line.find("gbak erstellt Sicherungsdatei") == std::string::npos) return;
        std::error_code ec;
        fs::resize_file(db.path, fs::file_size(db.path, ec) / 4, ec);
        EXPECT_FALSE(ec) << ec.message();
      };
    if (c.way == Way::PackingFails)
      platform::SetDeflateBlockHook([](uint64_t block) {
        if (block == 3) throw std::runtime_error("Block 3 nicht komprimiert");
      });
    bool ok = true;
    env.onFreshThread([&] {
      if (c.way == Way::PackingFails) {
        // One core for the job's threads: the deflate reads only two blocks ahead, so the failure
        // comes while the server still writes.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
      }
      TDSServer_DatabaseAction action(lines);
      action.SetActionDatabaseFile(db.path.string());
      ok = action.Backup("Daily", "", "Abend", "Titel", true, false);
    });
    platform::SetDeflateBlockHook({});
    const std::string text = lines->all();
    EXPECT_FALSE(ok) << text;
    EXPECT_NE(text.find("Sicherungsaktion abgebrochen!"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sicherungsdatei wurde komprimiert!"), std::string::npos) << text;
    EXPECT_TRUE(namesIn(alias).empty());
    EXPECT_TRUE(fs::is_empty(env.tmp())) << "the working folder";
    if (c.way == Way::PackingFails) {
      EXPECT_NE(text.find("Block 3 nicht komprimiert"), std::string::npos) << text;
      // Stopped while it ran: the backup never reached its end.
      EXPECT_EQ(text.find("Sicherungsdatei wurde verifiziert!"), std::string::npos) << text;
    }
  }
}

} // namespace
