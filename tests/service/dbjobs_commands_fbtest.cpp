// The database commands over TCP: a maintenance server in this process on a loopback port, driven
// through the client component and through the wire primitives. The full backup's set is checked
// with independent tools: 7-Zip unpacks the split set, Info-ZIP checks the joined volumes, the backup
// is deciphered, and the command-line gbak restores it to the same data.
#include "service/client/VESK_Maintenance.Service.Client.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"
#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"

#include "platform/EventLog.h"
#include "platform/TcpServer.h"
#include "platform/TextEncoding.h"
#include "tests/service/dbjobs_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;
using test::column;
using test::fillWithData;
using test::ScratchDatabase;
using ::testing::HasSubstr;

namespace {

std::string sq(const fs::path &p) {
  return "'" + p.string() + "'";
}

// Runs a shell command; its exit code and output.
std::pair<int, std::string> shell(const std::string &command) {
  std::string out;
  FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, {}};
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    out.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class DatabaseCommands : public ::testing::Test {
protected:
  void SetUp() override {
    test::serveSessions(server_);
    TDSServer_CustomAction::SetNotificationSender(
        [this](const std::string &subject, const std::vector<std::string> &body, bool high) {
          std::lock_guard lock(mailMutex);
          mails.push_back({subject, body, high});
        });
  }
  void TearDown() override {
    server_.Stop();
    TDSServer_CustomAction::SetNotificationSender({});
  }

  IVESK_MaintenanceServicesPtr client() {
    auto c = TVESK_MaintenanceServices::CreateService("127.0.0.1", server_.Port());
    c->SetOnGBAKProgress([this](void *, const std::string &line) { rec->CB_GBAK_Progress(line); });
    return c;
  }
  // A raw connection after the identity check and CMD_OK for the command.
  std::unique_ptr<platform::TTcpConnection> request(int64_t command) {
    auto c = platform::TTcpConnection::Connect("127.0.0.1", server_.Port());
    c->LargeStream = true;
    TIdIOHandlerHelper io(*c);
    sendCommand(io, command);
    return c;
  }
  void sendCommand(TIdIOHandlerHelper &io, int64_t command) {
    io.WriteSignature();
    EXPECT_EQ(io.ReadInt64(), CMD_OK);
    io.WriteInt64(command);
    EXPECT_EQ(io.ReadInt64(), CMD_OK);
  }
  // Reads pushes up to the end marker; the progress lines go to the recorder.
  void readToEnd(TIdIOHandlerHelper &io) {
    for (;;) {
      const int64_t code = io.ReadInt64();
      if (code == CMD_END) return;
      if (code == CB_CODE_ZIPPROGRESS) {
        io.ReadInt64();
        io.ReadInt64();
        io.ReadString();
        continue;
      }
      if (code == CB_CODE_PROCESSMESSAGES) continue;
      ASSERT_EQ(code, CB_CODE_GBAKPROGRESS) << "unexpected push";
      rec->CB_GBAK_Progress(io.ReadString());
    }
  }

  struct Mail {
    std::string subject;
    std::vector<std::string> body;
    bool high;
  };
  std::mutex mailMutex;
  std::vector<Mail> mails;
  test::DbJobsEnvironment env;
  std::shared_ptr<test::LineRecorder> rec = std::make_shared<test::LineRecorder>();
  platform::TTcpServer server_;
};

const char *kFingerprint = "SELECT COUNT(*) || ':' || SUM(ID) || ':' || MIN(TXT) || ':' || MAX(TXT) FROM T";

TEST_F(DatabaseCommands, FullBackupMakesASetThatIndependentToolsRestore) {
  ScratchDatabase db{"dbjobs-full"};
  test::createProductSchema(db);
  db.exec("INSERT INTO VESK$DBINFO (PROPERTY) VALUES ('last_backup')");
  fillWithData(db, 25000);
  const fs::path daily = env.addAlias("Daily", false, true);
  const fs::path copy = env.addAlias("Copy");
  test::writeFile(env.root() / "plainfile", "x");
  env.settings.AliasList.AddAlias("Broken").Path = (env.root() / "plainfile").string();
  auto &s = env.settings.BackupRestoreSettings;
  s.SetMaxBackupFileSizeMB(1);
  s.SetVerifyBackup(true);
  s.SetActivate_Notification(true);
  s.SetErrorNotificationOnly(false);
  env.save();

  // The extra targets belong to the connection: 5 and 6 on the same connection as 11.
  auto conn = request(5);
  TIdIOHandlerHelper io(*conn);
  readToEnd(io);
  ASSERT_TRUE(io.ReadBoolean());
  for (const char *alias : {"Copy", "Broken", "NoSuchAlias"}) {
    sendCommand(io, 6);
    io.WriteString(alias);
    readToEnd(io);
    ASSERT_TRUE(io.ReadBoolean());
  }
  sendCommand(io, 11);
  for (const std::string &v : {db.path.string(), std::string("Daily"), std::string("sub\\2026"),
                               std::string("Monatssicherung März"), std::string("Titel Ä")})
    io.WriteString(v);
  io.WriteBoolean(false);
  readToEnd(io);
  ASSERT_TRUE(io.ReadBoolean()) << rec->all();

  for (const char *line : {"Backup-Server wurde gesperrt!", "Verifiziere Sicherungsdatei!",
                           "Sicherungsdatei wurde verifiziert!", "Beschreibungsdatei wurde erstellt!",
                           "Sicherungsdatei wurde komprimiert!", "Alias 'NoSuchAlias' nicht gefunden!",
                           "Backup-Server wurde entsperrt!", "konnte nicht erstellt werden"})
    EXPECT_TRUE(rec->has(line)) << line << "\n" << rec->all();

  const fs::path set = daily / "sub" / "2026";
  ASSERT_TRUE(fs::exists(set / "00000001.bfd")) << rec->all();
  const std::string description = test::readFile(set / "00000001.bfd");
  EXPECT_THAT(description, ::testing::StartsWith("Datensicherung vom: 20"));
  EXPECT_THAT(description, HasSubstr("\r\nDatenbank: " + db.path.string() + "\r\n" +
                                     platform::Utf8ToCp1252("Titel Ä") + "\r\n" + std::string(50, '-') +
                                     "\r\n" + platform::Utf8ToCp1252("Monatssicherung März") + "\r\n"));
  // Split into volumes: every one of them reaches the further alias too.
  std::vector<std::string> volumes, copied;
  TDSServer_CustomDatabaseAction::ListZipVolumes((set / "00000001.zip").string(), volumes);
  TDSServer_CustomDatabaseAction::ListZipVolumes((copy / "sub" / "2026" / "00000001.zip").string(), copied);
  EXPECT_GE(volumes.size(), 3u);
  EXPECT_EQ(copied.size(), volumes.size());
  EXPECT_TRUE(fs::exists(copy / "sub" / "2026" / "00000001.bfd"));
  // Nothing is left in the working folders.
  EXPECT_TRUE(fs::is_empty(env.tmp()));

  // Independent tools: 7-Zip reads the split set; Info-ZIP's unzip checks every entry's CRC of the
  // volumes joined in order (its own joiner, zip -s 0, cuts sets of this size short on Debian 12);
  // the backup is deciphered and restored by the command-line gbak.
  const test::TempDir work{"dbjobs-verify"};
  auto unpacked = shell("7z x -y -o" + sq(work.path()) + " " + sq(set / "00000001.zip"));
  ASSERT_EQ(unpacked.first, 0) << unpacked.second;
  std::string cat = "cat";
  for (const auto &v : volumes)
    cat += " " + sq(v);
  ASSERT_EQ(shell(cat + " > " + sq(work / "joined.zip")).first, 0);
  auto tested = shell("unzip -t " + sq(work / "joined.zip"));
  EXPECT_THAT(tested.second, HasSubstr("testing: 00000001.gbk"));
  EXPECT_THAT(tested.second, HasSubstr("OK"));
  EXPECT_THAT(tested.second, ::testing::Not(HasSubstr("bad CRC")));
  const fs::path gbk = work / "00000001.gbk";
  ASSERT_TRUE(fs::exists(gbk)) << unpacked.second;
  TVESK_Maintenance_Tools::DecryptFile(gbk.string(), {}, TVESK_Maintenance_Tools::ProductKeyText());
  const std::string restoredName = test::uniqueName("dbjobs-gbakc") + ".fdb";
  auto restored = shell("gbak -c -user " + env.server.user + " -password '" + env.server.password + "' " +
                        sq(gbk) + " " + env.server.connectionString(restoredName));
  ASSERT_EQ(restored.first, 0) << restored.second;
  {
    // Compare through a connection of the test.
    ScratchDatabase::Connection conn;
    conn.db.DatabaseName = env.server.connectionString(restoredName);
    conn.db.Params = db.credentials();
    conn.tr.SetDefaultDatabase(&conn.db);
    conn.db.SetDefaultTransaction(&conn.tr);
    conn.db.Open();
    fb::TIBSQL q(&conn.db, &conn.tr);
    q.SetSQL(kFingerprint);
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsString(), column(db, kFingerprint).at(0));
    q.Close();
    conn.tr.Commit();
    conn.db.DropDatabase();
  }

