// Calls that run at the same time in one process: two components calling at once from two threads,
// each with a call started from inside a push handler (a nested call). Push handlers take the client
// lock on the thread that runs them, so no two of them overlap, and nothing waits for a lock held by
// a thread that itself waits.

#include "client_support.h"
#include "service/client/VESK_Maintenance.Service.Client.h"
#include "service/VESK_Maintenance.Tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>

using namespace vesk;
using namespace vesk::service;

namespace {

constexpr int64_t kOuter = 1;     // EnumAliases
constexpr int64_t kNested = 1000; // GetMachineGUID

// Outer calls interleave listing pushes (handled on the call thread) with progress lines (handled
// on the caller's thread); nested calls do the same on a smaller scale.
void script(TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t command) {
  const int rounds = command == kOuter ? 20 : 5;
  if (command == kOuter) io.ReadBoolean();
  for (int i = 0; i < rounds; ++i) {
    io.WriteInt64(5001);
    io.WriteString("alias " + std::to_string(i));
    io.WriteInt64(5003);
    io.WriteString("line " + std::to_string(i));
  }
  io.WriteEnd();
  if (command == kOuter)
    io.WriteBoolean(true);
  else
    io.WriteString("{NESTED}");
}

struct Overlap {
  std::atomic<int> active{0};
  std::atomic<int> worst{0};
  std::atomic<int> handled{0};
  // A stretch of handler work that must not overlap any other handler's.
  void work() {
    const int now = ++active;
    int seen = worst;
    while (now > seen && !worst.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --active;
    ++handled;
  }
};

// One thread's component: its progress handler starts a nested call on the same component the
// first time it runs, and, like the engine's relay operations, takes the client lock itself.
std::string runCaller(uint16_t port, Overlap &overlap) {
  base::TComponentPtr<TVESK_MaintenanceServices> client(
      base::NewComponent<TVESK_MaintenanceServices>(nullptr));
  client->SetServer("127.0.0.1");
  client->SetPort(port);
  bool nestedDone = false;
  std::string nested;
  client->SetOnEnumAliases([&](void *, const std::string &) { overlap.work(); });
  client->SetOnGBAKProgress([&](void *, const std::string &) {
    if (!TVESK_Maintenance_Tools::LockClient()) return;
    overlap.work();
    TVESK_Maintenance_Tools::UnLockClient();
    if (!nestedDone) {
      nestedDone = true;
      nested = client->GetMachineGUID();
    }
  });
  const bool outer = client->EnumAliases(false);
  return (outer ? "outer ok, " : "outer failed, ") + nested;
}

} // namespace

TEST(ClientConcurrency, TwoComponentsWithNestedCallsNeitherDeadlockNorOverlap) {
  test::ClientEnvironment env;
  test::ScriptedServer server;
  server.Script(script);
  Overlap overlap;
  auto both = std::async(std::launch::async, [&] {
    auto a = std::async(std::launch::async, [&] { return runCaller(server.Port(), overlap); });
    auto b = std::async(std::launch::async, [&] { return runCaller(server.Port(), overlap); });
    return std::make_pair(a.get(), b.get());
  });
  // A deadlock would hang the threads for good; end the process rather than the whole test run.
  if (both.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    std::fprintf(stderr, "deadlock: the calls did not end\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  auto [a, b] = both.get();
  EXPECT_EQ(a, "outer ok, {NESTED}");
  EXPECT_EQ(b, "outer ok, {NESTED}");
  EXPECT_EQ(overlap.handled, 2 * (20 + 20 + 5 + 5));
  EXPECT_EQ(overlap.worst, 1) << "two push handlers ran at the same time";
  EXPECT_EQ(server.Connections(), 4);
}
