// The TCP layer: connection threads, ordering, errors that end one connection only, stop.

#include "platform/TcpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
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

// One connection beyond the limit is closed at once and reported once per burst; the server goes on.
TEST(TcpServer, ConnectionsBeyondTheLimitAreClosedAtOnce) {
  TTcpServer server;
  server.OnExecute = echoOnce;
  server.MaxConnections = 2;
  std::atomic<int> reported{0};
  server.OnAcceptError = [&](const std::string &reason) {
    EXPECT_NE(reason.find("2 connections"), std::string::npos) << reason;
    ++reported;
  };
  server.Listen("127.0.0.1", 0);
  auto a = TTcpConnection::Connect("127.0.0.1", server.Port());
  auto b = TTcpConnection::Connect("127.0.0.1", server.Port());
  EXPECT_EQ(roundTrip(*a, "a"), "a");
  EXPECT_EQ(roundTrip(*b, "b"), "b");
  for (int i = 0; i < 3; ++i) {
    auto extra = TTcpConnection::Connect("127.0.0.1", server.Port());
    EXPECT_THROW(roundTrip(*extra, "refused"), ETcpError);
  }
  EXPECT_EQ(reported.load(), 1);
  a.reset();
  for (int i = 0; i < 100 && server.ConnectionCount() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto c = TTcpConnection::Connect("127.0.0.1", server.Port());
  EXPECT_EQ(roundTrip(*c, "served again"), "served again");
  EXPECT_EQ(roundTrip(*b, "b still"), "b still");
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
