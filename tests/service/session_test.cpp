// Requests end to end over loopback: identity and address checks, the command frame with its
// exception classes, and the commands that need no database.

#include "config/SettingsFile.h"
#include "protocol_support.h"
#include "service/TDSServer_Custom.h"
#include "service/TDSServer_Information.h"
#include "service/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/VESK_Maintenance.Tools.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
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

TEST_F(SessionTest, TheAddressCheckFollowsTheSettingsFile) {
  struct Case {
    const char *name;
    std::function<void()> prepare;
    bool allowed;
  };
  std::vector<Case> cases = {
      {"missing file keeps the defaults", [&] { fs::remove(settingsFile_); }, true},
      {"allow-all flag", [&] { saveSettings([](auto &s) { s.IPRangeList.SetAllowAll(true); }); }, true},
      {"range holding the peer",
       [&] {
         saveSettings([](auto &s) {
           s.IPRangeList.SetAllowAll(false);
           s.IPRangeList.Clear();
           auto &r = s.IPRangeList.NewItem();
           r.FromIP = config::TIPV4Address::FromString("127.0.0.0");
           r.ToIP = config::TIPV4Address::FromString("127.0.0.9");
         });
       },
       true},
      {"range without the peer",
       [&] {
         saveSettings([](auto &s) {
           s.IPRangeList.SetAllowAll(false);
           s.IPRangeList.Clear();
           auto &r = s.IPRangeList.NewItem();
           r.FromIP = config::TIPV4Address::FromString("192.168.1.1");
           r.ToIP = config::TIPV4Address::FromString("192.168.1.30");
         });
       },
       false},
      {"unreadable file refuses everyone", [&] { test::writeFile(settingsFile_, std::string(40, '\x7F')); },
       false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    auto conn = connect(); // a new connection thread reads the settings afresh
    TIdIOHandlerHelper io(*conn);
    io.WriteSignature();
    if (c.allowed) {
      EXPECT_EQ(io.ReadInt64(), CMD_OK);
    } else {
      EXPECT_EQ(io.ReadInt64(), CMD_ERROR);
      EXPECT_EQ(io.ReadString(), "Ihre IP(127.0.0.1) wurde vom Wartungsdienst nicht akzeptiert.\r\n");
      expectClosed(*conn);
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
      {"C, no failure", TCommandExcClass::C, false, end + str("done"), false},
      {"C, failure: the failure value, serving on", TCommandExcClass::C, true, end + str("0.0.0.0"), false},
      {"F, failure: the value so far, then the end", TCommandExcClass::F, true, end + str("so far"), true},
      {"N, failure: nothing more", TCommandExcClass::N, true, "", true},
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
                   io, TCommandExcClass::C, false, false,
                   [](bool &) { throw ETcpError(ETcpError::Reason::TooLarge, "too large"); },
                   [](TIdIOHandlerHelper &w, const bool &v) { w.WriteBoolean(v); }),
               ETcpError);
  EXPECT_EQ(h.Output(), "");
}
