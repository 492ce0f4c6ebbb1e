// Requests end to end over loopback: identity and address checks, the command frame with its
// exception classes, and the commands that need no database.

#include "config/SettingsFile.h"
#include "platform/ServerFiles.h"
#include "protocol_support.h"
#include "service/jobs/TDSServer_Custom.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/VESK_Maintenance.Tools.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

using namespace vesk;
using namespace vesk::service;
using platform::ETcpError;
namespace fs = std::filesystem;

namespace {

// A maintenance server on loopback whose threads read the fixture's settings file.
class SessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    settingsFile_ = dir_ / "DSSettings.dat";
    TGlobals::SetDSSettingsFile(settingsFile_.string());
    server_.OnExecute = [](platform::TTcpConnection &c) { TBackupServer_Session::ServeRequest(c); };
    server_.Listen("127.0.0.1", 0);
  }
  void TearDown() override {
    server_.Stop();
    TGlobals::SetDSSettingsFile("");
  }

  void saveSettings(const std::function<void(config::TSettingsFile &)> &edit) {
    config::TSettingsFile s;
    edit(s);
    s.SaveToFile(settingsFile_);
  }

  std::unique_ptr<platform::TTcpConnection> connect() {
    auto c = platform::TTcpConnection::Connect("127.0.0.1", server_.Port());
    c->LargeStream = true;
    return c;
  }

  // Identity and command number; expects both accepted.
  void start(platform::TTcpConnection &c, int64_t command) {
    TIdIOHandlerHelper io(c);
    io.WriteSignature();
    ASSERT_EQ(io.ReadInt64(), CMD_OK);
    io.WriteInt64(command);
    ASSERT_EQ(io.ReadInt64(), CMD_OK);
  }

  // Command 16 with a whole content; its reply.
  bool upload(platform::TTcpConnection &c, const fs::path &path, const std::string &content) {
    TIdIOHandlerHelper io(c);
    start(c, 16);
    io.WriteString(path.string());
    platform::TMemoryStream stream(content);
    io.WriteStream(stream);
    EXPECT_EQ(io.ReadInt64(), CMD_END);
    return io.ReadBoolean();
  }

  static void expectClosed(platform::TTcpConnection &c) {
    uint8_t b;
    try {
      c.ReadBytes(&b, 1);
      ADD_FAILURE() << "connection still open";
    } catch (const ETcpError &) {
    }
  }

  test::TempDir dir_;
  fs::path settingsFile_;
  platform::TTcpServer server_;
};

} // namespace

TEST_F(SessionTest, AWrongIdentityIsRefusedAndTheCommandNeverRead) {
  auto c = connect();
  TIdIOHandlerHelper io(*c);
  io.WriteGUID(platform::TGUID::Create());
  io.WriteInt64(51);
  EXPECT_EQ(io.ReadInt64(), CMD_ERROR);
  EXPECT_EQ(io.ReadString(), "Ungültige Signatur.\r\n");
  expectClosed(*c);
}

TEST_F(SessionTest, UnknownNumbersGetUnsupportedAndTheConnectionServesOn) {
  auto c = connect();
  TIdIOHandlerHelper io(*c);
  for (int64_t command : {27, 1001, 0, -5, 1002}) {
    SCOPED_TRACE(command);
    io.WriteSignature();
    ASSERT_EQ(io.ReadInt64(), CMD_OK);
    io.WriteInt64(command);
    EXPECT_EQ(io.ReadInt64(), CMD_UNSUPPORTED);
  }
  start(*c, 51);
  EXPECT_EQ(io.ReadInt64(), CMD_END);
  EXPECT_EQ(io.ReadString(), TDSServer_Custom::ServerVersion());
}

