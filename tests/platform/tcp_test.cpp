// The TCP layer: connection threads, ordering, errors that end one connection only, stop.

#include "platform/TcpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace vesk::platform;

namespace {

// Echoes one length-prefixed (1 byte) message per OnExecute; a message "boom" raises.
void echoOnce(TTcpConnection &c) {
  uint8_t n;
  c.ReadBytes(&n, 1);
  std::string text(n, '\0');
  c.ReadBytes(text.data(), n);
  if (text == "boom") throw std::runtime_error("boom");
  c.WriteBytes(&n, 1);
  c.WriteBytes(text.data(), n);
}

std::string roundTrip(TTcpConnection &c, const std::string &text) {
  auto n = static_cast<uint8_t>(text.size());
  c.WriteBytes(&n, 1);
  c.WriteBytes(text.data(), n);
  uint8_t m;
  c.ReadBytes(&m, 1);
  std::string back(m, '\0');
  c.ReadBytes(back.data(), m);
  return back;
}

} // namespace

TEST(TcpServer, ServesSeveralMessagesPerConnectionAndManyConnectionsAtOnce) {
  TTcpServer server;
  server.OnExecute = echoOnce;
  server.Listen("127.0.0.1", 0);
  ASSERT_NE(server.Port(), 0);

  std::vector<std::unique_ptr<TTcpConnection>> clients;
  for (int i = 0; i < 20; ++i)
    clients.push_back(TTcpConnection::Connect("127.0.0.1", server.Port()));
  // All 20 are open at once, each on its own thread, and each carries several exchanges.
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < clients.size(); ++i) {
      std::string text = "c" + std::to_string(i) + "r" + std::to_string(round);
      EXPECT_EQ(roundTrip(*clients[i], text), text);
    }
  EXPECT_EQ(server.ConnectionCount(), 20u);
  EXPECT_EQ(clients[0]->PeerIP(), "127.0.0.1");
}

TEST(TcpServer, AnExceptionEndsItsConnectionOnlyAndIsReported) {
  TTcpServer server;
  server.OnExecute = echoOnce;
  std::atomic<int> reported{0};
  server.OnException = [&](TTcpConnection &, const std::exception &e) {
    if (std::string(e.what()) == "boom") ++reported;
  };
  server.Listen("127.0.0.1", 0);
  auto good = TTcpConnection::Connect("127.0.0.1", server.Port());
  auto bad = TTcpConnection::Connect("127.0.0.1", server.Port());
  EXPECT_EQ(roundTrip(*good, "a"), "a");

  uint8_t n = 4;
  bad->WriteBytes(&n, 1);
  bad->WriteBytes("boom", 4);
  uint8_t b;
  try {
    bad->ReadBytes(&b, 1);
    FAIL() << "the server should have closed the connection";
  } catch (const ETcpError &e) {
    EXPECT_EQ(e.reason(), ETcpError::Reason::ClosedGracefully);
  }
  EXPECT_EQ(roundTrip(*good, "still here"), "still here");
  EXPECT_EQ(reported.load(), 1);
}

TEST(TcpServer, StopWakesBlockedConnectionsAndJoinsThem) {
  std::atomic<int> disconnected{0};
  auto server = std::make_unique<TTcpServer>();
  server->OnExecute = echoOnce;
  server->OnDisconnect = [&](TTcpConnection &) { ++disconnected; };
  server->Listen("127.0.0.1", 0);
  uint16_t port = server->Port();
  auto a = TTcpConnection::Connect("127.0.0.1", port);
  auto b = TTcpConnection::Connect("127.0.0.1", port);
  EXPECT_EQ(roundTrip(*a, "x"), "x");
  EXPECT_EQ(roundTrip(*b, "y"), "y");
  // Both connection threads now block in a read; Stop must not hang on them.
  server->Stop();
  EXPECT_EQ(disconnected.load(), 2);
  EXPECT_FALSE(server->Active());
  EXPECT_THROW(TTcpConnection::Connect("127.0.0.1", port), ETcpError);
}

