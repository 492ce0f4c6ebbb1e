#include "platform/IOHandler.h"

#include <gtest/gtest.h>

#include <string>

using namespace vesk::platform;

namespace {

std::string readExactly(TIOHandler &io, size_t count) {
  std::string out(count, '\0');
  io.ReadBytes(out.data(), count);
  return out;
}

// Bytes put back come first, before the rest of the inner handler, also when they straddle a read
// and when a second Unread lands in front of bytes not yet read again.
TEST(PushbackIOHandler, UnreadBytesComeBackFirst) {
  TMemoryIOHandler inner("ABCDEFGH");
  TPushbackIOHandler io(inner);
  const std::string head = readExactly(io, 4);
  EXPECT_EQ(head, "ABCD");
  io.Unread(head.data(), head.size());
  EXPECT_EQ(io.InputBufferSize(), 8u);
  EXPECT_EQ(readExactly(io, 2), "AB");
  io.Unread("xy", 2);
  EXPECT_EQ(readExactly(io, 6), "xyCDEF");
  char some[8];
  EXPECT_EQ(io.ReadSome(some, sizeof some), 2u);
  EXPECT_EQ(std::string(some, 2), "GH");
  EXPECT_THROW(readExactly(io, 1), ETcpError);
}

// ReadSome hands out put-back bytes alone, never blocking on the inner handler for more.
TEST(PushbackIOHandler, ReadSomeTakesPendingOnly) {
  TMemoryIOHandler inner("tail");
  TPushbackIOHandler io(inner);
  io.Unread("ab", 2);
  char buf[16];
  EXPECT_EQ(io.ReadSome(buf, sizeof buf), 2u);
  EXPECT_EQ(io.ReadSome(buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "tail");
  io.WriteBytes("out", 3);
  EXPECT_EQ(inner.Output(), "out");
}

} // namespace