// The first reply to a correct identity from a peer at this address (1 admitted, 2 refused), on a
// thread of its own, which reads the settings afresh.
static int64_t firstReplyTo(const std::string &peer, std::string &reason) {
  std::string request;
  {
    platform::TMemoryIOHandler out;
    TIdIOHandlerHelper(out).WriteSignature();
    request = out.Output();
  }
  platform::TMemoryIOHandler conn(request, peer);
  conn.LargeStream = true;
  std::thread([&] {
    try {
      TBackupServer_Session::ServeRequest(conn);
    } catch (const ETcpError &) {
      // An admitted peer's request ends at the missing command number.
    }
  }).join();
  platform::TMemoryIOHandler reply(conn.Output());
  TIdIOHandlerHelper io(reply);
  const int64_t code = io.ReadInt64();
  if (code == CMD_ERROR) reason = io.ReadString();
  return code;
}

TEST_F(SessionTest, TheAddressCheckFollowsTheSettingsFile) {
  struct Case {
    const char *name;
    std::function<void()> prepare;
    bool loopbackAllowed, otherAllowed; // 127.0.0.1 over a socket, 192.168.1.20
  };
  auto range = [](const char *from, const char *to) {
    return [=](config::TSettingsFile &s) {
      s.IPRangeList.SetAllowAll(false);
      s.IPRangeList.Clear();
      auto &r = s.IPRangeList.NewItem();
      r.FromIP = config::TIPV4Address::FromString(from);
      r.ToIP = config::TIPV4Address::FromString(to);
    };
  };
  std::vector<Case> cases = {
      {"missing file admits loopback only", [&] { fs::remove(settingsFile_); }, true, false},
      {"allow-all flag", [&] { saveSettings([](auto &s) { s.IPRangeList.SetAllowAll(true); }); }, true, true},
      {"range holding the loopback peer", [&] { saveSettings(range("127.0.0.0", "127.0.0.9")); }, true,
       false},
      {"range holding the other peer only", [&] { saveSettings(range("192.168.1.1", "192.168.1.30")); },
       false, true},
      {"unreadable file admits loopback only",
       [&] { test::writeFile(settingsFile_, std::string(40, '\x7F')); }, true, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    auto conn = connect(); // a new connection thread reads the settings afresh
    TIdIOHandlerHelper io(*conn);
    io.WriteSignature();
    if (c.loopbackAllowed) {
      EXPECT_EQ(io.ReadInt64(), CMD_OK);
    } else {
      EXPECT_EQ(io.ReadInt64(), CMD_ERROR);
      EXPECT_EQ(io.ReadString(), "Ihre IP(127.0.0.1) wurde vom Wartungsdienst nicht akzeptiert.\r\n");
      expectClosed(*conn);
    }
    std::string reason;
    EXPECT_EQ(firstReplyTo("192.168.1.20", reason), c.otherAllowed ? CMD_OK : CMD_ERROR);
    if (!c.otherAllowed) {
      EXPECT_EQ(reason, "Ihre IP(192.168.1.20) wurde vom Wartungsdienst nicht akzeptiert.\r\n");
    }
  }
}

TEST_F(SessionTest, Command15SendsAFileOrAnswersFalseWithoutOne) {
  test::writeFile(dir_ / "server.txt", "server side");
  auto c = connect();
  TIdIOHandlerHelper io(*c);
  start(*c, 15);
  io.WriteString((dir_ / "server.txt").string());
  platform::TMemoryStream got;
  io.ReadStream(&got);
  EXPECT_EQ(got.DataString(), "server side");
  EXPECT_EQ(io.ReadInt64(), CMD_END);
  EXPECT_TRUE(io.ReadBoolean());

  start(*c, 15);
  io.WriteString((dir_ / "missing.txt").string());
  EXPECT_EQ(io.ReadInt64(), CMD_END) << "no File before the end marker";
  EXPECT_FALSE(io.ReadBoolean());
}

TEST_F(SessionTest, Command16StoresAFileAndStaysInStepWhenItCannotBeCreated) {
  test::writeFile(dir_ / "plain", "x");
  test::writeFile(dir_ / "stored.txt", "an older and longer content");
  auto c = connect();
  TIdIOHandlerHelper io(*c);
  struct Case {
    fs::path path;
    bool stored;
  };
  for (const Case &k : {Case{dir_ / "stored.txt", true}, Case{dir_ / "plain" / "x.txt", false},
                        Case{dir_ / "second.txt", true}}) {
    SCOPED_TRACE(k.path.string());
    start(*c, 16);
    io.WriteString(k.path.string());
    platform::TMemoryStream content("client content");
    io.WriteStream(content);
    EXPECT_EQ(io.ReadInt64(), CMD_END);
    EXPECT_EQ(io.ReadBoolean(), k.stored);
    if (k.stored) {
      EXPECT_EQ(test::readFile(k.path), "client content");
    }
  }
}

// An upload never destroys the file it replaces: the old content stays until every byte arrived,
// nothing is allocated for an announced size, and no half-written file is left behind.
TEST_F(SessionTest, Command16ReplacesAFileOnlyWithACompleteUpload) {
  const fs::path target = dir_ / "kept.txt";
  test::writeFile(target, "the old content");
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_.path()))
      if (e.path().filename() != "kept.txt" && e.path().filename() != "DSSettings.dat")
        names.push_back(e.path().filename().string());
    return names;
  };
  struct Case {
    const char *name;
    int64_t announced;
    std::string sent;
  };
  for (const Case &k : {Case{"cut after some bytes", 1000, "only a part"},
                        Case{"one TiB announced", int64_t(1) << 40, "x"}}) {
    SCOPED_TRACE(k.name);
    auto c = connect();
    TIdIOHandlerHelper io(*c);
    start(*c, 16);
    io.WriteString(target.string());
    uint8_t size[8];
    for (int i = 0; i < 8; ++i)
      size[i] = static_cast<uint8_t>(static_cast<uint64_t>(k.announced) >> (56 - 8 * i));
    c->WriteBytes(size, 8);
    c->WriteBytes(k.sent.data(), k.sent.size());
    c->Close();
    // The server notices the cut and ends the connection; then nothing but the old file is there.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_.ConnectionCount() > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(test::readFile(target), "the old content");
  }
  // A complete upload replaces it, as a data file for the database server's group.
  auto c = connect();
  EXPECT_TRUE(upload(*c, target, "new"));
  EXPECT_EQ(test::readFile(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, platform::ServerGroup());
}