  // The job's after-steps: the last-backup date and the mail with the collected lines.
  EXPECT_NE(column(db, "SELECT V_TIMESTAMP FROM VESK$DBINFO WHERE PROPERTY = 'last_backup'").at(0), "<null>");
  std::lock_guard lock(mailMutex);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "Datensicherung \"" + db.path.string() + "\" erfolgreich");
  EXPECT_FALSE(mails[0].high);
  EXPECT_FALSE(mails[0].body.empty());
}

// While a backup runs, the backup file that the server writes into the job's working folder is
// for the service and the server only: another local account can neither read it nor list it.
TEST_F(DatabaseCommands, TheBackupInTheWorkingFolderIsHiddenFromOtherLocalUsers) {
  ScratchDatabase db{"dbjobs-mode"};
  fillWithData(db, 20000);
  env.addAlias("Daily");
  env.save();
  // Only the job's own folder may keep others out: the folders above it are open for this test.
  for (const fs::path &open : {env.root(), env.tmp()})
    fs::permissions(open, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  ASSERT_EQ(shell("runuser -u nobody -- ls " + sq(env.tmp())).first, 0);
  std::vector<std::string> seen; // what `nobody` got for each look while the backup was there
  auto c = client();
  c->SetOnGBAKProgress([&](void *, const std::string &line) {
    rec->CB_GBAK_Progress(line);
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(env.tmp(), ec)) {
      if (e.path().extension() != ".gbk") continue;
      const auto read = shell("runuser -u nobody -- head -c 1 " + sq(e.path()) + " >/dev/null");
      const auto list = shell("runuser -u nobody -- ls " + sq(e.path().parent_path()));
      seen.push_back(std::to_string(read.first) + "/" + std::to_string(list.first) + " " + read.second);
      return;
    }
  });
  EXPECT_TRUE(c->Backup(db.path.string(), "Daily", "", "n", "t", true, false)) << rec->all();
  ASSERT_FALSE(seen.empty()) << "no look at the backup while it was written\n" << rec->all();
  for (const std::string &look : seen)
    EXPECT_FALSE(look.starts_with("0/") || look.find("/0 ") != std::string::npos) << look;
}

