// The restore pipe against the real Firebird server: a backup fed through it restores as from its
// file (the server's look at the head of the file included); a restore that ends before it took the
// stream (a target the server refuses) ends the feed instead of leaving it waiting; the pipe's entry
// is gone afterwards. (The server ends a restore whose backup file ends early without an error, a
// pipe's as a file's: the jobs check their input's end themselves.)
#include "platform/ServerFiles.h"
#include "platform/fb/IBError.h"
#include "platform/fb/IBServices.h"
#include "service/jobs/TDSServer_RestorePipe.h"
#include "tests/service/dbjobs_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;
using test::ScratchDatabase;

namespace {

constexpr const char *kFingerprint = "SELECT COUNT(*) || ':' || SUM(ID) || ':' || MAX(TXT) FROM T";

template <class S> void attach(S &AService, const ScratchDatabase &ADb) {
  AService.Protocol = fb::TProtocol::TCP;
  AService.ServerName = ADb.server.host + "/" + std::to_string(ADb.server.port);
  AService.Params = ADb.credentials();
  AService.Attach();
}

TEST(RestorePipe, TheServerRestoresWhatTheFeedGivesAndARefusedRestoreEndsTheFeed) {
  ScratchDatabase source{"pipe-src"};
  test::fillWithData(source, 30000);
  const fs::path folder = source.server.dbDir / test::uniqueName("pipe-wd");
  fs::create_directories(folder);
  platform::MakeServerWritableFolder(folder);
  const fs::path backupFile = folder / "source.gbk";
  {
    fb::TIBBackupService backup;
    attach(backup, source);
    backup.DatabaseName = source.path.string();
    backup.BackupFile.Add(backupFile.string());
    backup.ServiceStart();
    while (!backup.Eof())
      backup.GetNextLine();
  }
  std::string bytes;
  {
    std::ifstream in(backupFile, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 2u << 20) << "a stream of several blocks";

  struct TCase {
    const char *name;
    size_t length;
    bool replace, restored, fedWhole;
    bool writtenBehind; // the feed hands the target's writes to the disk until the restore ends
  };
  for (const TCase &c : {TCase{"whole", bytes.size(), true, true, true, false},
                         TCase{"whole, the target written behind", bytes.size(), true, true, true, true},
                         TCase{"target refused", bytes.size(), false, false, false, false}}) {
    SCOPED_TRACE(c.name);
    ScratchDatabase target{"pipe-dst"};
    const fs::path pipePath = folder / (test::uniqueName("feed") + ".gbk");
    bool restored = false, fed = false, restoreEndedFirst = false;
    {
      TDSServer_RestorePipe pipe(pipePath.string());
      if (c.writtenBehind) pipe.WriteBehind(target.path.string());
      fb::TIBRestoreService restore;
      attach(restore, target);
      restore.DatabaseName.Add(target.path.string());
      restore.BackupFile.Add(pipe.Path());
      restore.Options = {fb::TRestoreOption::CreateNewDB};
      if (c.replace) restore.Options.insert(fb::TRestoreOption::Replace);
      std::atomic<bool> ended{false};
      size_t offset = 0;
      restore.ServiceStart();
      std::thread feeder([&] {
        fed = pipe.Feed(
            [&](char *data, size_t count) {
              const size_t n = std::min(count, c.length - offset);
              std::memcpy(data, bytes.data() + offset, n);
              offset += n;
              return n;
            },
            [&] { return ended.load(); });
        restoreEndedFirst = ended.load();
      });
      try {
        while (!restore.Eof())
          restore.GetNextLine();
        restored = true;
      } catch (const fb::EIBError &) {
        restored = false;
      }
      ended = true;
      feeder.join();
    }
    EXPECT_EQ(restored, c.restored);
    EXPECT_EQ(fed, c.fedWhole);
    if (c.writtenBehind) EXPECT_TRUE(restoreEndedFirst) << "the feed waits for the restore's end";
    EXPECT_FALSE(fs::exists(fs::symlink_status(pipePath)));
    if (c.restored) EXPECT_EQ(test::column(target, kFingerprint), test::column(source, kFingerprint));
  }
  fs::remove_all(folder);
}

} // namespace
