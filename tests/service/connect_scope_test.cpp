/*
 * Runs a connection scope through a table of modes, starting states and failures against a fake
 * action. The action logs one letter per call, so each row checks both the order of calls and the
 * connection state left behind.
 */
#include "service/jobs/TConnectScope.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using vesk::service::TConnectScope;

namespace {

// What the scope asked of the action, in order.
struct Action {
  bool connected = false;
  bool disconnectFails = false;
  std::string calls;
  void ConnectDatabase() {
    calls += "C";
    connected = true;
  }
  void DisconnectDatabase() {
    calls += "D";
    // The flag drops before the throw, so a failed disconnect still leaves the action
    // disconnected.
    connected = false;
    if (disconnectFails) throw std::runtime_error("server gone");
  }
  bool Connected() const { return connected; }
};

} // namespace

TEST(ConnectScope, DisconnectsWhatItConnectedWhateverHappens) {
  using Scope = TConnectScope<Action>;
  struct Case {
    const char *name;
    Scope::Mode mode;
    bool connectedBefore, throws, disconnectFails;
    const char *calls;
    bool connectedAfter;
  } cases[] = {
      {"plain", Scope::kAlways, false, false, false, "CD", false},
      {"error in the scope", Scope::kAlways, false, true, false, "CD", false},
      {"disconnect fails", Scope::kAlways, false, false, true, "CD", false},
      {"always reconnects", Scope::kAlways, true, false, false, "CD", false},
      {"connects when needed", Scope::kWhenDisconnected, false, true, false, "CD", false},
      {"leaves a connection alone", Scope::kWhenDisconnected, true, true, false, "", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Action action;
    action.connected = c.connectedBefore;
    action.disconnectFails = c.disconnectFails;
    try {
      // The scope ends inside the try block, so its disconnect has run before the checks below.
      // Only logic_error is caught: a runtime_error escaping from the failing disconnect would
      // fail the test.
      const Scope scope(action, c.mode);
      EXPECT_TRUE(action.Connected());
      if (c.throws) throw std::logic_error("job failed");
    } catch (const std::logic_error &) {
      EXPECT_TRUE(c.throws);
    }
    EXPECT_EQ(action.calls, c.calls);
    EXPECT_EQ(action.Connected(), c.connectedAfter);
  }
}