TEST(TcpConnection, ReadsPastAPeerCloseRaiseClosedGracefullyAfterTheBufferedBytes) {
  TTcpServer server;
  server.OnExecute = [](TTcpConnection &c) {
    c.WriteBytes("abc", 3);
    c.Close();
  };
  server.Listen("127.0.0.1", 0);
  auto c = TTcpConnection::Connect("127.0.0.1", server.Port());
  char buf[2];
  c->ReadBytes(buf, 2);
  EXPECT_EQ(std::string(buf, 2), "ab");
  char rest[4];
  try {
    c->ReadBytes(rest, 4); // one byte is there, three never come
    FAIL();
  } catch (const ETcpError &e) {
    EXPECT_EQ(e.reason(), ETcpError::Reason::ClosedGracefully);
  }
}

TEST(TcpConnection, LargeWritesArriveWholeAndInOrder) {
  TTcpServer server;
  server.OnExecute = [](TTcpConnection &c) {
    std::vector<uint8_t> data(3 * 1024 * 1024 + 17);
    c.ReadBytes(data.data(), data.size());
    c.WriteBytes(data.data(), data.size());
  };
  server.Listen("127.0.0.1", 0);
  auto c = TTcpConnection::Connect("127.0.0.1", server.Port());
  std::vector<uint8_t> out(3 * 1024 * 1024 + 17);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  std::thread writer([&] { c->WriteBytes(out.data(), out.size()); });
  std::vector<uint8_t> in(out.size());
  c->ReadBytes(in.data(), in.size());
  writer.join();
  EXPECT_TRUE(in == out);
}

TEST(TcpServer, RefusesABadAddressAndAPortInUse) {
  TTcpServer a;
  EXPECT_THROW(a.Listen("not-an-address", 0), ETcpError);
  a.Listen("127.0.0.1", 0);
  TTcpServer b;
  EXPECT_THROW(b.Listen("127.0.0.1", a.Port()), ETcpError);
}

// A socket connected from a given loopback address (the server sees that address as the peer).
struct BoundClient {
  BoundClient(const char *from, uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &a.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    a.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  }
  ~BoundClient() { ::close(fd); }
  // The echo of a one-byte-prefixed message; empty when the server closed the connection.
  std::string roundTrip(const std::string &text) {
    std::string out(1, static_cast<char>(text.size()));
    out += text;
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return {};
    std::string back;
    char buffer[256];
    while (back.size() < out.size()) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return {};
      back.append(buffer, static_cast<size_t>(n));
    }
    return back.substr(1);
  }
  int fd;
};

