// The full backup, the backup with reorganisation and the restore of a product database with its
// VYR database, asked of the first maintenance service (sessions in this process, A) through the
// client component. The VYR database lies on A itself or behind a second service (an installed copy
// of the program at 127.0.0.2 only, B). Every VYR connection goes through a counting relay, so the
// test sees how often the VYR host was asked. The sets are checked with independent tools: 7-Zip
// unpacks the split set and the VYR archive inside it, the command-line gbak restores the VYR backup,
// isql-fb reads what the restored database records.

#include "platform/Guid.h"
#include "service/client/VESK_Maintenance.Service.Client.CallThread.h"
#include "service/client/VESK_Maintenance.Service.Client.h"
#include "service/jobs/TDSServer_BackupStream.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/VESK_Maintenance.Service.VYRActions.h"

#include "tests/service/client_support.h"
#include "tests/service/dbjobs_support.h"
#include "tests/service/vyr_host_support.h"
#include "tests/service/vyr_support.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/CountingRelay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char *kFingerprint = "SELECT COUNT(*) || ':' || SUM(ID) || ':' || MIN(TXT) || ':' || MAX(TXT) FROM T";

// A host that goes down after its first answer: the first connection is relayed to the target, and
// the listener is closed as soon as it is accepted, so every later connection is refused.
class FirstConnectionOnly {
public:
  FirstConnectionOnly(const std::string &host, uint16_t port) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = address("127.0.0.1", 0);
    socklen_t length = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listen_, 4) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &length) != 0)
      throw std::runtime_error("gate: cannot listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, host, port] { relayFirst(host, port); });
  }
  ~FirstConnectionOnly() {
    stop_ = true;
    thread_.join();
    if (listen_ >= 0) ::close(listen_);
  }
  uint16_t Port() const { return port_; }

private:
  static sockaddr_in address(const std::string &host, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
  }
  void relayFirst(const std::string &host, uint16_t port) {
    pollfd p{listen_, POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 100) <= 0) {
    }
    if (stop_) return;
    const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listen_);
    listen_ = -1;
    const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in t = address(host, port);
    if (client >= 0 && target >= 0 &&
        ::connect(target, reinterpret_cast<const sockaddr *>(&t), sizeof t) == 0) {
      const int fds[2] = {client, target};
      bool open[2] = {true, true};
      char buffer[65536];
      while ((open[0] || open[1]) && !stop_) {
        pollfd q[2] = {{open[0] ? fds[0] : -1, POLLIN, 0}, {open[1] ? fds[1] : -1, POLLIN, 0}};
        if (::poll(q, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
          if (!open[i] || q[i].revents == 0) continue;
          const ssize_t got = ::recv(fds[i], buffer, sizeof buffer, 0);
          if (got <= 0) {
            open[i] = false;
            ::shutdown(fds[1 - i], SHUT_WR);
          } else if (::send(fds[1 - i], buffer, size_t(got), MSG_NOSIGNAL) != got) {
            open[0] = open[1] = false;
          }
        }
      }
    }
    for (const int fd : {client, target})
      if (fd >= 0) ::close(fd);
  }

  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The names of the regular ".gbk" files that appear below the folders while it watches (every 2 ms):
