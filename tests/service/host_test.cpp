// The service program as a process: its modes from the command line, its port from the Firebird
// configuration, and the server-level commands served to the client component (commands 2 and 17,
// which the client component does not offer, over the wire primitives).

#include "config/VESKServicesGuardian.Common_Settings.h"
#include "platform/KeyStore.h"
#include "platform/ServiceManager.h"
#include "service/VESK_Maintenance.Helpers.IdIOHandler.h"
#include "service/client/VESK_Maintenance.Service.Client.h"
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"
#include "service/VESK_Maintenance.Tools.h"
#include "tests/service/host_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;
using test::Installation;

namespace {

constexpr const char *GuardianKey = "Software\\VESK Software\\VESKServiceGuardian";

void bfd(const fs::path &file, const std::string &name) {
  fs::create_directories(file.parent_path());
  test::writeFile(file, "1\r\n2\r\n3\r\n4\r\n" + name + "\r\n");
}

bool guardianEntryExists() {
  const auto settings = config::GetCommonSettings(true);
  const auto items = settings->GetServiceItems();
  return items->IndexOfGUID(*platform::TGUID::FromString("{821A25B7-B901-4389-8979-E459039413C6}")) >= 0;
}

// One request over the wire primitives: identity, command, then the caller's request values.
struct WireRequest {
  WireRequest(uint16_t port, int64_t command)
      : conn(platform::TTcpConnection::Connect("127.0.0.1", port)), io(*conn) {
    conn->LargeStream = true;
    io.WriteSignature();
    EXPECT_EQ(io.ReadInt64(), CMD_OK);
    io.WriteInt64(command);
    EXPECT_EQ(io.ReadInt64(), CMD_OK);
  }
  std::unique_ptr<platform::TTcpConnection> conn;
  TIdIOHandlerHelper io;
};

TEST(Host, ModesOfTheCommandLine) {
  Installation inst;
  inst.start({"/VESKREG"});
  // Registration only: nothing listens, the program ends.
  EXPECT_EQ(inst.wait(), 0) << test::readFile(inst.output());
  EXPECT_TRUE(guardianEntryExists());
  EXPECT_FALSE(test::accepts(inst.port));

  EXPECT_EQ(inst.run({"-veskunreg"}), 0);
  EXPECT_FALSE(guardianEntryExists());
  // The settings mode is the settings program's: tests/settings/program_guitest.cpp.
}

// The key file holds every value of the deployment once the service has started: a copy made then
// gives a second installation the same values. Values already in the file stay.
TEST(Host, TheFirstStartCreatesTheMissingValuesOfTheKeyFile) {
  Installation inst;
  const fs::path keys = inst.root() / "keys.conf";
  fs::remove(keys);
  test::writeFile(keys, "protocol=00112233\n");
  fs::permissions(keys, fs::perms::owner_read | fs::perms::owner_write);
  inst.start();
  const std::vector<std::string> names{"protocol=", "SettingsKey=", "field=", "InternalUserPassword="};
  auto complete = [&] {
    const std::string text = test::readFile(keys);
    return std::all_of(names.begin(), names.end(),
                       [&](const std::string &n) { return text.find(n) != std::string::npos; });
  };
  for (int i = 0; i < 200 && !complete(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(complete()) << test::readFile(keys) << test::readFile(inst.output());
  EXPECT_EQ(test::readFile(keys).rfind("protocol=00112233\n", 0), 0u);
  EXPECT_EQ(inst.stop(), 0) << test::readFile(inst.output());
}

TEST(Host, PortThatIsNoNumberFailsTheStart) {
  Installation inst;
  inst.writeFirebirdConf("RemoteServicePort=30a0\n");
  inst.saveSettings();
  inst.start();
  EXPECT_EQ(inst.wait(std::chrono::seconds(30)), 1);
  EXPECT_NE(test::readFile(inst.output()).find("30a0"), std::string::npos);
}

class HostServing : public ::testing::Test {
protected:
  void SetUp() override {
    aliasDir = inst.root() / "backups";
    inst.settings.AliasList.AddAlias("Daily").Path = aliasDir.string();
    auto &ro = inst.settings.AliasList.AddAlias("Archive");
    ro.Path = (inst.root() / "archive").string();
    ro.ReadOnly = true;
    auto &logs = inst.settings.LogFilesList.AddAlias("Logs");
    logs.Path = (inst.root() / "logs").string();
    inst.settings.BackupRestoreSettings.SetIncrementalBackupDir((inst.root() / "incr").string());
    inst.saveSettings();
    bfd(aliasDir / "00000001.bfd", "first");
    test::writeFile(aliasDir / "00000001.zip", "x");
    bfd(aliasDir / "2024" / "00000002.bfd", "second");
    for (const char *f : {"00000002.zip", "00000002.z01"})
      // the folder exists: bfd() made it
      test::writeFile(aliasDir / "2024" / f, "x");
    fs::create_directories(inst.root() / "logs");
    test::writeFile(inst.root() / "logs" / "service.log", "log");
    fs::create_directories(inst.root() / "incr");
    inst.start();
    ASSERT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());
    client = TVESK_MaintenanceServices::CreateService("127.0.0.1", inst.port);
  }
  void TearDown() override {
    client.reset();
    EXPECT_EQ(inst.stop(), 0) << test::readFile(inst.output());
  }

  Installation inst;
  fs::path aliasDir;
  IVESK_MaintenanceServicesPtr client;
};

TEST_F(HostServing, ListingsAndDeletionThroughTheClientComponent) {
  std::vector<std::string> aliases;
  client->SetOnEnumAliases([&](void *, const std::string &a) { aliases.push_back(a); });
  EXPECT_TRUE(client->EnumAliases(true));
  EXPECT_EQ(aliases, (std::vector<std::string>{"Daily"}));
  aliases.clear();
  EXPECT_TRUE(client->EnumAliases(false));
  EXPECT_EQ(aliases, (std::vector<std::string>{"Daily", "Archive"}));

  std::map<std::string, std::string> backups;
  client->SetOnEnumBackupFiles([&](void *, const std::string &, const std::string &sub,
                                   const std::string &file, const std::string &name,
                                   TDateTime) { backups[sub + file] = name; });
  EXPECT_TRUE(client->EnumBackupFiles("Daily", "", false));
  EXPECT_EQ(backups,
            (std::map<std::string, std::string>{{"00000001.bfd", "first"}, {"2024/00000002.bfd", "second"}}));

  std::vector<bool> vyr;
  client->SetOnEnumBackupFilesExt([&](void *, const std::string &, const std::string &, const std::string &,
                                      const std::string &, TDateTime, bool v) { vyr.push_back(v); });
  EXPECT_TRUE(client->EnumBackupFiles("Daily", "\\2024\\", true));
  EXPECT_EQ(vyr, (std::vector<bool>{false}));

  std::vector<std::string> lines;
  client->SetOnGBAKProgress([&](void *, const std::string &l) { lines.push_back(l); });
  EXPECT_TRUE(client->DeleteBackupFile("Daily", "..", "00000001.bfd"));
  EXPECT_TRUE(fs::exists(aliasDir / "00000001.bfd"));
  EXPECT_TRUE(client->DeleteBackupFile("Daily", "2024", "00000002.bfd"));
  EXPECT_FALSE(fs::exists(aliasDir / "2024" / "00000002.bfd"));
  EXPECT_FALSE(fs::exists(aliasDir / "2024" / "00000002.zip"));
  EXPECT_FALSE(fs::exists(aliasDir / "2024" / "00000002.z01"));
  size_t deleted = 0;
  for (const auto &l : lines)
    deleted += l.find("Backup-Datei wurde gelöscht!") != std::string::npos;
  EXPECT_EQ(deleted, 1u);

  std::vector<std::string> logs;
  client->SetOnEnumLogFiles([&](void *, const std::string &a, const std::string &f, TDateTime, int64_t size) {
    logs.push_back(a + "|" + fs::path(f).filename().string() + "|" + std::to_string(size));
  });
  EXPECT_TRUE(client->EnumLogFiles());
  EXPECT_EQ(logs, (std::vector<std::string>{"Logs|service.log|3"}));

  const std::string xml = client->Incr_GetBackupFilesData("");
  EXPECT_NE(xml.find("BackupFiles"), std::string::npos) << xml;
}

TEST_F(HostServing, FolderEntriesAndDocumentPathsOverTheWire) {
  {
    WireRequest r(inst.port, 2);
    r.io.WriteString("Daily");
    r.io.WriteString("2024");
    r.io.WriteString("*.z*");
    r.io.WriteInt32(32);
    std::set<std::string> names;
    for (int64_t code; (code = r.io.ReadInt64()) != CMD_END;) {
      ASSERT_EQ(code, CB_CODE_PARSEFOLDER);
      names.insert(r.io.ReadString());
      r.io.ReadDateTime();
      r.io.ReadInt64();
      r.io.ReadInt32();
    }
    EXPECT_TRUE(r.io.ReadBoolean());
    EXPECT_EQ(names, (std::set<std::string>{"00000002.zip", "00000002.z01"}));
  }
  {
    platform::KeyStore store(platform::Hive::Machine);
    store.WriteValue(TDSServer_ServerActions::DocDestPathsKey, "", platform::KeyValue::Int32(1));
    store.WriteString(TDSServer_ServerActions::DocDestPathsKey, "1", "/srv/docs");
    WireRequest r(inst.port, 17);
    std::vector<std::string> paths;
    for (int64_t code; (code = r.io.ReadInt64()) != CMD_END;) {
      ASSERT_EQ(code, CB_CODE_ENUMALIASES);
      paths.push_back(r.io.ReadString());
    }
    EXPECT_TRUE(r.io.ReadBoolean());
    EXPECT_EQ(paths, (std::vector<std::string>{"/srv/docs"}));
  }
  {
    // A number nobody serves: unsupported, the service goes on.
    auto conn = platform::TTcpConnection::Connect("127.0.0.1", inst.port);
    TIdIOHandlerHelper io(*conn);
    io.WriteSignature();
    EXPECT_EQ(io.ReadInt64(), CMD_OK);
    io.WriteInt64(27);
    EXPECT_EQ(io.ReadInt64(), CMD_UNSUPPORTED);
  }
  EXPECT_TRUE(client->EnumAliases(false));
}

TEST(Host, RunsAsAnInstalledService) {
  Installation inst;
  inst.saveSettings();
  EXPECT_EQ(inst.run({"/install", "/silent"}), 0) << test::readFile(inst.output());
  platform::TServiceManager manager(inst.root() / "services");
  const auto record = manager.Query("VESK_MaintenanceService");
  EXPECT_EQ(record.Executable, inst.program());
  EXPECT_EQ(record.StartType, platform::ServiceStartType::Manual);
  EXPECT_NE(record.Description.find("VESK-Wartungsservice"), std::string::npos);
  EXPECT_TRUE(guardianEntryExists());

  // A start renews the entry deleted by hand.
  EXPECT_EQ(inst.run({"/VESKUNREG"}), 0);
  manager.Start("VESK_MaintenanceService");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (!test::accepts(inst.port) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(manager.QueryStatus("VESK_MaintenanceService").State, platform::ServiceState::Running);
  EXPECT_TRUE(test::accepts(inst.port));
  EXPECT_TRUE(guardianEntryExists());

  manager.Stop("VESK_MaintenanceService");
  const auto stopEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (manager.QueryStatus("VESK_MaintenanceService").State != platform::ServiceState::Stopped &&
         std::chrono::steady_clock::now() < stopEnd)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(manager.QueryStatus("VESK_MaintenanceService").State, platform::ServiceState::Stopped);
  EXPECT_FALSE(test::accepts(inst.port));

  EXPECT_EQ(inst.run({"/uninstall", "/silent"}), 0);
  EXPECT_FALSE(manager.Exists("VESK_MaintenanceService"));
  EXPECT_FALSE(guardianEntryExists());
}

// A raw loopback connection that sends nothing (a descriptor of its own, nothing else).
int idleConnection(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool answersVersion(uint16_t port) {
  try {
    auto conn = platform::TTcpConnection::Connect("127.0.0.1", port, std::chrono::milliseconds(1000));
    conn->LargeStream = true;
    conn->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    TIdIOHandlerHelper io(*conn);
    io.WriteSignature();
    if (io.ReadInt64() != CMD_OK) return false;
    io.WriteInt64(51);
    if (io.ReadInt64() != CMD_OK || io.ReadInt64() != CMD_END) return false;
    return !io.ReadString().empty();
  } catch (const std::exception &) {
    return false;
  }
}

// Connections that send nothing, far more than the descriptors the program may open: it refuses
// what it cannot take, goes on, and serves again once they are gone.
TEST(HostFlood, IdleConnectionsBeyondTheDescriptorLimitLeaveTheServiceRunning) {
  Installation inst;
  inst.saveSettings();
  inst.launcher = {"/usr/bin/prlimit", "--nofile=64:64", "--"};
  inst.start();
  ASSERT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());
  ASSERT_TRUE(answersVersion(inst.port));
  std::vector<int> flood;
  for (int i = 0; i < 300; ++i)
    if (const int fd = idleConnection(inst.port); fd >= 0) flood.push_back(fd);
  EXPECT_EQ(flood.size(), 300u);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(inst.running()) << test::readFile(inst.output());
  for (const int fd : flood)
    ::close(fd);
  bool served = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!served && inst.running() && std::chrono::steady_clock::now() < end)
    served = answersVersion(inst.port);
  EXPECT_TRUE(served);
  EXPECT_TRUE(inst.running()) << test::readFile(inst.output());
}

// "--nofile=<soft>:<hard>" for prlimit: a low soft limit under this process's hard one, which the
// program raises at its start.
std::string lowSoftDescriptorLimit() {
  rlimit files{};
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  return "--nofile=512:" + std::to_string(files.rlim_max);
}

// This process holds many sockets at once too.
void raiseOwnDescriptorLimit() {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  EXPECT_GE(files.rlim_cur, 1100u) << "the test needs 1100 descriptors";
}

// The program started with 512 descriptors (which it raises at its start), listening.
void startWithFewDescriptors(Installation &inst) {
  raiseOwnDescriptorLimit();
  inst.saveSettings();
  inst.launcher = {"/usr/bin/prlimit", lowSoftDescriptorLimit(), "--"};
  inst.start();
  ASSERT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());
}

// Sends the command number and reads the service's CMD_OK for it.
bool commandAccepted(int fd, int64_t command) {
  int64_t ok = 0;
  return ::send(fd, &command, sizeof command, MSG_NOSIGNAL) == ssize_t(sizeof command) &&
         ::recv(fd, &ok, sizeof ok, MSG_WAITALL) == ssize_t(sizeof ok) && ok == CMD_OK;
}

// A session after the identity check, before its command number; -1 when it was refused.
int sessionAtCommand(uint16_t port) {
  const int fd = idleConnection(port);
  if (fd < 0) return -1;
  std::string hello;
  {
    platform::TMemoryIOHandler out;
    TIdIOHandlerHelper io(out);
    io.WriteSignature();
    hello = out.Output();
  }
  int64_t reply = 0;
  if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != ssize_t(hello.size()) ||
      ::recv(fd, &reply, sizeof reply, MSG_WAITALL) != ssize_t(sizeof reply) || reply != CMD_OK) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// 500 sessions open at once, each asking for the version: the program started with 512 descriptors
// raises its limit and serves every one.
TEST(HostFlood, FiveHundredConcurrentSessionsAreAllServed) {
  Installation inst;
  startWithFewDescriptors(inst);
  if (HasFatalFailure()) return;
  std::vector<int> sessions;
  for (int i = 0; i < 500; ++i)
    sessions.push_back(sessionAtCommand(inst.port));
  int served = 0;
  for (const int fd : sessions) {
    int64_t end = 0;
    if (fd >= 0 && commandAccepted(fd, 51) &&
        ::recv(fd, &end, sizeof end, MSG_WAITALL) == ssize_t(sizeof end) && end == CMD_END)
      ++served;
  }
  for (const int fd : sessions)
    if (fd >= 0) ::close(fd);
  EXPECT_EQ(served, 500);
  EXPECT_TRUE(inst.running()) << test::readFile(inst.output());
}

// 256 uploads (16) from one address that send their command number and then nothing: a fresh
// client is served at once, and each stalled request is closed once its values have not come for a
// minute.
TEST(HostFlood, StalledUploadsLockNoOtherClientOutAndAreClosedAfterAMinute) {
  Installation inst;
  startWithFewDescriptors(inst);
  if (HasFatalFailure()) return;
  std::vector<int> stalled;
  for (int i = 0; i < 256; ++i) {
    const int fd = sessionAtCommand(inst.port);
    if (fd >= 0 && commandAccepted(fd, 16))
      stalled.push_back(fd);
    else if (fd >= 0)
      ::close(fd);
  }
  ASSERT_EQ(stalled.size(), 256u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(answersVersion(inst.port)) << "a fresh client is locked out";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // The server ends each stalled request: the socket reads the end (or a reset) within the minute
  // and a little more, and not long before it.
  size_t closed = 0;
  for (const int fd : stalled) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + std::chrono::seconds(90) -
                                                                            std::chrono::steady_clock::now());
    if (::poll(&p, 1, int(std::max<int64_t>(left.count(), 0))) == 1) ++closed;
  }
  EXPECT_EQ(closed, 256u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
  for (const int fd : stalled)
    ::close(fd);
  EXPECT_TRUE(answersVersion(inst.port));
  EXPECT_TRUE(inst.running()) << test::readFile(inst.output());
}

} // namespace
