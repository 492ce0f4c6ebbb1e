// The session flag and the address lists of the client-address unit.
#include "base/Ip_RemoteUnit.h"
#include "platform/VirtualChannel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vesk::base;

TEST(IpRemote, ListsOfThisMachine) {
  vesk::platform::SetVirtualChannelApi(std::make_shared<vesk::platform::TNoVirtualChannelApi>());
  EXPECT_FALSE(IsRemoteSession());
  EXPECT_FALSE(RemoteConnectStateUnknown());
  for (const TStringList *list : {&ClientIPList(), &LocalAdapterIPList()}) {
    ASSERT_FALSE(list->empty());
    for (const auto &a : *list)
      EXPECT_NE(a.rfind("0.", 0), 0u) << a;
  }
  // The loopback interface is no adapter; it is found by its own type.
  const auto adapters = AdapterAddresses();
  EXPECT_EQ(std::count(adapters.begin(), adapters.end(), "127.0.0.1"), 0);
  const auto loopback = AdapterAddressesOfTypes({AdapterTypeLoopback});
  EXPECT_EQ(std::count(loopback.begin(), loopback.end(), "127.0.0.1"), 1);
  vesk::platform::SetVirtualChannelApi(nullptr);
}

TEST(IpRemote, RemoteSessionComesFromTheChannelSeam) {
  vesk::test::TempDir dir;
  vesk::platform::SetVirtualChannelApi(std::make_shared<vesk::platform::TLocalSocketChannelApi>(dir.path()));
  EXPECT_TRUE(IsRemoteSession());
  EXPECT_TRUE(RemoteConnectStateUnknown());
  EXPECT_EQ(ClientIPList(), TStringList{"127.0.0.1"}); // the client's address cannot be read here
  vesk::platform::SetVirtualChannelApi(nullptr);
}

TEST(IpRemote, BuildingTheLists) {
  struct Case {
    bool remote;
    TStringList client, all, local, wantClient, wantLocal;
  } cases[] = {
      // Console: the adapters, each once, without "0." entries.
      {false,
       {"192.168.1.5", "0.0.0.0"},
       {"192.168.1.5", "10.0.0.2"},
       {"192.168.1.5"},
       {"192.168.1.5", "10.0.0.2"},
       {"192.168.1.5"}},
      // Remote: the client's address only.
      {true, {"172.16.0.9"}, {"192.168.1.5"}, {"192.168.1.5"}, {"172.16.0.9"}, {"192.168.1.5"}},
      // No adapter with an address.
      {false, {}, {"0.0.0.0"}, {"0.0.0.0"}, {"127.0.0.1"}, {"127.0.0.1"}},
  };
  for (const auto &c : cases) {
    TStringList client, local;
    BuildAddressLists(c.remote, c.client, c.all, c.local, client, local);
    EXPECT_EQ(client, c.wantClient);
    EXPECT_EQ(local, c.wantLocal);
  }
  EXPECT_EQ(AdapterTypeOfLinuxType(1), AdapterTypeEthernet);
  EXPECT_EQ(AdapterTypeOfLinuxType(800), AdapterTypeTokenRing);
  EXPECT_EQ(AdapterTypeOfLinuxType(772), AdapterTypeLoopback);
  EXPECT_EQ(AdapterTypeOfLinuxType(65534), AdapterTypeOther);
}