// a streamed backup writes none (its ".gbk" is a pipe), the steps one after the other write the
// backup file before they verify and pack it.
class BackupFileWatch {
public:
  explicit BackupFileWatch(std::vector<fs::path> folders) : folders_(std::move(folders)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        for (const fs::path &folder : folders_) {
          std::error_code ec;
          for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".gbk" && it->is_regular_file(ec))
              seen_.insert(it->path().filename().string());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~BackupFileWatch() { Seen(); }
  std::set<std::string> Seen() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

private:
  std::vector<fs::path> folders_;
  std::set<std::string> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Makes the verification of the n-th streamed backup from now fail: a folder in the place of its
// scratch database. Reset with the object.
class FailingVerification {
public:
  explicit FailingVerification(int n) {
    TDSServer_BackupStream::SetScratchHook([this, n](const std::string &scratch) {
      if (++calls_ != n) return;
      std::error_code ec;
      fs::create_directories(fs::path(scratch) / "inside", ec);
    });
  }
  ~FailingVerification() { TDSServer_BackupStream::SetScratchHook({}); }

private:
  std::atomic<int> calls_{0};
};

// "127.0.0.1/<port - 5>:<file>": the VYR connection string whose maintenance service is at port.
std::string viaPort(uint16_t port, const fs::path &file) {
  return "127.0.0.1/" + std::to_string(port - 5) + ":" + file.string();
}

class VYRJobs : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    env_ = new test::DbJobsEnvironment; // before the host: it shares this process's key file
    env_->settings.BackupRestoreSettings.SetMaxBackupFileSizeMB(1);
    env_->settings.BackupRestoreSettings.SetVerifyBackup(true);
    daily_ = env_->addAlias("Daily"); // saves the settings
    host_ = new test::Installation(test::Installation::Role::SecondOfPair);
    test::startVyrHost(*host_, env_->server, 1, true);
  }
  static void TearDownTestSuite() {
    delete host_;
    delete env_;
  }
  void SetUp() override {
    ASSERT_TRUE(host_->running()) << test::readFile(host_->output());
    test::serveSessions(server_);
  }
  void TearDown() override { server_.Stop(); }

  IVESK_MaintenanceServicesPtr client() {
    auto c = TVESK_MaintenanceServices::CreateService("127.0.0.1", server_.Port());
    c->SetOnGBAKProgress([this](void *, const std::string &line) { rec_->CB_GBAK_Progress(line); });
    return c;
  }
  void clearLines() {
    std::lock_guard lock(rec_->mutex);
    rec_->lines.clear();
  }
  // The product database with data and the given VYR connection string in its MAND row.
  static void makeProduct(const test::ScratchDatabase &db, const std::string &vyrString) {
    test::createProductSchema(db);
    db.exec("INSERT INTO MAND (ID, CONNECTIONSTRING_TUVI) VALUES (1, '" + vyrString + "')");
    test::fillWithData(db, 3000);
  }
  // The VYR flag of each backup that the listing (22) of the sub-folder shows, by file name.
  std::map<std::string, bool> listing(const std::string &sub) {
    std::map<std::string, bool> flags;
    auto c = client();
    c->SetOnEnumBackupFilesExt([&](void *, const std::string &, const std::string &, const std::string &file,
                                   const std::string &, TDateTime, bool vyr) { flags[file] = vyr; });
    EXPECT_TRUE(c->EnumBackupFiles("Daily", sub, true));
    return flags;
  }
  static fs::path hostTmp() { return host_->root() / "tmp"; }
  static std::string mandString(const test::ScratchDatabase &db) {
    return test::isqlValue(db.connection, "SELECT CONNECTIONSTRING_TUVI AS V FROM MAND");
  }

  static test::DbJobsEnvironment *env_;
  static test::Installation *host_;
  static fs::path daily_;
  platform::TTcpServer server_;
  std::shared_ptr<test::LineRecorder> rec_ = std::make_shared<test::LineRecorder>();
};

test::DbJobsEnvironment *VYRJobs::env_ = nullptr;
test::Installation *VYRJobs::host_ = nullptr;
fs::path VYRJobs::daily_;