// The description file cannot be copied beside the archive (a folder holds its name): the job
// fails, and the archive's copy goes with it instead of lying in the alias folder unlisted; no
// leftover record stays behind either.
TEST_F(DatabaseCommands, ADescriptionThatCannotBeCopiedLeavesNoArchiveBehind) {
  ScratchDatabase db{"dbjobs-nobfd"};
  fillWithData(db, 2000);
  const fs::path daily = env.addAlias("Daily");
  fs::create_directories(daily / "00000001.bfd");
  env.save();
  EXPECT_FALSE(client()->Backup(db.path.string(), "Daily", "", "n", "t", true, false)) << rec->all();
  EXPECT_TRUE(rec->has("Beschreibungsdatei konnte nicht kopiert werden")) << rec->all();
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(daily))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"00000001.bfd"});
  EXPECT_TRUE(TDSServer_JobLeftovers::RecordedFiles().empty());
}

TEST_F(DatabaseCommands, BackupRefusesWhatWouldLeaveTheAliasFolder) {
  ScratchDatabase db{"dbjobs-refuse"};
  const fs::path daily = env.addAlias("Daily");
  env.settings.BackupRestoreSettings.SetActivate_Notification(true);
  env.settings.BackupRestoreSettings.SetErrorNotificationHighPriority(true);
  env.save();
  // A link planted in the alias folder (the database server's account writes there) is no way out.
  const fs::path elsewhere = env.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, daily / "evil");
  auto c = client();
  EXPECT_FALSE(c->Backup(db.path.string(), "Daily", "../outside", "n", "t", true, false));
  EXPECT_FALSE(fs::exists(daily.parent_path() / "outside"));
  for (const char *sub : {"evil", "evil/2026"})
    EXPECT_FALSE(c->Backup(db.path.string(), "Daily", sub, "n", "t", true, false)) << sub;
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(c->Backup(db.path.string(), "NoSuchAlias", "", "n", "t", true, false));
  EXPECT_TRUE(rec->has("Alias 'NoSuchAlias' nicht gefunden!"));
  EXPECT_EQ(rec->count("Sicherungsaktion abgebrochen!"), 4u) << rec->all();
  std::lock_guard lock(mailMutex);
  ASSERT_EQ(mails.size(), 4u);
  EXPECT_EQ(mails[3].subject, "Datensicherung \"" + db.path.string() + "\" nicht erfolgreich");
  EXPECT_TRUE(mails[3].high);
}

