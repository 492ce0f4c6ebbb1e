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
