// The client component against our own maintenance server on loopback, for the commands the server
// serves without a database: file transfer both ways, file checks, alias targets, host lookup,
// version, credentials, machine identity, a command the server does not serve, and refusal.

#include "client_support.h"
#include "config/VESK_Maintenance.Classes.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/VESK_Maintenance.VYRHost.h"
#include "service/client/VESK_Maintenance.Service.Client.h"
#include "service/jobs/TDSServer_Custom.h"
#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vesk;
using namespace vesk::service;
namespace fs = std::filesystem;

namespace {

class ClientEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    env_.Save([](config::TSettingsFile &s) {
      s.User.SetUserName("SYSDBA");
      s.User.SetPassWord("Pass wört");
      s.WriteAccessUser.SetPassWord("schreiben");
    });
    server_.OnExecute = [](platform::TTcpConnection &c) { TBackupServer_Session::ServeRequest(c); };
    server_.Listen("127.0.0.1", 0);
    client_->SetServer("127.0.0.1");
    client_->SetPort(server_.Port());
    client_->SetOnConnectionError([this](void *) { events_.push_back("connection error"); });
    client_->SetOnAccessDenied([this](void *, const std::string &m) { events_.push_back("denied " + m); });
  }
  void TearDown() override { server_.Stop(); }

  test::ClientEnvironment env_;
  platform::TTcpServer server_;
  base::TComponentPtr<TVESK_MaintenanceServices> client_{
      base::NewComponent<TVESK_MaintenanceServices>(nullptr)};
  std::vector<std::string> events_;
};

} // namespace

TEST_F(ClientEndToEnd, FilesTravelBothWaysAndAMissingFileFailsOnlyItsOwnCall) {
  const fs::path local = env_.dir() / "local.bin";
  std::string content(700000, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7);
  test::writeFile(local, content);
  const fs::path onServer = env_.dir() / "server side.bin";

  EXPECT_TRUE(client_->UploadFile(local.string(), onServer.string()));
  EXPECT_EQ(test::readFile(onServer), content);
  EXPECT_TRUE(client_->DBFileExists(onServer.string()));
  EXPECT_FALSE(client_->DBFileExists((env_.dir() / "nothing").string()));

  const fs::path back = env_.dir() / "back.bin";
  EXPECT_TRUE(client_->DownloadFile(onServer.string(), back.string()));
  EXPECT_EQ(test::readFile(back), content);
  platform::TMemoryStream stream(std::string("head:"));
  stream.Seek(0, platform::SeekOrigin::End);
  EXPECT_TRUE(client_->DownloadFile(onServer.string(), stream));
  EXPECT_EQ(stream.DataString(), "head:" + content);

  // The service cannot open the file: it answers False where the content would be.
  test::writeFile(back, "mine");
  EXPECT_FALSE(client_->DownloadFile((env_.dir() / "missing.bin").string(), back.string()));
  EXPECT_EQ(test::readFile(back), "mine");
  platform::TMemoryStream untouched(std::string("x"));
  EXPECT_FALSE(client_->DownloadFile((env_.dir() / "missing.bin").string(), untouched));
  EXPECT_EQ(untouched.DataString(), "x");

  // A target the service cannot create (a path through a regular file) fails the upload.
  EXPECT_FALSE(client_->UploadFile(local.string(), (local / "below").string()));
  EXPECT_TRUE(client_->ClearAliasList()) << "the server serves on after every failure";
  EXPECT_TRUE(events_.empty());
}

TEST_F(ClientEndToEnd, ServerLevelCommandsAnswerWhatTheServerHolds) {
  EXPECT_TRUE(client_->ClearAliasList());
  EXPECT_TRUE(client_->AddAliasToAliasList("Tagessicherung"));
  EXPECT_EQ(client_->IPFromHost("localhost"), "127.0.0.1");
  EXPECT_EQ(client_->ServerVersion(), TDSServer_Custom::ServerVersion());
  EXPECT_EQ(client_->DBUserName(), "SYSDBA");
  EXPECT_EQ(client_->DBUserPW(), "Pass wört");
  EXPECT_EQ(client_->WriteAccessPW(), "schreiben");
  EXPECT_EQ(client_->GetMachineGUID(), TGlobals::MachineGUID());
  EXPECT_FALSE(client_->CreateBilanzDB("/data/x.fdb", true)) << "27 is not served";
  EXPECT_TRUE(events_.empty());

  // The machine-identity comparison of the tools runs through this client once it is installed:
  // our own server is here.
  const std::string connection = "127.0.0.1/" + std::to_string(server_.Port() - 5) + ":/data/VYR.FDB";
  TVESK_Maintenance_Tools::SetRemoteMachineGUIDReader({});
  EXPECT_THROW(VYRDatabaseIsHere(connection), EMaintenanceTools);
  TVESK_MaintenanceServices::InstallMachineGUIDReader();
  EXPECT_TRUE(VYRDatabaseIsHere(connection));
}

TEST_F(ClientEndToEnd, ARefusedAddressReachesOnAccessDenied) {
  env_.Save([](config::TSettingsFile &s) {
    s.IPRangeList.SetAllowAll(false);
    s.IPRangeList.Clear();
    auto &r = s.IPRangeList.NewItem();
    r.FromIP = config::TIPV4Address::FromString("10.0.0.1");
    r.ToIP = config::TIPV4Address::FromString("10.0.0.9");
  });
  EXPECT_EQ(client_->GetMachineGUID(), "n/a");
  EXPECT_EQ(events_, (std::vector<std::string>{"denied Ihre IP(127.0.0.1) wurde vom Wartungsdienst nicht "
                                               "akzeptiert.\r\n"}));
}
