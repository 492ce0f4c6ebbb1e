// Firebird users through the security service of the real test server, with the settings' user.

#include "config/SettingsFile.h"
#include "platform/KeyTexts.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"
#include "service/VESK_Maintenance.Tools.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

using namespace vesk;
using namespace vesk::service;

namespace {

// Adds and deletes users on a real Firebird server, logging in with the user from the settings
// file. SetUp saves that file and keeps the server's address; run then starts a thread, sets the
// address there and calls the body. A test that needs other credentials overwrites the file before
// it calls run.
class ServerActionUsers : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("VESK_KEYFILE", (dir / "keys.conf").c_str(), 1);
    const auto fb = test::firebirdServer();
    config::TSettingsFile settings;
    settings.User.SetUserName(fb.user);
    settings.User.SetPassWord(fb.password);
    settings.SaveToFile(dir / "DSSettings.dat");
    TGlobals::SetDSSettingsFile((dir / "DSSettings.dat").string());
    host = fb.host;
    port = fb.port;
  }
  void TearDown() override { TGlobals::SetDSSettingsFile(""); }
  // On a fresh thread, which reads the settings afresh, pointed at the test server.
  void run(const std::function<void()> &body) {
    std::thread t([&] {
      // Must come before the body, so that its calls go to the test server.
      TDSServer_Custom::DSServerInfo().SetServerName(host);
      TDSServer_Custom::DSServerInfo().SetPort(port);
      body();
    });
    t.join();
  }
  test::TempDir dir{"users"};
  std::string host;
  int32_t port = 3050;
};

TEST_F(ServerActionUsers, AddAndDeleteReportOnlyThroughTheResult) {
  std::string name = test::uniqueName("VESKU");
  // Hyphens are not allowed in an unquoted Firebird name, and older servers take at most 31
  // characters.
  std::replace(name.begin(), name.end(), '-', '_');
  name = name.substr(0, 31);
  run([&] {
    EXPECT_TRUE(TDSServer_ServerActions::AddUser(name, "First", "", "Last", "pw12345"));
    EXPECT_FALSE(TDSServer_ServerActions::AddUser(name, "", "", "", "pw12345")); // exists already
    EXPECT_TRUE(TDSServer_ServerActions::DeleteUser(name));
    EXPECT_FALSE(TDSServer_ServerActions::DeleteUser(name)); // gone
  });
}

TEST_F(ServerActionUsers, WrongServiceCredentialsGiveFalse) {
  config::TSettingsFile settings;
  settings.User.SetUserName("SYSDBA");
  settings.User.SetPassWord("not the password");
  // Replaces the file SetUp wrote, at the same path, so the thread logs in with the wrong
  // password; the refusal must arrive as false.
  settings.SaveToFile(dir / "DSSettings.dat");
  run([] { EXPECT_FALSE(TDSServer_ServerActions::AddUser("VESK_NEVER", "", "", "", "pw")); });
}

TEST_F(ServerActionUsers, InternalUserPasswordIsAStableConfigurationValue) {
  const std::string first = TDSServer_ServerActions::InternalUserPassword();
  EXPECT_EQ(first.size(), 8u);
  // The second call must return the stored value, not a new one.
  EXPECT_EQ(TDSServer_ServerActions::InternalUserPassword(), first);
  EXPECT_NE(test::readFile(dir / "keys.conf").find("InternalUserPassword="), std::string::npos);
}

} // namespace
