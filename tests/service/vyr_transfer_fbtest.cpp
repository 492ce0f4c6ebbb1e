// The VYR transfer between two maintenance services: this test process is the engine of the first
// (A), an installed copy of the program is the VYR host (B, at 127.0.0.2 only, with an identity of
// its own). A's backup wrapper asks B to back up its VYR database and push every file of the split
// archive back; A's restore wrapper asks B to pull those files and restore them. A raw client plays
// a requester that names files outside its own folders.

#include "service/jobs/TCustomMaintenanceServiceWrapper.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/VESK_Maintenance.Service.VYRActions.h"
#include "tests/service/dbjobs_support.h"
#include "tests/service/host_support.h"
#include "tests/service/vyr_support.h"
#include "tests/support/CountingRelay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Regular files below a folder, as paths relative to it.
std::vector<fs::path> filesBelow(const fs::path &folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(fs::relative(it->path(), folder, ec));
  return files;
}

class VYRTransfer : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    env_ = new test::DbJobsEnvironment;
    host_ = new test::Installation(test::Installation::Role::SecondOfPair);
    test::startVyrHost(*host_, env_->server, 1, true);
  }
  static void TearDownTestSuite() {
    delete host_;
    delete env_;
  }
  void SetUp() override { ASSERT_TRUE(host_->running()) << test::readFile(host_->output()); }

  static std::string onHost(const fs::path &database) {
    return std::string(test::Installation::SecondOfPairAddress) + "/" + std::to_string(host_->port - 5) +
           ":" + database.string();
  }
  static fs::path hostTmp() { return host_->root() / "tmp"; }

  static test::DbJobsEnvironment *env_;
  static test::Installation *host_;
  std::shared_ptr<test::LineRecorder> rec_ = std::make_shared<test::LineRecorder>();
};

test::DbJobsEnvironment *VYRTransfer::env_ = nullptr;
test::Installation *VYRTransfer::host_ = nullptr;

TEST_F(VYRTransfer, TheHostPushesEverySplitVolumeAndRestoresWhatItPullsBack) {
  test::VyrDatabase vyr;
  vyr.AddDocuments(6, 2, 200 * 1024);
  const test::VyrFingerprint expected = vyr.Fingerprint();
  const fs::path received = env_->tmp() / "vyr-received";
  env_->onFreshThread([&] {
    service::TDSServer_DatabaseAction action(rec_);
    {
      auto missing = std::make_shared<service::TVYRBackupService>(&action);
      missing->SetConnectionString(onHost(vyr.server.dbDir / "no-such-vyr.fdb"));
      missing->SetWorkingDir((env_->tmp() / "vyr-missing").string());
      EXPECT_FALSE(missing->Backup());
      EXPECT_EQ(missing->Files().Count(), 0u) << "a failed backup pushes nothing";
    }

    auto backup = std::make_shared<service::TVYRBackupService>(&action);
    backup->SetConnectionString(onHost(vyr.path));
    backup->SetWorkingDir(received.string());
    ASSERT_TRUE(backup->Backup()) << rec_->all() << test::readFile(host_->output());
    const std::set<std::string> names = test::folderEntries(received);
    EXPECT_TRUE(names.count("VYR_BACKUP.z01") && names.count("VYR_BACKUP.z02") &&
                names.count("VYR_BACKUP.zip"))
        << ::testing::PrintToString(names);
    ASSERT_EQ(backup->Files().Count(), names.size()) << "every pushed file arrived and nothing else";
    for (const char *line : {"Backup-Server wurde gesperrt!", "Sicherungsdateien werden übertragen!",
                             "\"VYR_BACKUP.z02\" wird übertragen!", "\"VYR_BACKUP.zip\" wird übertragen!",
                             "Sicherungsdateien wurden übertragen!", "Backup-Server wurde entsperrt!"})
      EXPECT_TRUE(rec_->has(line)) << line << "\n" << rec_->all();
    EXPECT_EQ(filesBelow(hostTmp()), std::vector<fs::path>{}) << "the host keeps no file of the push";

    vyr.AddDocuments(2, 1, 1024, 7);
    ASSERT_NE(vyr.Fingerprint(), expected);
    // The list names the volumes first: the host must open the set at its ".zip" file.
    auto restore = std::make_shared<service::TVYRRestoreService>(&action);
    restore->SetConnectionString(onHost(vyr.path));
    restore->SetWorkingDir(received.string());
    ASSERT_EQ(fs::path(restore->ArchiveFiles().front()).filename(), "VYR_BACKUP.z01");
    EXPECT_TRUE(restore->Restore()) << rec_->all() << test::readFile(host_->output());
    EXPECT_EQ(vyr.Fingerprint(), expected);
    EXPECT_EQ(test::folderEntries(received), std::set<std::string>{})
        << "the host had the requester delete its copies";
    EXPECT_EQ(filesBelow(hostTmp()), std::vector<fs::path>{}) << "the host keeps no pulled file";

    // Releasing the wrapper takes what it received with it. The job through a counting relay: the
    // identity question and the wrapper's request, nothing more.
    test::CountingRelay relay(test::Installation::SecondOfPairAddress, host_->port);
    const fs::path second = env_->tmp() / "vyr-released";
    auto again = std::make_shared<service::TVYRBackupService>(&action);
    again->SetConnectionString("127.0.0.1/" + std::to_string(relay.Port() - 5) + ":" + vyr.path.string());
    again->SetWorkingDir(second.string());
    ASSERT_TRUE(service::TDSServer_VYRActions::BackupVYRDatabase(action, *again)) << rec_->all();
    EXPECT_EQ(relay.Connections(), 2);
    EXPECT_EQ(test::folderEntries(second).size(), again->Files().Count());
    EXPECT_GE(again->Files().Count(), 3u);
    again.reset();
    EXPECT_FALSE(fs::exists(second));
  });
}

