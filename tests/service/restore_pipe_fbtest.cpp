// The restore pipe against the real Firebird server: a backup fed through it restores as from its
// file; a stream that ends early fails the restore with the server's own error (a single backup file
// cut short would restore what it holds without one); a restore that ends before it took the stream
// (a target the server refuses) ends the feed instead of leaving it waiting; the pipe's entry is gone
// afterwards.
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
  const auto backupOf = [&](const ScratchDatabase &ADb) {
    const fs::path backupFile = folder / (ADb.fileName + ".gbk");
    fb::TIBBackupService backup;
    attach(backup, ADb);
    backup.DatabaseName = ADb.path.string();
    backup.BackupFile.Add(backupFile.string());
    backup.ServiceStart();
    while (!backup.Eof())
      backup.GetNextLine();
    std::ifstream in(backupFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string bytes = backupOf(source);
  ScratchDatabase few{"pipe-few"};
  test::fillWithData(few, 10);
  const std::string small = backupOf(few);
  ASSERT_GT(bytes.size(), 2u << 20) << "a stream of several blocks";
  ASSERT_LT(small.size(), 64u << 10) << "a stream the pipe holds at once";

  struct TCase {
    const char *name;
    const std::string *stream;
    size_t length;
    bool replace, restored, fedWhole;
    bool writtenBehind; // the feed hands the target's writes to the disk until the restore ends
    const char *error = ""; // in the server's error when the restore fails
  };
  for (const TCase &c :
       {TCase{"whole", &bytes, bytes.size(), true, true, true, false},
        TCase{"whole, the target written behind", &bytes, bytes.size(), true, true, true, true},
        // All of it in the pipe before the server opens it: the feed must not end it then.
        TCase{"whole and small, written behind", &small, small.size(), true, true, true, true},
        TCase{"cut short", &bytes, bytes.size() / 2, true, false, true, false, "unexpected end of file on backup file"},
        TCase{"target refused", &bytes, bytes.size(), false, false, false, false}}) {
    SCOPED_TRACE(c.name);
    ScratchDatabase target{"pipe-dst"};
    const fs::path pipePath = folder / (test::uniqueName("feed") + ".gbk");
    bool restored = false, fed = false, restoreEndedFirst = false;
    std::string error;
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
              std::memcpy(data, c.stream->data() + offset, n);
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
      } catch (const fb::EIBError &e) {
        restored = false;
        error = e.what();
      }
      ended = true;
      feeder.join();
    }
    EXPECT_EQ(restored, c.restored);
    EXPECT_EQ(fed, c.fedWhole);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    if (c.writtenBehind) {
      EXPECT_TRUE(restoreEndedFirst) << "the feed waits for the restore's end";
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(pipePath)));
    if (c.restored) {
      EXPECT_EQ(test::column(target, kFingerprint),
                test::column(c.stream == &bytes ? source : few, kFingerprint));
    }
  }
  fs::remove_all(folder);
}

} // namespace