// A backs up, lists and restores the VYR database together with the product database, whether the
// VYR database is on A (done locally, the VYR host asked only whether the file exists and who it is)
// or on B (which backs up and pushes, or pulls and restores). The full backup and the backup with
// reorganisation stream, the VYR part joining the streamed archive after the product's entry; the
// VYR backup streams wherever it is made; with the overlap switched off on A, both go through
// backup files. A restore without the VYR part drops the recorded connection string and leaves the
// VYR database alone.
TEST_F(VYRJobs, TheVYRDatabaseTravelsInTheSetAndComesBackWithIt) {
  const struct {
    const char *name;
    bool onB, reorg;
    int backupCalls, restoreCalls; // connections that reached the VYR host
    bool overlap;                  // A's steps side by side
  } cases[] = {
      // A: the existence and the identity; restoring: the creation check of the recorded string and
      // the identity.
      {"on A, 20", false, false, 2, 2, true},
      {"on A, 29", false, true, 2, 2, true},
      {"on A, 20, one step after the other", false, false, 2, 2, false},
      // B: the same, and the job itself (19 or 25).
      {"on B, 20", true, false, 3, 3, true},
      {"on B, 29", true, true, 3, 3, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clearLines();
    TDSServer_CustomDatabaseAction::SetOverlappedSteps(c.overlap);
    const std::string sub = test::uniqueName("set");
    test::VyrDatabase vyr("vyrjobs");
    vyr.AddDocuments(6, 2, 200 * 1024); // about 3.6 MB of noise: split into volumes of 1 MB
    const test::VyrFingerprint expected = vyr.Fingerprint();
    test::CountingRelay relay(c.onB ? test::Installation::SecondOfPairAddress : "127.0.0.1",
                              c.onB ? host_->port : server_.Port());
    const std::string vyrString = viaPort(relay.Port(), vyr.path);
    test::ScratchDatabase db{"vyrjobs-product"};
    makeProduct(db, vyrString);
    const std::string product = test::column(db, kFingerprint).at(0);

    auto backup = client();
    BackupFileWatch watch({env_->tmp(), hostTmp()});
    ASSERT_TRUE(c.reorg ? backup->BackupReorg(db.path.string(), "Daily", sub, "Name", "Titel", true, true)
                        : backup->Backup(db.path.string(), "Daily", sub, "Name", "Titel", true, true))
        << rec_->all() << test::readFile(host_->output());
    const std::set<std::string> backupFiles = watch.Seen();
    EXPECT_EQ(backupFiles.count("00000001.gbk"), size_t(!c.overlap));
    EXPECT_EQ(backupFiles.count("VYR_BACKUP.gbk"), size_t(!c.overlap));
    for (const char *line : {"VYR-Sicherung wird erstellt!", "VYR-Sicherung wurde erstellt!"})
      EXPECT_EQ(rec_->count(line), 1u) << line << "\n" << rec_->all();
    EXPECT_EQ(relay.Connections(), c.backupCalls);
    EXPECT_TRUE(fs::is_empty(env_->tmp())) << "the VYR part left files in the working folder";

    // The set: split, with the VYR archive and its volumes inside, and the flag in its comment.
    const fs::path set = daily_ / sub / "00000001.zip";
    std::vector<std::string> volumes;
    TDSServer_CustomDatabaseAction::ListZipVolumes(set.string(), volumes);
    EXPECT_GE(volumes.size(), 3u);
    const test::ShellResult listed = test::shell("7z l -slt " + test::quoted(set));
    ASSERT_EQ(listed.rc, 0) << listed.out;
    EXPECT_THAT(listed.out, HasSubstr("VYR=True"));
    const test::TempDir work{"vyrjobs-unpack"};
    const test::ShellResult unpacked =
        test::shell("7z x -y -o" + test::quoted(work.path()) + " " + test::quoted(set));
    ASSERT_EQ(unpacked.rc, 0) << unpacked.out;
    const std::set<std::string> entries = test::folderEntries(work.path());
    for (const char *name : {"00000001.gbk", "VYR_BACKUP.zip", "VYR_BACKUP.z01", "VYR_BACKUP.z02"})
      EXPECT_TRUE(entries.count(name)) << name << ": " << ::testing::PrintToString(entries);
    EXPECT_EQ(listing(sub), (std::map<std::string, bool>{{"00000001.bfd", true}}));

    // The VYR backup inside is the VYR database: 7-Zip joins its volumes, gbak restores it.
    const fs::path vyrFolder = work / "vyr";
    const test::ShellResult inner =
        test::shell("7z x -y -o" + test::quoted(vyrFolder) + " " + test::quoted(work / "VYR_BACKUP.zip"));
    ASSERT_EQ(inner.rc, 0) << inner.out;
    test::VyrDatabase copy("vyrjobs-copy"); // replaced by the unpacked backup
    ASSERT_EQ(test::runFirebirdTool("gbak -rep " + test::quoted(vyrFolder / "VYR_BACKUP.gbk") + " " +
                                    test::quoted(copy.connection)),
              0);
    EXPECT_EQ(copy.Fingerprint(), expected);

    // 24: both databases and the recorded string come back.
    vyr.AddDocuments(2, 1, 1024, 7);
    db.exec("DELETE FROM T WHERE ID < 100");
    db.exec("UPDATE MAND SET CONNECTIONSTRING_TUVI = NULL");
    ASSERT_NE(vyr.Fingerprint(), expected);
    clearLines();
    const int before = relay.Connections();
    ASSERT_TRUE(client()->Restore(db.path.string(), "Daily", sub, "00000001.zip", true, true, vyrString))
        << rec_->all() << test::readFile(host_->output());
    for (const char *line :
         {"VYR-Sicherung wird zurück geschrieben!", "VYR-Sicherung wurde zurück geschrieben!"})
      EXPECT_EQ(rec_->count(line), 1u) << line << "\n" << rec_->all();
    EXPECT_EQ(vyr.Fingerprint(), expected);
    EXPECT_EQ(test::column(db, kFingerprint).at(0), product);
    EXPECT_EQ(mandString(db), vyrString);
    EXPECT_EQ(relay.Connections() - before, c.restoreCalls);
    EXPECT_TRUE(fs::is_empty(env_->tmp()));

    // 12: the restored database keeps no VYR connection string; nobody is asked.
    vyr.AddDocuments(1, 1, 1024, 9);
    const test::VyrFingerprint changed = vyr.Fingerprint();
    clearLines();
    const int beforePlain = relay.Connections();
    ASSERT_TRUE(client()->Restore(db.path.string(), "Daily", sub, "00000001.zip", true, false, ""))
        << rec_->all();
    EXPECT_EQ(mandString(db), "<null>");
    EXPECT_FALSE(rec_->has("VYR-Sicherung")) << rec_->all();
    EXPECT_EQ(vyr.Fingerprint(), changed);
    EXPECT_EQ(relay.Connections(), beforePlain);
  }
  TDSServer_CustomDatabaseAction::SetOverlappedSteps(true);
}

// Command 19 served by A: the VYR backup streams into its archive in the working folder (no backup
// file there) and A pushes the archive's volumes, which 7-Zip joins and gbak restores to the VYR
// database. A backup that fails its verification pushes nothing and leaves nothing behind. With the
// overlap switched off, the same through a backup file.
TEST_F(VYRJobs, TheVYRBackupACallerReceivesStreamsAndADefectiveOneLeavesNothing) {
  test::VyrDatabase vyr("vyrjobs-19");
  vyr.AddDocuments(6, 2, 200 * 1024);
  const test::VyrFingerprint expected = vyr.Fingerprint();
  const struct {
    const char *name;
    bool overlap, defective;
  } cases[] = {
      {"streamed", true, false},
      {"streamed, fails its verification", true, true},
      {"one step after the other", false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TDSServer_CustomDatabaseAction::SetOverlappedSteps(c.overlap);
    std::optional<FailingVerification> failing;
    if (c.defective) failing.emplace(1);
    clearLines();
    const test::TempDir received{"vyrjobs-19"};
    auto caller = client();
    caller->SetOnReceiveFile([&](void *, const std::string &name, platform::TStream &s) {
      platform::TMemoryStream copy;
      copy.CopyFrom(s, 0);
      test::writeFile(received / name, copy.DataString());
    });
    BackupFileWatch watch({env_->tmp()});
    EXPECT_EQ(caller->BackupAndReceiveBackupFile(vyr.path.string(), true), !c.defective) << rec_->all();
    const std::set<std::string> backupFiles = watch.Seen();
    failing.reset();
    TDSServer_CustomDatabaseAction::SetOverlappedSteps(true);
    EXPECT_EQ(backupFiles, c.overlap ? std::set<std::string>{} : std::set<std::string>{"VYR_BACKUP.gbk"});
    EXPECT_EQ(rec_->has("Die Sicherungsdatei ist defekt!"), c.defective) << rec_->all();
    EXPECT_EQ(rec_->has("Sicherungsdatei wurde verifiziert!"), !c.defective) << rec_->all();
    EXPECT_TRUE(fs::is_empty(env_->tmp())) << ::testing::PrintToString(test::folderEntries(env_->tmp()));
    const std::set<std::string> names = test::folderEntries(received.path());
    if (c.defective) {
      EXPECT_TRUE(names.empty()) << ::testing::PrintToString(names);
      continue;
    }
    for (const char *name : {"VYR_BACKUP.zip", "VYR_BACKUP.z01", "VYR_BACKUP.z02"})
      EXPECT_TRUE(names.count(name)) << name << ": " << ::testing::PrintToString(names);
    const fs::path archive = received / "VYR_BACKUP.zip";
    const test::ShellResult listed = test::shell("7z l -slt " + test::quoted(archive));
    ASSERT_EQ(listed.rc, 0) << listed.out;
    EXPECT_THAT(listed.out, HasSubstr("BackupName=VESK-VYR-Sicherung"));
    EXPECT_THAT(listed.out, HasSubstr("PageSize="));
    const fs::path unpacked = received / "x";
    const test::ShellResult x =
        test::shell("7z x -y -o" + test::quoted(unpacked) + " " + test::quoted(archive));
    ASSERT_EQ(x.rc, 0) << x.out;
    EXPECT_EQ(test::folderEntries(unpacked), std::set<std::string>{"VYR_BACKUP.gbk"});
    test::VyrDatabase copy("vyrjobs-19-copy"); // replaced by the unpacked backup
    ASSERT_EQ(test::runFirebirdTool("gbak -rep " + test::quoted(unpacked / "VYR_BACKUP.gbk") + " " +
                                    test::quoted(copy.connection)),
              0);
    EXPECT_EQ(copy.Fingerprint(), expected);
  }
}

// The VYR part of a backup that cannot be made leaves it out of the set; the backup itself
// succeeds and says what became of the VYR part.
TEST_F(VYRJobs, AVYRBackupThatFailsLeavesTheSetWithoutIt) {
  test::VyrDatabase vyr("vyrjobs-fault");
  std::atomic<bool> askedToBackUp{false};
  test::ScriptedServer peer;
  // The peer answers its identity, that the file exists, and the backup with backupResult.
  auto script = [&](const std::string &identity, bool backupResult) {
    askedToBackUp = false;
    peer.Script(
        [&, identity, backupResult](TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t command) {
          if (command == 19) askedToBackUp = true;
          io.WriteEnd();
          if (command == 1000)
            io.WriteString(identity);
          else
            io.WriteBoolean(command == 19 ? backupResult : true);
        });
  };
  const std::string another = platform::TGUID::Create().ToString();
  const uint16_t nobody = test::freePort();
  std::optional<FailingVerification> failing;
  const struct {
    const char *name;
    std::function<void()> arrange; // runs before the backup
    uint16_t vyrPort;
    bool attempted;   // whether the VYR backup was started (the file was reported to exist)
    bool unreachable; // whether the action reported a VYR host without connection
    bool asked;       // whether the host was asked for the backup (command 19)
    bool foreign;     // whether the host's identity was refused
    bool defective;   // whether the VYR backup failed its verification
  } cases[] = {
      {"another machine whose backup fails", [&] { script(another, false); }, peer.Port(), true, false, true,
       false, false},
      {"a peer that reports a backup but sends no file", [&] { script(another, true); }, peer.Port(), true,
       false, true, false, false},
      {"a peer whose identity is n/a", [&] { script("n/a", true); }, peer.Port(), true, false, false, true,
       false},
      {"B down from the start", [] {}, nobody, false, true, false, false, false},
      // The product's streamed backup verifies first, the VYR backup on A second.
      {"on A, the VYR backup fails its verification", [&] { failing.emplace(2); }, server_.Port(), true,
       false, false, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    clearLines();
    const std::string sub = test::uniqueName("fault");
    test::ScratchDatabase db{"vyrjobs-fault"};
    makeProduct(db, viaPort(c.vyrPort, vyr.path));
    EXPECT_TRUE(client()->Backup(db.path.string(), "Daily", sub, "Name", "Titel", true, true)) << rec_->all();
    EXPECT_EQ(rec_->has("VYR-Sicherung wird erstellt!"), c.attempted) << rec_->all();
    EXPECT_EQ(rec_->has("VYR-Sicherung konnte nicht erstellt werden!"), c.attempted) << rec_->all();
    EXPECT_FALSE(rec_->has("VYR-Sicherung wurde erstellt!")) << rec_->all();
    EXPECT_EQ(rec_->has("Keine Verbindung zum Server!"), c.unreachable) << rec_->all();
    EXPECT_EQ(askedToBackUp.load(), c.asked);
    EXPECT_EQ(rec_->has("Die Rechnerkennung des Wartungsdienstes auf \"127.0.0.1\" ist ungültig!"), c.foreign)
        << rec_->all();
    EXPECT_EQ(rec_->has("Die Sicherungsdatei ist defekt!"), c.defective) << rec_->all();
    failing.reset();
    const test::ShellResult listed = test::shell("7z l -slt " + test::quoted(daily_ / sub / "00000001.zip"));
    ASSERT_EQ(listed.rc, 0) << listed.out;
    EXPECT_THAT(listed.out, HasSubstr("VYR=False"));
    EXPECT_THAT(listed.out, Not(HasSubstr("VYR_BACKUP")));
    EXPECT_EQ(listing(sub), (std::map<std::string, bool>{{"00000001.bfd", false}}));
    EXPECT_TRUE(fs::is_empty(env_->tmp()));
  }
}

// B answers whether the file exists and then goes down: the VYR backup fails, the backup stands;
// so does a restore of that set while B stays down.
TEST_F(VYRJobs, AVYRHostThatGoesDownDuringTheBackupLeavesTheSetWithoutIt) {
  test::VyrDatabase vyr("vyrjobs-down");
  FirstConnectionOnly gate(test::Installation::SecondOfPairAddress, host_->port);
  const std::string sub = test::uniqueName("down");
  test::ScratchDatabase db{"vyrjobs-down"};
  makeProduct(db, viaPort(gate.Port(), vyr.path));
  EXPECT_TRUE(client()->Backup(db.path.string(), "Daily", sub, "Name", "Titel", true, true)) << rec_->all();
  for (const char *line :
       {"VYR-Sicherung wird erstellt!", "Keine Verbindung zum Server!",
        "VYR-Sicherung konnte nicht erstellt werden!", "Sicherungsdatei wurde komprimiert!"})
    EXPECT_TRUE(rec_->has(line)) << line << "\n" << rec_->all();
  EXPECT_EQ(listing(sub), (std::map<std::string, bool>{{"00000001.bfd", false}}));
  EXPECT_TRUE(fs::is_empty(env_->tmp()));

  // 24 of that set: the database comes back and records the string it is given; the VYR part
  // fails without changing the result, whether the host is down or no string is left to ask.
  const struct {
    const char *name;
    std::string given, recorded;
  } restores[] = {
      {"the host still down", viaPort(gate.Port(), vyr.path), viaPort(gate.Port(), vyr.path)},
      {"no string", "", "<null>"},
  };
  for (const auto &r : restores) {
    SCOPED_TRACE(r.name);
    clearLines();
    EXPECT_TRUE(client()->Restore(db.path.string(), "Daily", sub, "00000001.zip", true, true, r.given))
        << rec_->all();
    EXPECT_TRUE(rec_->has("VYR-Sicherung wird zurück geschrieben!")) << rec_->all();
    EXPECT_TRUE(rec_->has("VYR-Sicherung konnte nicht zurück geschrieben werden!")) << rec_->all();
    EXPECT_EQ(rec_->has("Keine Verbindung zum Server!"), !r.given.empty()) << rec_->all();
    EXPECT_EQ(mandString(db), r.recorded);
    EXPECT_TRUE(fs::is_empty(env_->tmp()));
  }
}

// A VYR host that accepts the backup request and then sends nothing holds the backup a minute at
// most (the client's reply time-out, as it stands in production): the VYR part fails as with a
// host that is down, the backup stands, and the next backup is served.
TEST_F(VYRJobs, AVYRHostThatNeverAnswersHoldsTheBackupAMinuteAtMost) {
  test::VyrDatabase vyr("vyrjobs-silent");
  test::ScriptedServer peer;
  const std::string another = platform::TGUID::Create().ToString();
  std::atomic<bool> silent{true};
  peer.Script([&](TIdIOHandlerHelper &io, platform::TTcpConnection &c, int64_t command) {
    if (command == 19 && silent) {
      // Reads what comes until the client gives up, and never answers.
      c.SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(200));
      for (uint8_t byte;;)
        c.ReadBytes(&byte, 1);
    }
    io.WriteEnd();
    if (command == 1000)
      io.WriteString(another);
    else
      io.WriteBoolean(command != 19);
  });
  const std::string sub = test::uniqueName("silent");
  test::ScratchDatabase db{"vyrjobs-silent"};
  makeProduct(db, viaPort(peer.Port(), vyr.path));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client()->Backup(db.path.string(), "Daily", sub, "Name", "Titel", true, true)) << rec_->all();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, TVESK_MaintenanceServices::TCustom_VESK_MaintenanceServiceThread::ReplyTimeOut);
  EXPECT_LT(took, std::chrono::seconds(75));
  for (const char *line : {"VYR-Sicherung wird erstellt!", "Keine Verbindung zum Server!",
                           "VYR-Sicherung konnte nicht erstellt werden!"})
    EXPECT_TRUE(rec_->has(line)) << line << "\n" << rec_->all();
  EXPECT_EQ(listing(sub), (std::map<std::string, bool>{{"00000001.bfd", false}}));

  silent = false;
  clearLines();
  const auto again = std::chrono::steady_clock::now();
  EXPECT_TRUE(client()->Backup(db.path.string(), "Daily", sub, "Name", "Titel", true, true)) << rec_->all();
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(30));
  EXPECT_EQ(listing(sub), (std::map<std::string, bool>{{"00000001.bfd", false}, {"00000002.bfd", false}}));
  EXPECT_TRUE(fs::is_empty(env_->tmp()));
}

