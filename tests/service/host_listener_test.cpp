// The listener thread in this process: the port rule of "../firebird.conf", the activation tick,
// and a port that is taken (logged, retried, never a crash).

#include "platform/EventLog.h"
#include "platform/OleDate.h"
#include "service/protocol/VESK_Maintenance.Service.TCPServer.h"
#include "tests/service/host_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;

namespace {

// Runs in <temp>/bin, so that "../firebird.conf" is <temp>/firebird.conf.
class Listener : public ::testing::Test {
protected:
  // The old working folder is saved before the change, and bin must exist by then, since changing
  // to a missing folder throws. The working folder belongs to the whole process, so TearDown has
  // to restore it.
  void SetUp() override {
    fs::create_directories(dir / "bin");
    previous = fs::current_path();
    fs::current_path(dir / "bin");
  }
  void TearDown() override { fs::current_path(previous); }
  void conf(const std::string &text) { test::writeFile(dir / "firebird.conf", text); }

  test::TempDir dir{"listener"};
  fs::path previous;
};

TEST_F(Listener, PortFromRemoteServicePortPlusFive) {
  struct Case {
    std::optional<std::string> file;
    uint16_t port;
  };
  // Without a usable entry the port is 3050 + 5 = 3055. The name is matched without regard to
  // case, a CR at the line end is dropped, the first of two entries wins, and a '#' before the
  // name or a space before '=' means that the entry is not found.
  for (const Case &c : std::vector<Case>{
           {std::nullopt, 3055},
           {"RemoteServicePort=3051\n", 3056},
           {"remoteserviceport=3051\r\n", 3056},
           {"# comment\nRemoteBindAddress = localhost\nRemoteServicePort=4000\nRemoteServicePort=5000\n",
            4005},
           {"#RemoteServicePort=3051\n", 3055},
           {"RemoteServicePort =3051\n", 3055},
       }) {
    // Clears the file of the previous case, so that the case without a file really has none.
    // Removing a missing file is no error.
    fs::remove(dir / "firebird.conf");
    if (c.file) conf(*c.file);
    EXPECT_EQ(TTCPServerThread::ListenPort(), c.port) << c.file.value_or("(no file)");
  }
}

TEST_F(Listener, ValueThatIsNoPortFailsTheCreation) {
  // 65531 is a number but still fails: 65531 + 5 = 65536, one above the highest port. The trailing
  // space and the hexadecimal form show that the whole value must be plain decimal digits.
  for (const char *value : {"abc", "3051 ", "", "65531", "0x10"}) {
    conf(std::string("RemoteServicePort=") + value + "\n");
    EXPECT_THROW(TTCPServerThread::ListenPort(), platform::EConvertError) << value;
    EXPECT_THROW(TTCPServerThread(true), platform::EConvertError) << value;
  }
}

TEST_F(Listener, ConfigurationParamTakesTheTextAfterTheFirstEquals) {
  conf("Name=a=b\n");
  std::string value;
  EXPECT_TRUE(TTCPServerThread::ConfigurationParam("NAME", value));
  EXPECT_EQ(value, "a=b");
  EXPECT_FALSE(TTCPServerThread::ConfigurationParam("Other", value));
}

TEST_F(Listener, AddressFromTheDeploymentValue) {
  const char *saved = std::getenv(TTCPServerThread::ListenAddressVariable);
  // Copied into a string before the loop, because the pointer from getenv may become invalid once
  // setenv changes the variable.
  const std::optional<std::string> previousValue = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> address; // nothing: the value is refused
  };
  // Unset and empty both mean every address. Anything else must be a complete dotted IPv4 address:
  // host names, IPv6, short forms such as "127.1" and a leading space are refused, not resolved or
  // repaired.
  for (const Case &c : std::vector<Case>{
           {std::nullopt, "0.0.0.0"},
           {"", "0.0.0.0"},
           {"127.0.0.2", "127.0.0.2"},
           {"0.0.0.0", "0.0.0.0"},
           {"localhost", std::nullopt},
           {"::1", std::nullopt},
           {"127.0.0.256", std::nullopt},
           {"127.1", std::nullopt},
           {" 127.0.0.2", std::nullopt},
       }) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value)
      ::setenv(TTCPServerThread::ListenAddressVariable, c.value->c_str(), 1);
    else
      ::unsetenv(TTCPServerThread::ListenAddressVariable);
    if (c.address) {
      EXPECT_EQ(TTCPServerThread::ListenAddress(), *c.address);
      EXPECT_EQ(TTCPServerThread(true).Address(), *c.address);
    } else {
      EXPECT_THROW(TTCPServerThread::ListenAddress(), platform::EConvertError);
      EXPECT_THROW(TTCPServerThread(true), platform::EConvertError);
    }
  }
  if (previousValue)
    ::setenv(TTCPServerThread::ListenAddressVariable, previousValue->c_str(), 1);
  else
    ::unsetenv(TTCPServerThread::ListenAddressVariable);
}

TEST_F(Listener, StopBeforeTheTenthTickNeverListens) {
  const uint16_t port = test::freePort();
  // The listener adds 5 to the configured number, so port - 5 makes it aim at exactly this port.
  conf("RemoteServicePort=" + std::to_string(port - 5) + "\n");
  auto thread = base::NewThread<TTCPServerThread>(false);
  // Two seconds are well short of the first activation, so the thread is running but has not
  // opened its port. The check after reset shows that ending it early does not open the port
  // either.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(thread->Listening());
  EXPECT_FALSE(test::accepts(port));
  thread.reset();
  EXPECT_FALSE(test::accepts(port));
}

TEST_F(Listener, TakenPortIsLoggedAndRetriedUntilItIsFree) {
  auto log = std::make_shared<platform::CaptureEventLog>();
  platform::ScopedEventLog scoped(log);
  auto blocker = std::make_unique<platform::TTcpServer>();
  // Port 0 lets the system choose a free one. Taking it on every address makes it clash with the
  // listener's own attempt.
  blocker->Listen("0.0.0.0", 0);
  const uint16_t port = blocker->Port();
  conf("RemoteServicePort=" + std::to_string(port - 5) + "\n");

  // Created after the log and its scope, so it is destroyed before them and can still write
  // entries while it ends, also when an ASSERT leaves the test early.
  auto thread = base::NewThread<TTCPServerThread>(false, "ListenerTest");
  // Checks every 100 ms for at most 30 seconds, enough for several activation ticks. The condition
  // is asked once more at the end, so its last state decides the result.
  auto waitFor = [](const std::function<bool()> &cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return cond();
  };
  ASSERT_TRUE(waitFor([&] { return log->Contains(platform::EventType::Error, std::to_string(port)); }));
  EXPECT_EQ(log->Entries().front().source, "ListenerTest");
  EXPECT_FALSE(thread->Finished());
  // Let at least one more activation tick find the port taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(10500));
  EXPECT_FALSE(thread->Finished());

  // Frees the port; the same thread must now take it at one of its next ticks, without being
  // created again.
  blocker.reset();
  ASSERT_TRUE(waitFor([&] { return thread->Listening(); }));
  EXPECT_TRUE(test::accepts(port));
  EXPECT_TRUE(log->Contains(platform::EventType::Information, std::to_string(port)));
  // One failure entry for the whole time the port was taken, however many ticks tried it.
  size_t errors = 0;
  for (const auto &e : log->Entries())
    errors += e.type == platform::EventType::Error;
  EXPECT_EQ(errors, 1u);
  thread.reset();
  EXPECT_FALSE(test::accepts(port));
}

} // namespace