// A requester that names files the host must not place where it says: each name is cut to a bare
// name in the job's own folder, "", "." and ".." are never asked for, and an empty list asks for
// nothing at all.
TEST_F(VYRTransfer, APullWritesOnlyIntoItsOwnFolderUnderTheWorkingFolder) {
  test::VyrDatabase vyr;
  vyr.AddDocuments(2, 1, 1024);
  const test::VyrFingerprint before = vyr.Fingerprint();
  const fs::path outside = env_->root() / "outside";
  fs::create_directories(outside);
  const std::vector<fs::path> mustNotAppear = {
      hostTmp() / "x", hostTmp().parent_path() / "x",
      hostTmp() / "y", hostTmp().parent_path() / "y",
      "/etc/vyr-z",    outside / "w",
      hostTmp() / "w",
  };
  const struct {
    std::string list;
    std::vector<std::string> asked;
  } cases[] = {
      {"", {}},
      {".,..,a/,b\\", {}},
      {"..\\..\\x,../../y,/etc/vyr-z," + (outside / "w").string(),
       {"..\\..\\x", "../../y", "/etc/vyr-z", (outside / "w").string()}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.list);
    std::mutex mutex;
    std::vector<std::string> asked;
    std::vector<fs::path> writtenTo; // what the host's temporary folder held while it pulled
    auto client = service::TVESK_MaintenanceServices::CreateService(test::Installation::SecondOfPairAddress,
                                                                    host_->port);
    client->SetOnSendFile([&](void *, const std::string &id, std::unique_ptr<platform::TStream> &stream) {
      std::lock_guard lock(mutex);
      asked.push_back(id);
      for (const fs::path &f : filesBelow(hostTmp()))
        writtenTo.push_back(f);
      stream->WriteString("not an archive");
    });
    EXPECT_FALSE(client->SendAndRestoreBackupFile(vyr.path.string(), c.list, true));
    EXPECT_EQ(asked, c.asked);
    for (const fs::path &f : writtenTo)
      EXPECT_EQ(std::distance(f.begin(), f.end()), 3) << f << ": not in <working folder>/<job folder>/";
    EXPECT_EQ(writtenTo.empty(), c.asked.empty());
    for (const fs::path &p : mustNotAppear)
      EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_EQ(filesBelow(hostTmp()), std::vector<fs::path>{});
    EXPECT_EQ(vyr.Fingerprint(), before) << "a pull that brings no archive leaves the database alone";
  }
}

} // namespace
} // namespace vesk