// A VYR host that pushes files of its own choosing: only the names of the VYR archive reach the set;
// a foreign name and the name of the set's own backup file are dropped with a line, and the backup
// stands with the VYR archive.
TEST_F(VYRJobs, OnlyTheVYRArchiveNamesAHostPushesReachTheSet) {
  test::VyrDatabase vyr("vyrjobs-names");
  test::ScriptedServer peer;
  const fs::path packed = env_->root() / test::uniqueName("vyr-names");
  fs::create_directories(packed);
  test::writeFile(packed / "VYR.gbk", "v");
  ASSERT_EQ(test::shell("cd " + test::quoted(packed) + " && zip -q VYR_BACKUP.zip VYR.gbk").rc, 0);
  const std::string vyrArchive = test::readFile(packed / "VYR_BACKUP.zip");
  const std::string another = platform::TGUID::Create().ToString();
  peer.Script([&](TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t command) {
    if (command == 19)
      for (const auto &[name, content] :
           std::vector<std::pair<std::string, std::string>>{{"pwned.txt", "foreign"},
                                                            {"00000001.gbk", "not the set's backup"},
                                                            {"VYR_BACKUP.zip", vyrArchive}}) {
        io.WriteInt64(CB_CODE_RECEIVEFILE);
        io.WriteString(name);
        platform::TMemoryStream stream;
        stream.WriteBuffer(content.data(), content.size());
        stream.SetPosition(0);
        io.WriteStream(stream);
      }
    io.WriteEnd();
    if (command == 1000)
      io.WriteString(another);
    else
      io.WriteBoolean(true);
  });
  const std::string sub = test::uniqueName("names");
  test::ScratchDatabase db{"vyrjobs-names"};
  makeProduct(db, viaPort(peer.Port(), vyr.path));
  EXPECT_TRUE(client()->Backup(db.path.string(), "Daily", sub, "Name", "Titel", true, true)) << rec_->all();
  for (const char *name : {"pwned.txt", "00000001.gbk"})
    EXPECT_TRUE(rec_->has(std::string("Die Datei \"") + name +
                          "\" gehört nicht zur VYR-Sicherung und wird verworfen!"))
        << name << "\n"
        << rec_->all();
  const test::ShellResult listed = test::shell("7z l -slt " + test::quoted(daily_ / sub / "00000001.zip"));
  ASSERT_EQ(listed.rc, 0) << listed.out;
  EXPECT_THAT(listed.out, HasSubstr("Path = VYR_BACKUP.zip"));
  EXPECT_THAT(listed.out, Not(HasSubstr("pwned")));
  size_t gbkEntries = 0;
  for (size_t at = listed.out.find("Path = 00000001.gbk"); at != std::string::npos;
       at = listed.out.find("Path = 00000001.gbk", at + 1))
    ++gbkEntries;
  EXPECT_LE(gbkEntries, 1u) << listed.out;
  EXPECT_EQ(listing(sub), (std::map<std::string, bool>{{"00000001.bfd", true}}));
  EXPECT_TRUE(fs::is_empty(env_->tmp()));
}

} // namespace
