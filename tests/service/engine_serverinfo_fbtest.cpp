// The settings object's questions to the local Firebird server: its version and implementation
// through the server-properties service, as the database user of the settings.

#include "platform/fb/IBError.h"
#include "service/jobs/TDSServer_Information.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

using namespace vesk;
using namespace vesk::service;

namespace {

struct ServerInfo : ::testing::Test {
  test::TempDir tmp{"engine-serverinfo"};
  test::FirebirdServer server = test::firebirdServer();
  // No settings file: the defaults, with the test server's user put in.
  TDSServer_Information info{tmp / "DSSettings.dat"};

  void SetUp() override {
    info.SetServerName(server.host);
    info.SetPort(server.port);
    info.User().SetUserName(server.user);
    info.User().SetPassWord(server.password);
  }
};

// A loopback port on which nothing listens.
uint16_t closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
  ::close(fd); // bound, never listening: connections are refused
  return ntohs(addr.sin_port);
}

} // namespace

TEST_F(ServerInfo, VersionAndImplementationComeFromTheServer) {
  EXPECT_EQ(info.FullServerName(), server.host + "/" + std::to_string(server.port));
  const std::string version = info.ServerVersion();
  // "LI-V3.0.11.33703 Firebird 3.0": platform, dotted build number, product.
  int a = -1, b = -1, c = -1, d = -1;
  const auto v = version.find('V');
  ASSERT_NE(v, std::string::npos) << version;
  EXPECT_EQ(std::sscanf(version.c_str() + v, "V%d.%d.%d.%d", &a, &b, &c, &d), 4) << version;
  EXPECT_NE(version.find(" Firebird "), std::string::npos) << version;
  const std::string implementation = info.ServerImplementation();
  EXPECT_NE(implementation.find("Firebird"), std::string::npos) << implementation;
  // Asked again each time, over a fresh attachment.
  EXPECT_EQ(info.ServerVersion(), version);
}

TEST_F(ServerInfo, AWrongPasswordRaisesWithoutShowingIt) {
  const std::string wrong = "Wr0ng-" + test::uniqueName("pw");
  info.User().SetPassWord(wrong);
  try {
    info.ServerVersion();
    FAIL() << "a refused login must raise";
  } catch (const fb::EIBError &e) {
    EXPECT_EQ(std::string(e.what()).find(wrong), std::string::npos) << e.what();
  }
  // The right password works again on the same object.
  info.User().SetPassWord(server.password);
  EXPECT_FALSE(info.ServerImplementation().empty());
}

TEST_F(ServerInfo, AnUnreachableServerRaises) {
  info.SetPort(closedPort());
  EXPECT_THROW(info.ServerVersion(), fb::EIBError);
  EXPECT_THROW(info.ServerImplementation(), fb::EIBError);
}
