// The channel holder and the opening of channels, on a clock that the test moves.
#include "base/VESKWTSAPI32.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vesk::base;
using vesk::platform::TChannelHandle;

namespace {

// Records what reaches the channel API; opens fail until `answering`.
struct FakeChannels : vesk::platform::TNoVirtualChannelApi {
  bool answering = true;
  int opens = 0;
  std::vector<TChannelHandle> closed;
  TChannelHandle next = 1;
  bool IsRemoteSession() const override { return true; }
  TChannelHandle Open(std::string_view name) override {
    ++opens;
    EXPECT_EQ(name, "VESK_T2");
    return answering ? next++ : 0;
  }
  bool Close(TChannelHandle handle) override {
    closed.push_back(handle);
    return true;
  }
};

class ChannelHolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    api = std::make_shared<FakeChannels>();
    vesk::platform::SetVirtualChannelApi(api);
    SetChannelTiming({[this] { return now; },
                      [this](uint32_t ms) {
                        now += ms;
                        slept += ms;
                      }});
  }
  void TearDown() override {
    ChannelHolder().ReNew();
    SetChannelTiming({});
    vesk::platform::SetVirtualChannelApi(nullptr);
  }
  TChannelHandle open(uint32_t timeOut = 30000) { return OpenVirtualChannel(0, -1, "VESK_T2", timeOut); }

  std::shared_ptr<FakeChannels> api;
  int64_t now = 1000000;
  int64_t slept = 0;
};

} // namespace

TEST_F(ChannelHolderTest, ReuseWithinTheParkTime) {
  const TChannelHandle first = open();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(slept, 500); // 250 ms before and after the open
  CloseVirtualChannel(first, 0);
  now += 180000;
  slept = 0;
  EXPECT_EQ(open(), first); // the parked one, without the waits
  EXPECT_EQ(slept, 0);
  EXPECT_EQ(api->opens, 1);
  EXPECT_TRUE(api->closed.empty());

  CloseVirtualChannel(first, 0);
  now += 181000;
  const TChannelHandle second = open();
  EXPECT_EQ(second, 2);
  EXPECT_EQ(api->opens, 2);
  EXPECT_EQ(api->closed, std::vector<TChannelHandle>{first});
}

TEST_F(ChannelHolderTest, ParkingTheParkedChannelKeepsItsTime) {
  const TChannelHandle h = open();
  CloseVirtualChannel(h, 0);
  now += 100000;
  CloseVirtualChannel(h, 0); // changes nothing
  now += 100000;             // 200 s after the first parking
  EXPECT_NE(open(), h);
  EXPECT_EQ(api->closed, std::vector<TChannelHandle>{h});

  // Parking another channel closes the parked one.
  const TChannelHandle a = open(), b = 77;
  CloseVirtualChannel(a, 0);
  CloseVirtualChannel(b, 0);
  EXPECT_EQ(api->closed.back(), a);
  EXPECT_EQ(ChannelHolder().Parked(), b);
}

TEST_F(ChannelHolderTest, NoListenerGivesZeroAfterTheTimeOutAndHalfASecond) {
  api->answering = false;
  const int64_t start = now;
  EXPECT_EQ(open(30000), 0);
  EXPECT_EQ(now - start, 30500);
  EXPECT_EQ(api->opens, 61); // every 500 ms from the first attempt to the deadline
}

TEST_F(ChannelHolderTest, AbortClosesAParkedChannelAndForgetsIt) {
  const TChannelHandle h = open();
  CloseVirtualChannel(h, 0);
  EXPECT_TRUE(AbortVirtualChannel(h));
  EXPECT_EQ(api->closed, std::vector<TChannelHandle>{h});
  EXPECT_EQ(ChannelHolder().Parked(), 0);
  EXPECT_EQ(open(), 2); // a new channel, not the closed one
}