// One connection beyond the limit, or beyond half of it from one peer address, is closed at once
// and reported once per burst; the server goes on, and a peer that holds its half locks nobody out.
TEST(TcpServer, ConnectionsBeyondTheLimitsAreClosedAtOnce) {
  TTcpServer server;
  server.OnExecute = echoOnce;
  server.MaxConnections = 4;
  std::vector<std::string> reported;
  std::mutex reportedLock;
  server.OnAcceptError = [&](const std::string &reason) {
    std::lock_guard lock(reportedLock);
    reported.push_back(reason);
  };
  server.Listen("127.0.0.1", 0);
  EXPECT_EQ(server.PeerConnectionLimit(), 2u);
  auto a = std::make_unique<BoundClient>("127.0.0.1", server.Port());
  BoundClient b("127.0.0.1", server.Port());
  EXPECT_EQ(a->roundTrip("a"), "a");
  EXPECT_EQ(b.roundTrip("b"), "b");
  for (int i = 0; i < 3; ++i) {
    BoundClient extra("127.0.0.1", server.Port());
    EXPECT_EQ(extra.roundTrip("refused"), "") << "a third one from the same peer";
  }
  // Another peer is served meanwhile, up to the limit of all connections.
  BoundClient c("127.0.0.2", server.Port()), d("127.0.0.3", server.Port());
  EXPECT_EQ(c.roundTrip("c"), "c");
  EXPECT_EQ(d.roundTrip("d"), "d");
  BoundClient beyond("127.0.0.4", server.Port());
  EXPECT_EQ(beyond.roundTrip("refused"), "");
  {
    std::lock_guard lock(reportedLock);
    // One report per burst of refusals: the connections let in between end the first.
    EXPECT_EQ(reported, (std::vector<std::string>{"more than 2 connections from 127.0.0.1",
                                                  "more than 4 connections"}));
  }
  a.reset();
  for (int i = 0; i < 100 && server.ConnectionCount() > 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  BoundClient again("127.0.0.1", server.Port());
  EXPECT_EQ(again.roundTrip("served again"), "served again");
  EXPECT_EQ(b.roundTrip("b still"), "b still");
}

// The descriptor limit goes up to the hard limit, and the connection limit follows from it.
TEST(TcpServer, TheDescriptorLimitIsRaisedAndBoundsTheConnections) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  rlimit lowered = files;
  lowered.rlim_cur = std::min<rlim_t>(files.rlim_max, 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  TTcpServer small;
  small.MaxConnections = SIZE_MAX;
  small.Listen("127.0.0.1", 0);
  EXPECT_EQ(small.ConnectionLimit(), (lowered.rlim_cur - TTcpServer::DescriptorReserve) / 2);
  small.Stop();

  EXPECT_EQ(TTcpServer::RaiseDescriptorLimit(), files.rlim_max);
  rlimit raised{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
  EXPECT_EQ(raised.rlim_cur, files.rlim_max);
  TTcpServer large;
  large.MaxConnections = SIZE_MAX;
  large.Listen("127.0.0.1", 0);
  EXPECT_EQ(large.ConnectionLimit(), (files.rlim_max - TTcpServer::DescriptorReserve) / 2);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
}

// A peer that stops reading ends its own connection after the write time-out, instead of holding the
// writing thread for good; a read deadline does the same for a peer that sends nothing.
TEST(TcpConnection, TimeLimitsEndWaitsOnASilentPeer) {
  TTcpServer server;
  server.WriteTimeout = std::chrono::milliseconds(300);
  std::atomic<bool> writeTimedOut{false}, readTimedOut{false};
  server.OnExecute = [&](TTcpConnection &c) {
    uint8_t what;
    c.ReadBytes(&what, 1);
    if (what == 'w') {
      const std::vector<uint8_t> lots(64 * 1024 * 1024);
      c.WriteBytes(lots.data(), lots.size());
    } else {
      c.SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
      c.ReadBytes(&what, 1);
    }
  };
  server.OnException = [&](TTcpConnection &, const std::exception &e) {
    const std::string text = e.what();
    if (text.find("Write timed out") != std::string::npos) writeTimedOut = true;
    if (text.find("Read timed out") != std::string::npos) readTimedOut = true;
  };
  server.Listen("127.0.0.1", 0);
  auto reader = TTcpConnection::Connect("127.0.0.1", server.Port());
  reader->WriteBytes("w", 1);
  auto silent = TTcpConnection::Connect("127.0.0.1", server.Port());
  silent->WriteBytes("r", 1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(writeTimedOut && readTimedOut) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(writeTimedOut.load());
  EXPECT_TRUE(readTimedOut.load());
}

// The idle time-out counts from the last byte: a peer that trickles bytes is read as long as it
// sends, one that stops is cut off once the time-out has passed without a byte.
TEST(TcpConnection, TheReadIdleTimeOutEndsOnlyASilentPeer) {
  TTcpServer server;
  std::atomic<int> got{0};
  std::string error;
  std::mutex errorLock;
  server.OnExecute = [&](TTcpConnection &c) {
    c.SetReadIdleTimeout(std::chrono::milliseconds(400));
    for (;;) {
      uint8_t byte;
      c.ReadBytes(&byte, 1);
      ++got;
    }
  };
  server.OnException = [&](TTcpConnection &, const std::exception &e) {
    std::lock_guard lock(errorLock);
    error = e.what();
  };
  server.Listen("127.0.0.1", 0);
  auto client = TTcpConnection::Connect("127.0.0.1", server.Port());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    client->WriteBytes("x", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  const auto stopped = std::chrono::steady_clock::now();
  uint8_t byte;
  EXPECT_THROW(client->ReadBytes(&byte, 1), ETcpError) << "the server ends the connection";
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_GT(stopped - start, std::chrono::milliseconds(1400)) << "longer than the time-out in all";
  EXPECT_GE(ended - stopped, std::chrono::milliseconds(200));
  EXPECT_LT(ended - stopped, std::chrono::seconds(5));
  EXPECT_EQ(got.load(), 10);
  for (int i = 0; i < 100 && server.ConnectionCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard lock(errorLock);
  EXPECT_EQ(error, "Read timed out: the peer sends nothing.");
}
