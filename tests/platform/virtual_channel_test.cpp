// The virtual-channel seam: no session by default, and the local-socket backend.
#include "platform/VirtualChannel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using namespace vesk::platform;
using vesk::test::TempDir;

namespace {

// A listening socket in the folder, accepting on a thread of its own.
class Listener {
public:
  Listener(const fs::path &path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // From here on the kernel queues up to a few connections by itself, so a client's connect
    // succeeds before Accept is called.
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~Listener() {
    for (int c : accepted_)
      ::close(c);
    ::close(fd_);
  }
  // Runs on the calling thread and blocks until a connection is queued, so call it after the
  // matching Open.
  int Accept() {
    int c = ::accept(fd_, nullptr, nullptr);
    accepted_.push_back(c);
    return c;
  }

private:
  int fd_;
  std::vector<int> accepted_;
};

} // namespace

TEST(VirtualChannel, NoSessionByDefault) {
  ::unsetenv("VESK_TERMINAL_CHANNELS");
  // The reset has to follow each change of the environment variable, so that the choice between no
  // session and the socket backend is made from the new value.
  SetVirtualChannelApi(nullptr);
  auto api = VirtualChannelApi();
  EXPECT_FALSE(api->IsRemoteSession());
  EXPECT_EQ(api->Open("VESK_T2"), 0);

  TempDir dir;
  ::setenv("VESK_TERMINAL_CHANNELS", dir.path().c_str(), 1);
  SetVirtualChannelApi(nullptr);
  // A folder named in the variable is enough for a session; no socket has to exist in it yet.
  EXPECT_TRUE(VirtualChannelApi()->IsRemoteSession());
  ::unsetenv("VESK_TERMINAL_CHANNELS");
  // Leaves the default behind for later tests in the same process.
  SetVirtualChannelApi(nullptr);
}

TEST(VirtualChannel, NamesAndPeers) {
  // The name becomes a file name in the channel folder, so "../x" and "a/b" would lead out of it.
  // Letters, digits and underscores pass; a hyphen, a blank or an umlaut does not.
  struct Case {
    const char *name;
    bool valid;
  } cases[] = {{"VESK_T2", true}, {"a1_", true},      {"", false},  {"../x", false},
               {"a/b", false},    {"VESK-T2", false}, {"ä", false}, {"x y", false}};
  for (const auto &c : cases)
    EXPECT_EQ(TLocalSocketChannelApi::ValidChannelName(c.name), c.valid) << c.name;
  EXPECT_FALSE(TLocalSocketChannelApi::ValidChannelName(std::string(51, 'a')));
  // Root and the user running the test are accepted, another user is not. The last check presumes
  // that the test itself does not run as 65534.
  EXPECT_TRUE(TLocalSocketChannelApi::AcceptedPeer(0));
  EXPECT_TRUE(TLocalSocketChannelApi::AcceptedPeer(::getuid()));
  EXPECT_FALSE(TLocalSocketChannelApi::AcceptedPeer(65534));
}

TEST(VirtualChannel, ReadWriteTimeOutAndCloseEndsARead) {
  TempDir dir;
  TLocalSocketChannelApi api(dir.path());
  // Must come before the Listener, whose bind creates the socket file; 0 means no channel.
  EXPECT_EQ(api.Open("VESK_T2"), 0); // nobody listens
  Listener listener(dir / "VESK_T2");
  const TChannelHandle h = api.Open("VESK_T2");
  ASSERT_GT(h, 0);
  const int peer = listener.Accept();

  // Starts at a value no call here would produce, so the 4 below must come from Write.
  size_t n = 99;
  EXPECT_TRUE(api.Write(h, "ping", 4, n));
  EXPECT_EQ(n, 4u);
  char buffer[16] = {};
  ASSERT_EQ(::recv(peer, buffer, sizeof buffer, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");

  // Nothing within the time-out: true with no bytes.
  EXPECT_TRUE(api.Read(h, 50, buffer, sizeof buffer, n));
  // True with zero bytes means "nothing yet"; a closed channel or a departed peer gives false
  // instead, so callers must check the result before n.
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(::send(peer, "pong", 4, 0), 4);
  EXPECT_TRUE(api.Read(h, 1000, buffer, sizeof buffer, n));
  EXPECT_EQ(std::string(buffer, n), "pong");

  // Close from another thread ends a long read at once.
  auto read = std::async(std::launch::async, [&] {
    size_t got = 0;
    return api.Read(h, 60000, buffer, sizeof buffer, got);
  });
  // Gives the other thread time to be inside Read, so that Close meets a read already waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(api.Close(h));
  // Two seconds is far below the read's own 60, so only Close can have ended it. On failure the
  // future's destructor still waits for the read to finish.
  ASSERT_EQ(read.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_FALSE(read.get());
  EXPECT_FALSE(api.Write(h, "x", 1, n));
  EXPECT_FALSE(api.Close(h));

  // A peer that closes: the read fails at once.
  const TChannelHandle h2 = api.Open("VESK_T2");
  ASSERT_GT(h2, 0);
  // A new channel gets a new number, so a stale handle does not reach it.
  EXPECT_NE(h2, h);
  ::close(listener.Accept());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(api.Read(h2, 10000, buffer, sizeof buffer, n));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}
