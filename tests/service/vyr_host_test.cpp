// Where a VYR connection string's database is served and whether that is this machine, with the
// machine identity of the host answered by a reader in place of a maintenance service.
#include "platform/Guid.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/VESK_Maintenance.VYRHost.h"
#include "tests/service/archive_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace vesk::service;
using namespace vesk::test;

namespace {

class VYRHost : public ::testing::Test {
protected:
  void SetUp() override {
    TVESK_Maintenance_Tools::SetRemoteMachineGUIDReader([this](const std::string &host, int32_t port) {
      asked = TVYRServiceAddress{host, port};
      if (answer.empty()) throw EMaintenanceTools("Keine Verbindung");
      return answer;
    });
  }
  void TearDown() override { TVESK_Maintenance_Tools::SetRemoteMachineGUIDReader({}); }

  PrivateEnvironment env;
  std::string answer;
  std::optional<TVYRServiceAddress> asked;
};

struct Case {
  const char *connection;
  TVYRServiceAddress address;
  bool asksTheHost;
};

const Case kCases[] = {
    {"/data/vyr.fdb", {"localhost", 3055}, false},
    {"C:\\Daten\\VYR.FDB", {"localhost", 3055}, false},
    {"dbhost:/data/vyr.fdb", {"dbhost", 3055}, true},
    {"dbhost/3051:/data/vyr.fdb", {"dbhost", 3056}, true},
    {"192.168.10.4:/data/vyr.fdb", {"192.168.10.4", 3055}, true},
    {"192.168.10.4/3060:/data/vyr.fdb", {"192.168.10.4", 3065}, true},
    {"dbhost:C:\\Daten\\VYR.FDB", {"dbhost", 3055}, true},
    {"127.0.0.1/3050:/data/vyr.fdb", {"127.0.0.1", 3055}, true},
};

} // namespace

TEST_F(VYRHost, EachConnectionStringNamesOneServiceAndOneAnswerToHere) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.connection);
    EXPECT_EQ(VYRServiceAddress(c.connection), c.address);

    // The host answers with this machine's identity: here.
    answer = TGlobals::MachineGUID();
    asked.reset();
    EXPECT_TRUE(VYRDatabaseIsHere(c.connection));
    EXPECT_EQ(asked.has_value(), c.asksTheHost);
    if (asked) {
      EXPECT_EQ(*asked, c.address);
    }

    // With another identity: elsewhere; a string without a host is here without asking.
    answer = vesk::platform::NewGuidText();
    EXPECT_EQ(VYRDatabaseIsHere(c.connection), !c.asksTheHost);

    // A host that cannot answer, or answers no identity, is neither here nor elsewhere.
    for (const std::string &failing : {std::string(), std::string("n/a")}) {
      answer = failing;
      if (c.asksTheHost) {
        EXPECT_THROW(VYRDatabaseIsHere(c.connection), EMaintenanceTools);
      } else {
        EXPECT_TRUE(VYRDatabaseIsHere(c.connection));
      }
    }
  }
}

TEST_F(VYRHost, WithoutAReaderANamedHostCannotBeAsked) {
  TVESK_Maintenance_Tools::SetRemoteMachineGUIDReader({});
  EXPECT_THROW(VYRDatabaseIsHere("dbhost:/data/vyr.fdb"), EMaintenanceTools);
  EXPECT_TRUE(VYRDatabaseIsHere("/data/vyr.fdb"));
}