// A FIFO blocked the connection thread for good (and with it the service's stop).
TEST_F(SessionTest, Commands15And16TouchOnlyRegularFiles) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder");
  auto c = connect();
  TIdIOHandlerHelper io(*c);
  for (const fs::path &path : {fifo, dir_ / "folder", fs::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    start(*c, 15);
    io.WriteString(path.string());
    EXPECT_EQ(io.ReadInt64(), CMD_END);
    EXPECT_FALSE(io.ReadBoolean());
    EXPECT_FALSE(upload(*c, path, "client content"));
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  // A NUL in the path would cut it short at the system call.
  test::writeFile(dir_ / "short", "short");
  start(*c, 15);
  io.WriteString((dir_ / "short").string() + std::string("\0.txt", 5));
  EXPECT_EQ(io.ReadInt64(), CMD_END);
  EXPECT_FALSE(io.ReadBoolean());
}

TEST_F(SessionTest, ARefusedSizeEndsThatConnectionOnly) {
  auto bystander = connect();
  auto c = connect();
  TIdIOHandlerHelper io(*c);
  start(*c, 6);
  const char hugeString[] = {0x7F, 0x00, 0x00, 0x00};
  c->WriteBytes(hugeString, 4);
  expectClosed(*c);

  auto d = connect();
  TIdIOHandlerHelper dio(*d);
  start(*d, 16);
  dio.WriteString((dir_ / "huge.bin").string());
  const char hugeStream[] = {0x7F, 0x7F, 0, 0, 0, 0, 0, 0};
  d->WriteBytes(hugeStream, 8);
  expectClosed(*d);

  start(*bystander, 57);
  TIdIOHandlerHelper bio(*bystander);
  bio.WriteString(settingsFile_.string());
  EXPECT_EQ(bio.ReadInt64(), CMD_END);
  EXPECT_FALSE(bio.ReadBoolean());
}

// A peer that holds a connection without sending its identity and command number is cut off; a
// request that got its command number in time runs as long as it takes.
TEST_F(SessionTest, APeerThatSaysNothingIsClosedAfterTheGraceTime) {
  TBackupServer_Session::SetLoginGraceTime(std::chrono::milliseconds(400));
  auto silent = connect();
  auto halfway = connect();
  TIdIOHandlerHelper hio(*halfway);
  hio.WriteSignature();
  EXPECT_EQ(hio.ReadInt64(), CMD_OK);
  auto served = connect();
  TIdIOHandlerHelper sio(*served);
  start(*served, 6);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  sio.WriteString("late but fine");
  EXPECT_EQ(sio.ReadInt64(), CMD_END);
  EXPECT_TRUE(sio.ReadBoolean());
  expectClosed(*silent);
  expectClosed(*halfway);
  TBackupServer_Session::SetLoginGraceTime(TBackupServer_Session::LoginGraceTime);
}

// Command 6's list lives as long as the connection: it is bounded, and refuses more with a line.
TEST_F(SessionTest, Command6RefusesTargetsBeyondItsLimit) {
  auto c = connect();
  TIdIOHandlerHelper io(*c);
  auto add = [&](const std::string &alias, std::vector<std::string> &lines) {
    start(*c, 6);
    io.WriteString(alias);
    for (int64_t code; (code = io.ReadInt64()) != CMD_END;) {
      EXPECT_EQ(code, CB_CODE_GBAKPROGRESS);
      lines.push_back(io.ReadString());
    }
    return io.ReadBoolean();
  };
  std::vector<std::string> lines;
  for (size_t i = 0; i < TBackupServer_Session::MaxExtraTargets; ++i)
    ASSERT_TRUE(add("alias" + std::to_string(i), lines));
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(add("one too many", lines));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Zusätzliches Sicherungsziel abgelehnt"), std::string::npos) << lines[0];
  start(*c, 5);
  EXPECT_EQ(io.ReadInt64(), CMD_END);
  EXPECT_TRUE(io.ReadBoolean());
  lines.clear();
  EXPECT_FALSE(add(std::string(TBackupServer_Session::MaxExtraTargetBytes + 1, 'x'), lines));
  EXPECT_TRUE(add("after clearing", lines));
}

// Strings on their way in share one budget over all connections: one beyond it is refused (and its
// connection ended) before its content is read; the budget comes back when a string is in.
// The process-wide budget of Strings being received, set for one test and put back however it ends.
class StringBudgetScope {
public:
  explicit StringBudgetScope(int64_t bytes) : before_(TIdIOHandlerHelper::StringBudget()) {
    TIdIOHandlerHelper::SetStringBudget(bytes);
  }
  ~StringBudgetScope() { TIdIOHandlerHelper::SetStringBudget(before_); }
  StringBudgetScope(const StringBudgetScope &) = delete;
  StringBudgetScope &operator=(const StringBudgetScope &) = delete;

private:
  int64_t before_;
};

// The pushed lines of a command and its Boolean reply.
std::pair<std::vector<std::string>, bool> readLinesAndReply(TIdIOHandlerHelper &io) {
  std::vector<std::string> lines;
  for (int64_t code; (code = io.ReadInt64()) != CMD_END;) {
    EXPECT_EQ(code, CB_CODE_GBAKPROGRESS);
    lines.push_back(io.ReadString());
  }
  const bool reply = io.ReadBoolean();
  return {lines, reply};
}

TEST_F(SessionTest, StringsInFlightShareOneBudget) {
  const StringBudgetScope budget(1024 * 1024);
  constexpr uint32_t size = 700 * 1024;
  auto announce = [&](platform::TTcpConnection &c) {
    start(c, 6);
    const uint8_t prefix[4] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
    c.WriteBytes(prefix, 4);
  };
  // The alias is read whole and then refused for its length (more than the extra targets may hold).
  const auto expectReadAndRefused = [](TIdIOHandlerHelper &io) {
    const auto [lines, reply] = readLinesAndReply(io);
    EXPECT_FALSE(reply);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Zusätzliches Sicherungsziel abgelehnt"), std::string::npos) << lines[0];
  };
  ASSERT_GT(size, TBackupServer_Session::MaxExtraTargetBytes);
  auto first = connect();
  announce(*first);
  first->WriteBytes(std::string(1000, 'a').data(), 1000);
  // The first connection holds its share once the server has read the size.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (TIdIOHandlerHelper::StringsInFlight() < size && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(TIdIOHandlerHelper::StringsInFlight(), size);
  auto second = connect();
  announce(*second);
  expectClosed(*second);
  first->WriteBytes(std::string(size - 1000, 'a').data(), size - 1000);
  TIdIOHandlerHelper fio(*first);
  expectReadAndRefused(fio);
  // The share went back with the first String: a third one of the same size is read.
  auto third = connect();
  TIdIOHandlerHelper tio(*third);
  start(*third, 6);
  tio.WriteString(std::string(size, 'c'));
  expectReadAndRefused(tio);
}

TEST_F(SessionTest, Command26ResolvesOrAnswersEmpty) {
  auto c = connect();
  TIdIOHandlerHelper io(*c);
  for (auto [host, address] : std::vector<std::pair<std::string, std::string>>{
           {"localhost", "127.0.0.1"}, {"127.0.0.7", "127.0.0.7"}, {"no-such-host.invalid", ""}}) {
    SCOPED_TRACE(host);
    start(*c, 26);
    io.WriteString(host);
    EXPECT_EQ(io.ReadInt64(), CMD_END);
    EXPECT_EQ(io.ReadString(), address);
  }
}

TEST_F(SessionTest, Commands54To56AnswerTheUsersEnciphered) {
  saveSettings([](auto &s) {
    s.User.SetUserName("MAINT");
    s.User.SetPassWord("db-secret");
    s.WriteAccessUser.SetPassWord("write-secret");
  });
  auto c = connect();
  TIdIOHandlerHelper io(*c);
  for (auto [command, expected] :
       std::vector<std::pair<int64_t, std::string>>{{54, "MAINT"}, {55, "db-secret"}, {56, "write-secret"}}) {
    SCOPED_TRACE(command);
    start(*c, command);
    EXPECT_EQ(io.ReadInt64(), CMD_END);
    std::string onWire = io.ReadString();
    EXPECT_EQ(onWire.find(expected), std::string::npos) << "sent in the clear";
    EXPECT_EQ(TVESK_Maintenance_Tools::DecryptString(onWire, ProtocolKeyText()), expected);
  }
}

TEST_F(SessionTest, Command57FollowsLinks) {
  test::writeFile(dir_ / "there", "");
  fs::create_symlink(dir_ / "there", dir_ / "link");
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  auto c = connect();
  TIdIOHandlerHelper io(*c);
  for (auto [name, exists] : std::vector<std::pair<const char *, bool>>{
           {"there", true}, {"link", true}, {"dangling", false}, {"nothing", false}}) {
    SCOPED_TRACE(name);
    start(*c, 57);
    io.WriteString((dir_ / name).string());
    EXPECT_EQ(io.ReadInt64(), CMD_END);
    EXPECT_EQ(io.ReadBoolean(), exists);
  }
}

TEST_F(SessionTest, Command1000AnswersTheMachineIdentity) {
  auto c = connect();
  TIdIOHandlerHelper io(*c);
  start(*c, 1000);
  EXPECT_EQ(io.ReadInt64(), CMD_END);
  std::string guid = io.ReadString();
  EXPECT_EQ(guid, TGlobals::MachineGUID());
  EXPECT_TRUE(platform::TGUID::FromString(guid).has_value());
}

// 5 and 6 change the serving thread's list only, so later requests of that connection see it.
TEST(SessionAliasNames, Commands5And6ChangeTheServingThreadsListOnly) {
  auto request = [](int64_t command, const std::string &arg) {
    platform::TMemoryIOHandler wire;
    std::string bytes;
    {
      platform::TMemoryIOHandler out;
      TIdIOHandlerHelper w(out);
      w.WriteSignature();
      w.WriteInt64(command);
      if (command == 6) w.WriteString(arg);
      bytes = out.Output();
    }
    return bytes;
  };
  std::string all = request(6, "stale") + request(5, "") + request(6, "A") + request(6, "B");
  platform::TMemoryIOHandler conn(all);
  conn.LargeStream = true;
  for (int i = 0; i < 4; ++i)
    TBackupServer_Session::ServeRequest(conn);
  EXPECT_EQ(TDSServer_Custom::DSServerInfo().AliasNames(), (std::vector<std::string>{"A", "B"}));
  std::vector<std::string> other{"x"};
  std::thread([&] { other = TDSServer_Custom::DSServerInfo().AliasNames(); }).join();
  EXPECT_TRUE(other.empty());
  // Each request answered 1, 1, 3, True.
  const std::string one = {1, 0, 0, 0, 0, 0, 0, 0}, three = {3, 0, 0, 0, 0, 0, 0, 0};
  std::string reply = one + one + three + std::string(1, '\x01');
  EXPECT_EQ(conn.Output(), reply + reply + reply + reply);
}

// The three exception classes of the command frame, byte for byte.
TEST(CommandFrame, ExceptionClassesDecideWhatIsStillSent) {
  struct Case {
    const char *name;
    TCommandExcClass exc;
    bool raises;
    std::string expected; // bytes after the body
    bool propagates;
  };
  const std::string end = {3, 0, 0, 0, 0, 0, 0, 0};
  auto str = [](const std::string &s) { return std::string{0, 0, 0, static_cast<char>(s.size())} + s; };
  std::vector<Case> cases = {
      {"ServeOn, no failure", TCommandExcClass::ServeOn, false, end + str("done"), false},
      {"ServeOn, failure: the failure value, serving on", TCommandExcClass::ServeOn, true,
       end + str("0.0.0.0"), false},
      {"ReplyAndClose, failure: the value so far, then the end", TCommandExcClass::ReplyAndClose, true,
       end + str("so far"), true},
      {"CloseAtOnce, failure: nothing more", TCommandExcClass::CloseAtOnce, true, "", true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    platform::TMemoryIOHandler h;
    TIdIOHandlerHelper io(h);
    bool propagated = false;
    try {
      RunCommand<std::string>(
          io, c.exc, "", "0.0.0.0",
          [&](std::string &r) {
            r = "so far";
            if (c.raises) throw std::runtime_error("engine failed");
            r = "done";
          },
          [](TIdIOHandlerHelper &w, const std::string &v) { w.WriteString(v); });
    } catch (const std::runtime_error &) {
      propagated = true;
    }
    EXPECT_EQ(h.Output(), c.expected);
    EXPECT_EQ(propagated, c.propagates);
  }
  // An error of the connection layer ends the connection whatever the class.
  platform::TMemoryIOHandler h;
  TIdIOHandlerHelper io(h);
  EXPECT_THROW(RunCommand<bool>(
                   io, TCommandExcClass::ServeOn, false, false,
                   [](bool &) { throw ETcpError(ETcpError::Reason::TooLarge, "too large"); },
                   [](TIdIOHandlerHelper &w, const bool &v) { w.WriteBoolean(v); }),
               ETcpError);
  EXPECT_EQ(h.Output(), "");
}

// The command table is what the service serves: each number of a row once, served by its unit's
// handler, and no number beyond the table.
TEST(CommandTable, TheServiceServesExactlyTheNumbersOfTheTable) {
  std::set<int64_t> codes;
  for (const TCommandTableRow &row : command_table::Rows)
    EXPECT_TRUE(codes.insert(row.Code).second) << row.Code << " twice in the table";
  const auto all = TCommandRegistry::AllUnits();
  for (int64_t code = -1; code <= 1100; ++code) {
    SCOPED_TRACE(code);
    const TCommandRegistry::TCommand *served = all->Find(code);
    ASSERT_EQ(served != nullptr, codes.count(code) == 1);
    if (served) {
      EXPECT_TRUE(served->Handler);
    }
  }
}

TEST(CommandRegistry, RefusesNumbersTheTableDoesNotGiveToTheUnit) {
  const TCommandHandler nothing = [](const TCommandContext &) {};
  struct Case {
    const char *name;
    TCommandUnit unit;
    std::vector<int64_t> codes;
  };
  const Case cases[] = {
      {"a number without a row", TCommandUnit::Session, {27}},
      {"a number of another unit", TCommandUnit::Session, {7}},
      {"a number twice", TCommandUnit::Database, {7, 7}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TCommandRegistry::TRow> rows;
    for (int64_t code : c.codes)
      rows.push_back({code, nothing});
    TCommandRegistry registry;
    EXPECT_THROW(registry.Add(c.unit, rows), std::logic_error);
  }
}

// Each handler gets the exception class of its table row; the numbers of units that a harness did
// not register (as the protocol fuzzer registers the session's unit only) answer CMD_UNSUPPORTED.
TEST(CommandRegistry, TheSessionServesWithTheClassOfTheRowAndOnlyRegisteredUnits) {
  struct Restore {
    ~Restore() { TBackupServer_Session::SetCommands(nullptr); }
  } restore;
  const TCommandHandler failing = [](const TCommandContext &c) {
    ServeCommand<bool>(c, false, [](bool &) { throw std::runtime_error("engine failed"); });
  };
  auto some = std::make_shared<TCommandRegistry>();
  some->Add(TCommandUnit::Session, {{26, failing}, {57, failing}, {1000, failing}});
  auto request = [](int64_t command) {
    platform::TMemoryIOHandler out;
    TIdIOHandlerHelper w(out);
    w.WriteSignature();
    w.WriteInt64(command);
    return out.Output();
  };
  auto code = [](int64_t v) { return std::string{char(v), 0, 0, 0, 0, 0, 0, 0}; };
  const std::string accepted = code(CMD_OK) + code(CMD_OK);
  struct Case {
    const char *name;
    std::shared_ptr<const TCommandRegistry> commands;
    int64_t command;
    std::string reply;
    bool endsConnection;
  };
  const Case cases[] = {
      {"26, class C: the failure value, serving on", some, 26, accepted + code(CMD_END) + '\0', false},
      {"57, class F: the value so far, then the end", some, 57, accepted + code(CMD_END) + '\0', true},
      {"1000, class N: nothing more", some, 1000, accepted, true},
      {"7, of a unit not registered", some, 7, code(CMD_OK) + code(CMD_UNSUPPORTED), false},
      {"51, a row the harness left out", some, 51, code(CMD_OK) + code(CMD_UNSUPPORTED), false},
      // Every unit again: 7 is accepted and waits for its database.
      {"7 with every unit", nullptr, 7, accepted, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TBackupServer_Session::SetCommands(c.commands);
    platform::TMemoryIOHandler conn(request(c.command));
    bool ended = false;
    try {
      TBackupServer_Session::ServeRequest(conn);
    } catch (const std::exception &) {
      ended = true;
    }
    EXPECT_EQ(conn.Output(), c.reply);
    EXPECT_EQ(ended, c.endsConnection);
  }
}