TEST_F(DatabaseCommands, FailedWriteCheckFailsTheJob) {
  ScratchDatabase db{"dbjobs-writecheck"};
  // A folder whose test file name would be longer than a path may be: the write test fails even
  // for root.
  fs::path deep = env.root();
  while (deep.string().size() < 4090)
    deep /= std::string(std::min<size_t>(200, 4090 - deep.string().size()), 'd');
  fs::create_directories(deep);
  env.settings.AliasList.AddAlias("Deep").Path = deep.string();
  env.save();
  EXPECT_FALSE(client()->Backup(db.path.string(), "Deep", "", "n", "t", true, false));
  EXPECT_TRUE(rec->has("kann nicht geschrieben werden")) << rec->all();
  EXPECT_TRUE(rec->has("Sicherungsaktion abgebrochen!"));
  EXPECT_FALSE(rec->has("gbak wird gestartet"));
}

TEST_F(DatabaseCommands, BackupWaitsForTheActionLock) {
  ScratchDatabase db{"dbjobs-lock"};
  env.addAlias("Daily");
  std::promise<void> release;
  std::promise<void> locked;
  std::thread holder([&] {
    TDSServer_Action other(nullptr);
    other.LockBackupServer(true);
    locked.set_value();
    release.get_future().wait();
    other.UnlockBackupServer(true);
  });
  locked.get_future().wait();
  auto job = std::async(std::launch::async, [&] {
    return client()->Backup(db.path.string(), "Daily", "", "n", "t", true, false);
  });
  for (int i = 0; i < 200 && !rec->has("Backup-Server wird bereits verwendet. Warte auf Freigabe!"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(rec->has("Backup-Server wird bereits verwendet. Warte auf Freigabe!")) << rec->all();
  EXPECT_FALSE(rec->has("gbak wird gestartet"));
  release.set_value();
  holder.join();
  EXPECT_TRUE(job.get()) << rec->all();
  EXPECT_EQ(rec->count("Backup-Server wird bereits verwendet. Warte auf Freigabe!"), 1u);
}

// A client that stops reading a listing holds up nobody else: its pushes wait for it outside the
// client lock, so another client's backup, whose progress lines take that lock, runs to its end.
TEST_F(DatabaseCommands, AClientThatStopsReadingHoldsUpNoOtherClient) {
  ScratchDatabase db{"dbjobs-stall"};
  const fs::path daily = env.addAlias("Daily");
  const fs::path many = daily / "many";
  fs::create_directories(many);
  // More listing than every socket buffer between the two ends can take.
  const std::string stem(230, 'n');
  for (int i = 0; i < 20000; ++i) {
    const int fd = ::open((many / (stem + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  std::string request;
  {
    platform::TMemoryIOHandler out;
    TIdIOHandlerHelper io(out);
    io.WriteSignature();
    io.WriteInt64(2);
    io.WriteString("Daily");
    io.WriteString("many");
    io.WriteString("*");
    io.WriteInt32(0xFF);
    request = out.Output();
  }
  const int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_.Port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::send(stalled, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::this_thread::sleep_for(std::chrono::seconds(3)); // the listing now waits for its reader

  auto job = std::async(std::launch::async, [&] {
    return client()->Backup(db.path.string(), "Daily", "", "n", "t", true, false);
  });
  const bool finished = job.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  ::close(stalled); // lets a job that waited on it go on, so that a failure ends the test
  EXPECT_TRUE(finished) << "the backup waited on the client that stopped reading";
  EXPECT_TRUE(job.get()) << rec->all();
  EXPECT_TRUE(rec->has("Sicherungsdatei wurde komprimiert!")) << rec->all();
}

TEST_F(DatabaseCommands, BackupOfAMissingDatabaseAnswersFalseAndTheConnectionServesOn) {
  env.addAlias("Daily");
  auto conn = request(11);
  TIdIOHandlerHelper io(*conn);
  io.WriteString((env.server.dbDir / "no-such-database.fdb").string());
  for (const char *v : {"Daily", "", "name", "title"})
    io.WriteString(v);
  io.WriteBoolean(true);
  readToEnd(io);
  EXPECT_FALSE(io.ReadBoolean());
  EXPECT_TRUE(rec->has("Sicherungsaktion abgebrochen!")) << rec->all();
  // The next request on the same connection.
  ScratchDatabase db{"dbjobs-next"};
  sendCommand(io, 96);
  io.WriteString(db.path.string());
  readToEnd(io);
  EXPECT_FALSE(io.ReadBoolean());
}

TEST_F(DatabaseCommands, BackupWithReorganisationOverTcp) {
  ScratchDatabase db{"dbjobs-reorg"};
  fillWithData(db, 2000);
  const std::string before = column(db, kFingerprint).at(0);
  env.addAlias("Daily");
  env.settings.BackupRestoreSettings.SetVerifyBackup(true); // with the safety copy first
  env.save();
  struct stat before_stat {};
  ASSERT_EQ(::stat(db.path.c_str(), &before_stat), 0);
  auto c = client();
  ASSERT_TRUE(c->BackupReorg(db.path.string(), "Daily", "", "Reorg", "t", true, false)) << rec->all();
  EXPECT_TRUE(rec->has("Sicherheitskopie der Datenbank wird erstellt!"));
  EXPECT_TRUE(rec->has("Reorganisation abgeschlossen!"));
  EXPECT_EQ(column(db, kFingerprint).at(0), before);
  // The database file is the one the restore made.
  struct stat after_stat {};
  ASSERT_EQ(::stat(db.path.c_str(), &after_stat), 0);
  EXPECT_NE(after_stat.st_ino, before_stat.st_ino);
  EXPECT_TRUE(fs::exists(env.root() / "alias-Daily" / "00000001.zip"));

  // Another client attached: nothing is backed up.
  auto other = db.connect();
  EXPECT_FALSE(c->BackupReorg(db.path.string(), "Daily", "", "Reorg", "t", true, false));
  EXPECT_TRUE(rec->has("Es ist noch 1 Verbindung"));
  EXPECT_FALSE(fs::exists(env.root() / "alias-Daily" / "00000002.zip"));
}

// The set goes from the working folder into the alias folder by a move where both share a file
// system, and by a copy where they do not (a working folder on tmpfs): either way the alias folder
// holds the complete set and the working folder nothing.
TEST_F(DatabaseCommands, TheSetReachesTheAliasFolderFromAWorkingFolderOnEitherFileSystem) {
  ScratchDatabase db{"dbjobs-place"};
  fillWithData(db, 3000);
  const fs::path daily = env.addAlias("Daily");
  struct TShm {
    fs::path path = fs::path("/dev/shm") / test::uniqueName("vesk-dbjobs");
    TShm() {
      std::error_code ec;
      fs::create_directories(path, ec);
    }
    ~TShm() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } shm;
  struct stat shmStat {
  }, aliasStat{};
  const bool otherFileSystem = ::stat(shm.path.c_str(), &shmStat) == 0 &&
                               ::stat(daily.c_str(), &aliasStat) == 0 && shmStat.st_dev != aliasStat.st_dev;
  struct TCase {
    const char *name;
    fs::path workingFolder;
  };
  std::vector<TCase> cases{{"same file system", env.tmp()}};
  if (otherFileSystem) cases.push_back({"another file system", shm.path / "tmp"});
  int set = 0;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.name);
    test::serverWritable(c.workingFolder);
    env.settings.BackupRestoreSettings.SetTempDirectory(c.workingFolder.string());
    env.save();
    rec->lines.clear();
    ASSERT_TRUE(client()->Backup(db.path.string(), "Daily", "", "Neu", "t", true, false)) << rec->all();
    char name[16];
    std::snprintf(name, sizeof name, "%.8d", ++set);
    const fs::path archive = daily / (std::string(name) + ".zip");
    ASSERT_TRUE(fs::exists(daily / (std::string(name) + ".bfd"))) << rec->all();
    const auto tested = shell("7z t " + sq(archive));
    EXPECT_EQ(tested.first, 0) << tested.second;
    EXPECT_TRUE(rec->has("Kopiere ")) << rec->all();
    EXPECT_TRUE(fs::is_empty(c.workingFolder)) << c.workingFolder;
  }
  if (!otherFileSystem) GTEST_SKIP() << "no /dev/shm on a file system of its own: the copy was not tried";
}

// A set copied into a further alias folder never replaces a set that is there: all copies take the
// next number that is free in every target folder.
TEST_F(DatabaseCommands, FurtherAliasCopiesTakeTheNextNumberFreeInEveryTarget) {
  ScratchDatabase db{"dbjobs-numbers"};
  db.exec("CREATE TABLE T (ID INTEGER)");
  const fs::path daily = env.addAlias("Daily");
  const fs::path copy = env.addAlias("Copy");
  test::writeFile(daily / "00000001.bfd", "daily 1");
  for (const char *n : {"00000001", "00000002", "00000003"}) {
    test::writeFile(copy / (std::string(n) + ".bfd"), std::string("copy ") + n);
    test::writeFile(copy / (std::string(n) + ".zip"), std::string("archive ") + n);
  }
  // An archive whose description file never arrived (a copy cut short) counts as taken too.
  test::writeFile(daily / "00000004.zip", "cut short");

  auto conn = request(6);
  TIdIOHandlerHelper io(*conn);
  io.WriteString("Copy");
  readToEnd(io);
  ASSERT_TRUE(io.ReadBoolean());
  sendCommand(io, 11);
  for (const std::string &v :
       {db.path.string(), std::string("Daily"), std::string(), std::string("Neu"), std::string("t")})
    io.WriteString(v);
  io.WriteBoolean(true);
  readToEnd(io);
  ASSERT_TRUE(io.ReadBoolean()) << rec->all();

  for (const fs::path &folder : {daily, copy}) {
    EXPECT_TRUE(fs::exists(folder / "00000005.bfd")) << folder << "\n" << rec->all();
    EXPECT_TRUE(fs::exists(folder / "00000005.zip")) << folder;
  }
  for (const char *n : {"00000001", "00000002", "00000003"})
    EXPECT_EQ(test::readFile(copy / (std::string(n) + ".bfd")), std::string("copy ") + n);
  // The volumes go first and the description file last: it marks a complete set.
  std::vector<std::string> copies;
  for (const auto &l : rec->lines)
    if (l.find("wird kopiert!") != std::string::npos) copies.push_back(l.substr(l.find("> ") + 2));
  EXPECT_EQ(copies,
            (std::vector<std::string>{"Sicherungsdatei wird kopiert!", "Beschreibungsdatei wird kopiert!",
                                      "Sicherungsdatei wird kopiert!", "Beschreibungsdatei wird kopiert!"}));
}

// A client that goes away in the middle of a job: the job runs on to its end without it (the set is
// stored, the working folder removed, the mail sent), the action lock is free again and the lost
// client is logged.
TEST_F(DatabaseCommands, AClientThatGoesAwayMidJobLetsTheJobEndCleanly) {
  auto log = std::make_shared<platform::CaptureEventLog>();
  platform::ScopedEventLog scoped(log);
  ScratchDatabase db{"dbjobs-gone"};
  fillWithData(db, 20000);
  const fs::path daily = env.addAlias("Daily");
  env.settings.BackupRestoreSettings.SetActivate_Notification(true);
  env.settings.BackupRestoreSettings.SetErrorNotificationOnly(false);
  env.save();
  {
    auto conn = request(11);
    TIdIOHandlerHelper io(*conn);
    for (const std::string &v :
         {db.path.string(), std::string("Daily"), std::string(), std::string("Weg"), std::string("t")})
      io.WriteString(v);
    io.WriteBoolean(true);
    for (bool seen = false; !seen;) {
      const int64_t code = io.ReadInt64();
      if (code == CB_CODE_ZIPPROGRESS) {
        io.ReadInt64();
        io.ReadInt64();
        io.ReadString();
      } else if (code == CB_CODE_GBAKPROGRESS) {
        seen = io.ReadString().find("gbak wird gestartet") != std::string::npos;
      } else {
        ASSERT_EQ(code, CB_CODE_PROCESSMESSAGES);
      }
    }
    conn->Close();
  }
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(mailMutex);
    ended = !mails.empty();
  }
  ASSERT_TRUE(ended) << "the job never ended";
  TDSServer_Action probe(nullptr);
  auto locked = std::async(std::launch::async, [&] {
    probe.LockBackupServer(true);
    probe.UnlockBackupServer(true);
  });
  EXPECT_EQ(locked.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the action lock is held";
  locked.wait();
  EXPECT_TRUE(fs::exists(daily / "00000001.bfd"));
  EXPECT_TRUE(fs::exists(daily / "00000001.zip"));
  EXPECT_TRUE(fs::is_empty(env.tmp())) << "the working folder is removed";
  EXPECT_TRUE(log->Contains(platform::EventType::Error, "The client of a job went away"));
  std::lock_guard lock(mailMutex);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_THAT(mails[0].subject, HasSubstr("erfolgreich"));
}

// Every job of a connection works in a fresh working folder of its own, and sets the process
// priority as the backup does.
TEST_F(DatabaseCommands, ReorganisationsOnOneConnectionEachGetTheirWorkingFolder) {
  ScratchDatabase db{"dbjobs-twice"};
  fillWithData(db, 500);
  const std::string before = column(db, kFingerprint).at(0);
  auto conn = request(13);
  TIdIOHandlerHelper io(*conn);
  io.WriteString(db.path.string());
  io.WriteBoolean(true);
  readToEnd(io);
  ASSERT_TRUE(io.ReadBoolean()) << rec->all();
  rec->lines.clear();
  sendCommand(io, 13);
  io.WriteString(db.path.string());
  io.WriteBoolean(true);
  readToEnd(io);
  EXPECT_TRUE(io.ReadBoolean()) << rec->all();
  EXPECT_TRUE(rec->has("Setze Priorität des Backup-Servers")) << rec->all();
  EXPECT_EQ(column(db, kFingerprint).at(0), before);
  EXPECT_TRUE(fs::is_empty(env.tmp()));
  // Jobs that end forget what they recorded for a killed service's next start.
  EXPECT_TRUE(TDSServer_JobLeftovers::RecordedFolders().empty());
  EXPECT_TRUE(TDSServer_JobLeftovers::RecordedFiles().empty());
  EXPECT_TRUE(TDSServer_JobLeftovers::RecordedShutdowns().empty());
}

TEST_F(DatabaseCommands, PropertiesAndChecksOverTheWire) {
  ScratchDatabase db{"dbjobs-wire"};
  test::createProductSchema(db);
  auto c = client();
  EXPECT_TRUE(c->SetMandanNr(db.path.string(), 17));
  EXPECT_TRUE(c->PreloadUDFLibs(db.path.string())) << rec->all();
  EXPECT_TRUE(c->DBFireEvent(db.path.string(), "EVN_CLIENT"));

  struct Case {
    int64_t command;
    std::function<void(TIdIOHandlerHelper &)> values;
    std::function<void(TIdIOHandlerHelper &)> reply;
  };
  const Case cases[] = {
      {59, {}, [](TIdIOHandlerHelper &io) { EXPECT_EQ(io.ReadInt32(), 17); }},
      {60, [](TIdIOHandlerHelper &io) { io.WriteBoolean(true); },
       [](TIdIOHandlerHelper &io) { EXPECT_TRUE(io.ReadBoolean()); }},
      {61, {}, [](TIdIOHandlerHelper &io) { EXPECT_TRUE(io.ReadBoolean()); }},
      {72, [](TIdIOHandlerHelper &io) { io.WriteInt32(4); },
       [](TIdIOHandlerHelper &io) { EXPECT_TRUE(io.ReadBoolean()); }},
      // No row in the warnings table: nothing written, the default read.
      {73, {}, [](TIdIOHandlerHelper &io) { EXPECT_EQ(io.ReadInt32(), 1); }},
      {95, [](TIdIOHandlerHelper &io) { io.WriteString("ops@example.org"); },
       [](TIdIOHandlerHelper &io) { EXPECT_TRUE(io.ReadBoolean()); }},
      {94, {}, [](TIdIOHandlerHelper &io) { EXPECT_EQ(io.ReadString(), "ops@example.org"); }},
      {64, [](TIdIOHandlerHelper &io) { io.WriteDateTime(46000.5); },
       [](TIdIOHandlerHelper &io) { EXPECT_TRUE(io.ReadBoolean()); }},
      // The row "last_backup" does not exist and is not inserted.
      {65, {}, [](TIdIOHandlerHelper &io) { EXPECT_EQ(io.ReadDateTime(), 0.0); }},
      {96, {}, [](TIdIOHandlerHelper &io) { EXPECT_FALSE(io.ReadBoolean()); }},
      {86, {}, [](TIdIOHandlerHelper &io) { EXPECT_EQ(io.ReadString(), ""); }},
      {31, [](TIdIOHandlerHelper &io) { io.WriteString("*"), io.WriteInt64(0); },
       [](TIdIOHandlerHelper &io) { EXPECT_TRUE(io.ReadBoolean()); }},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.command);
    auto conn = request(k.command);
    TIdIOHandlerHelper io(*conn);
    io.WriteString(db.path.string());
    if (k.values) k.values(io);
    readToEnd(io);
    k.reply(io);
  }
  // 52 answers the count before the action is freed.
  auto conn = request(52);
  TIdIOHandlerHelper io(*conn);
  io.WriteString(db.path.string());
  readToEnd(io);
  EXPECT_EQ(io.ReadInt32(), 0);
  EXPECT_EQ(column(db, "SELECT COUNT(*) FROM VESK$LOG_STATE_HISTORY"), std::vector<std::string>{"1"});
}

} // namespace
